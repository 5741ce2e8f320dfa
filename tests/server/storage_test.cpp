// The database: the table structure the pages rely on, demo data, write-through and reopening,
// salted password digests, and generated volumes.
#include "server/storage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "infra/codepage.h"
#include "server/demo_data.h"
#include "server/snapshot.h"

namespace {

// Each test gets its own temporary directory, and path() names the database file inside it, so a
// test can open, close and reopen the same file while seeing only the data it wrote itself.
class StorageTest : public ::testing::Test {
  protected:
    QString path() const { return dir.filePath(QStringLiteral("server.db")); }
    QTemporaryDir dir;
};

// The server's table list must hold exactly these six tables in this order, and each table must
// begin with n_abs (code 1) and p_d (code 3) and keep every column name within 15 characters;
// codes are gathered across all tables for the checks below.
TEST(Schema, HoldsWhatThePagesRead) {
    QSet<uint8_t> codes;
    const QStringList names = {"object", "gps", "gpeople", "groupgps", "gpsug", "gpsshab"};
    ASSERT_EQ(ServerTables().size(), size_t(names.size()));
    for (size_t i = 0; i < ServerTables().size(); ++i) {
        const TableDef& t = ServerTables()[i];
        EXPECT_EQ(t.name, names[qsizetype(i)]);
        EXPECT_EQ(t.columns[0].name, QStringLiteral("n_abs"));
        EXPECT_EQ(t.columns[0].code, 1);
        EXPECT_EQ(t.columns[1].name, QStringLiteral("p_d"));
        EXPECT_EQ(t.columns[1].code, 3);
        for (const ColumnDef& c : t.columns) {
            codes.insert(c.code);
            EXPECT_LE(c.name.size(), 15);
        }
    }
    // These codes only need to appear somewhere across the six tables, not in any particular
    // table; codes 15 and 16 count as alternatives, so either one is enough.
    for (uint8_t code : {2, 9, 24, 25}) {
        EXPECT_TRUE(codes.contains(code)) << int(code);
    }
    EXPECT_TRUE(codes.contains(15) || codes.contains(16));
    // Positions (1-based) the pages address.
    auto at = [](const char* table, int pos) {
        return FindTable(QString::fromLatin1(table))->columns[size_t(pos - 1)];
    };
    EXPECT_EQ(at("gpeople", 7).name, QStringLiteral("fio"));
    EXPECT_EQ(at("gpeople", 8).name, QStringLiteral("address"));
    EXPECT_EQ(at("gpeople", 9).name, QStringLiteral("tel"));
    EXPECT_EQ(at("object", 7).code, 1);
    EXPECT_TRUE(IsTextCode(at("object", 8).code));
    EXPECT_EQ(at("gps", 9).name, QStringLiteral("name"));
    EXPECT_EQ(at("gps", 23).name, QStringLiteral("imei"));
    EXPECT_EQ(at("gps", 23).code, 13);
    EXPECT_EQ(at("gps", 30).code, 8);
    EXPECT_EQ(at("gps", 29).code, 1);
    EXPECT_EQ(at("gps", 40).code, 1);
    // Each of these gps positions must hold some text code, whichever one it is; only the
    // positions checked by name or code above are fixed more tightly.
    for (int pos : {7, 8, 14, 15, 16, 17, 18, 19, 20, 21, 24, 31}) {
        EXPECT_TRUE(IsTextCode(at("gps", pos).code)) << pos;
    }
    EXPECT_TRUE(IsTextCode(at("groupgps", 7).code));
    EXPECT_EQ(at("gpsug", 7).name, QStringLiteral("n_absg"));
    EXPECT_EQ(at("gpsug", 8).name, QStringLiteral("n_absu"));
    // These columns only have to exist; their positions are not fixed.
    for (const char* name : {"number", "rez", "status", "smsdate", "smssend", "foto"}) {
        EXPECT_GE(FindTable(QStringLiteral("gpeople"))->indexOf(QString::fromLatin1(name)), 0) << name;
    }
    EXPECT_GE(FindTable(QStringLiteral("groupgps"))->indexOf(QStringLiteral("status")), 0);
    EXPECT_GE(FindTable(QStringLiteral("gpsug"))->indexOf(QStringLiteral("typeu")), 0);
}

// Column digests from the first session go into one flat vector, walked table by table and column
// by column; the check after reopening walks the same order, so index i pairs each column with its
// earlier digest.
TEST_F(StorageTest, DemoDataSurvivesReopening) {
    SnapshotBuilder before;
    std::vector<QString> digests;
    {
        Storage s;
        QString error;
        ASSERT_TRUE(s.open(path(), error)) << error.toStdString();
        FillDemoData(s, 0, 3);
        for (TableData& t : s.tables()) {
            EXPECT_GT(t.count(), 0) << t.def().name.toStdString();
            for (size_t c = 0; c < t.def().columns.size(); ++c) {
                digests.push_back(before.digest(t, int(c)));
            }
        }
        const TableData& people = *s.table(QStringLiteral("gpeople"));
        // The decoded fio text has to contain a Cyrillic letter, which shows that non-Latin text
        // passes through the codepage conversion and storage intact.
        EXPECT_TRUE(fromAnsi(people.bytesAt(0, people.def().indexOf(QStringLiteral("fio")))).contains(u'в'));
        PasswordDigest admin;
        ASSERT_TRUE(s.userDigest(QStringLiteral("admin"), admin));
        EXPECT_TRUE(PasswordMatches(QStringLiteral("admin"), admin));
        // The comparison is case-sensitive, so "Admin" fails against the digest stored for
        // "admin".
        EXPECT_FALSE(PasswordMatches(QStringLiteral("Admin"), admin));
        EXPECT_FALSE(s.userDigest(QStringLiteral("nobody"), admin));
    }
    Storage again;
    QString error;
    ASSERT_TRUE(again.open(path(), error));
    // A second demo fill leaves filled tables alone; digests show the data came back unchanged.
    FillDemoData(again, 0, 99);
    SnapshotBuilder after;
    size_t i = 0;
    for (TableData& t : again.tables()) {
        for (size_t c = 0; c < t.def().columns.size(); ++c) {
            EXPECT_EQ(after.digest(t, int(c)), digests[i++]) << t.def().name.toStdString() << "." << c;
        }
    }
}

// A database of the release that kept the marks of additions only keeps them when it is brought up
// to date: an addition stored then is still recognised when it comes again.
TEST_F(StorageTest, MarksOfAnOlderDatabaseStillAnswer) {
    {
        Storage s;
        QString error;
        ASSERT_TRUE(s.open(path(), error)) << error.toStdString();
    }
    // The file is opened directly with SQLite and turned back into the older layout: the applied
    // table is dropped, the version is set to 3, and one addition marked 'a-mark' is stored for
    // gps record 7. The next Storage open has to bring those rows forward.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &db), SQLITE_OK);
    const char* older =
        "DROP TABLE applied; UPDATE schema_version SET version = 3;"
        "CREATE TABLE additions (seq INTEGER PRIMARY KEY, mark TEXT UNIQUE NOT NULL, tbl TEXT NOT NULL, "
        "n_abs INTEGER NOT NULL);"
        "INSERT INTO additions VALUES (1, 'a-mark', 'gps', 7)";
    EXPECT_EQ(sqlite3_exec(db, older, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    Storage s;
    QString error;
    ASSERT_TRUE(s.open(path(), error)) << error.toStdString();
    // Beginning a change under the old mark is what lets appliedBefore report the n_abs stored
    // with it, 7; abandonChange then ends the change without storing anything.
    ASSERT_TRUE(s.beginChange(s.table(QStringLiteral("gps")), QStringLiteral("a-mark")));
    EXPECT_EQ(s.appliedBefore(QStringLiteral("a-mark"), QStringLiteral("gps")), 7);
    s.abandonChange();
}

TEST_F(StorageTest, ChangesAreWrittenThroughAndDeletionKeepsTheRecord) {
    {
        Storage s;
        QString error;
        ASSERT_TRUE(s.open(path(), error));
        TableData& g = *s.table(QStringLiteral("groupgps"));
        const int32_t a = g.appendRecord();
        g.setBytes(a, g.def().indexOf(QStringLiteral("name")),
                   toAnsi(QStringLiteral("Очень длинное имя группы")));
        const int32_t b = g.appendRecord();
        // Column 1 is p_d; setting it to 1 marks record b as deleted, and after reopening the
        // record is still present but isDeleted reports it.
        g.setInt(b, 1, 1);
        ASSERT_TRUE(s.saveRecord(g, a));
        ASSERT_TRUE(s.saveRecord(g, b));
        TableData& shab = *s.table(QStringLiteral("gpsshab"));
        const int32_t r = shab.appendRecord();
        shab.setDictionaryText(r, shab.def().indexOf(QStringLiteral("kind")),
                               toAnsi(QStringLiteral("Ночной")));
        ASSERT_TRUE(s.saveRecord(shab, r));
        // The dictionary is saved as well as the record, and the text is read back through
        // dictionaryTextAt after reopening.
        ASSERT_TRUE(s.saveDictionaries(shab));
    }
    Storage s;
    QString error;
    ASSERT_TRUE(s.open(path(), error));
    TableData& g = *s.table(QStringLiteral("groupgps"));
    ASSERT_EQ(g.count(), 2);
    // A code-2 text is cut to its 16 characters.
    EXPECT_EQ(fromAnsi(g.bytesAt(0, g.def().indexOf(QStringLiteral("name")))),
              QStringLiteral("Очень длинное им"));
    EXPECT_FALSE(g.isDeleted(0));
    EXPECT_TRUE(g.isDeleted(1));
    // The deleted record b, at row 1, is still found by its n_abs 2; no record has n_abs 3, so
    // rowOf gives -1.
    EXPECT_EQ(g.rowOf(2), 1);
    EXPECT_EQ(g.rowOf(3), -1);
    TableData& shab = *s.table(QStringLiteral("gpsshab"));
    EXPECT_EQ(fromAnsi(shab.dictionaryTextAt(0, shab.def().indexOf(QStringLiteral("kind")))),
              QStringLiteral("Ночной"));
}

// Two users get the same password; the stored digest must match that password, while
// UnknownUserDigest must match none.
TEST_F(StorageTest, PasswordsAreNotKeptInClear) {
    {
        Storage s;
        QString error;
        ASSERT_TRUE(s.open(path(), error));
        ASSERT_TRUE(s.setUser(QStringLiteral("operator"), QStringLiteral("секрет-пароль")));
        ASSERT_TRUE(s.setUser(QStringLiteral("other"), QStringLiteral("секрет-пароль")));
        PasswordDigest d;
        ASSERT_TRUE(s.userDigest(QStringLiteral("operator"), d));
        EXPECT_TRUE(PasswordMatches(QStringLiteral("секрет-пароль"), d));
        EXPECT_FALSE(PasswordMatches(QStringLiteral("секрет-пароль"), UnknownUserDigest()));
    }
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll() + QFile(path() + QStringLiteral("-wal")).exists();
    // The UTF-8 bytes of the password must not appear anywhere in the database file.
    EXPECT_FALSE(all.contains(QStringLiteral("секрет-пароль").toUtf8()));
}

// replaceUsers swaps in the whole user list. The identifier belongs to the name: a name that is
// removed and later given again gets its old identifier back, that identifier survives reopening,
// and an unknown name gives 0.
TEST_F(StorageTest, AUserNameKeepsItsIdentifier) {
    int32_t alice = 0;
    {
        Storage s;
        QString error;
        ASSERT_TRUE(s.open(path(), error));
        ASSERT_TRUE(s.replaceUsers({{"alice", "a"}, {"bob", "b"}}));
        alice = s.userId(QStringLiteral("alice"));
        EXPECT_GT(alice, 0);
        EXPECT_NE(s.userId(QStringLiteral("bob")), alice);
        EXPECT_EQ(s.userId(QStringLiteral("nobody")), 0);
        // Removed and named again: the same identifier, never another user's.
        ASSERT_TRUE(s.replaceUsers({{"bob", "b"}}));
        ASSERT_TRUE(s.replaceUsers({{"carol", "c"}, {"alice", "new"}}));
        EXPECT_EQ(s.userId(QStringLiteral("alice")), alice);
        EXPECT_NE(s.userId(QStringLiteral("carol")), alice);
    }
    Storage s;
    QString error;
    ASSERT_TRUE(s.open(path(), error));
    EXPECT_EQ(s.userId(QStringLiteral("alice")), alice);
}

TEST_F(StorageTest, GeneratesVolumes) {
    Storage s;
    QString error;
    ASSERT_TRUE(s.open(path(), error));
    FillDemoData(s, 500, 1);
    for (TableData& t : s.tables()) {
        // After this fill, every table holds exactly 500 records.
        EXPECT_EQ(t.count(), 500) << t.def().name.toStdString();
    }
}

}  // namespace
