// What the server answers a logged-in client: load requests and snapshot fetches, edits stored and
// distributed before they are confirmed, deletions, and refusals of what a client must not do.
#include "server/commands.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "infra/codepage.h"
#include "infra/json_text.h"
#include "infra/session_texts.h"
#include "server/demo_data.h"
#include "server/record_messages.h"
#include "session_probe.h"

namespace {

// Two sessions, a and b, are logged in as admin on one storage filled with demo data; the
// broadcast function handed to Commands calls f on a and then on b, so whatever the server
// distributes reaches both probes. Members are built in declaration order: dir before storage and
// commands, and partials before the sessions that take it. The lambda reaches a and b only when it
// is called, after they exist.
class CommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(storage.open(dir.filePath(QStringLiteral("server.db")), error));
        FillDemoData(storage, 0, 1);
        for (ClientSession* s : {&a, &b}) {
            s->logIn(QStringLiteral("admin"), storage.userId(QStringLiteral("admin")), 1);
            // Both sessions start as if they had fetched every table, so the tests below need no
            // snapshot fetch before their edits reach b.
            for (const TableDef& t : ServerTables()) {
                s->loadedTables.insert(t.name);
            }
        }
        // Draining both probes and clearing what they caught leaves each test to count only the
        // answers to its own commands.
        pa.run(a);
        pb.run(b);
        pa.messages.clear();
        pb.messages.clear();
    }

    QTemporaryDir dir;
    Storage storage;
    Commands commands{storage, FilesFolder(dir.filePath(QStringLiteral("files")), ServerLimits{}),
                      [](const QString&) {},
                      [this](const std::function<void(ClientSession&)>& f) {
                          f(a);
                          f(b);
                      }};
    SessionProbe pa;
    SessionProbe pb;
    // One budget of 1 << 26 (67,108,864) is shared by both sessions below, which differ only in
    // port and probe.
    MemoryBudget partials{1 << 26};
    ClientSession a{UdpAddress{0x7F000001, 5001}, pa.sender(), 0, partials};
    ClientSession b{UdpAddress{0x7F000001, 5002}, pb.sender(), 0, partials};
};

TEST_F(CommandsTest, LoadRequestThenFetchOfTheSnapshot) {
    commands.handle(
        a,
        QStringLiteral("{\"$c$\":\"database\",\"command\":\"gettableraw\",\"refresh\":1,\"name\":\"gpsug\","
                       "\"md5\":{},\"filter\":{}}"));
    pa.run(a);
    // The only answer announces the snapshot as a file: the table's name, zip 0, and the file name
    // used below.
    ASSERT_EQ(pa.texts().size(), 1u);
    const QString announce = pa.texts()[0];
    EXPECT_EQ(GetJSONValue(announce, QStringLiteral("$c$")), QStringLiteral("tablerawfromfile"));
    EXPECT_EQ(GetJSONValue(announce, QStringLiteral("name")), QStringLiteral("gpsug"));
    EXPECT_EQ(GetJSONValue(announce, QStringLiteral("zip")), QStringLiteral("0"));
    const QString file = GetJSONValue(announce, QStringLiteral("filename"));

    // Another session's folder is not this one's.
    commands.handle(b, QStringLiteral("{\"$c$\":\"getfile\",\"nameinserv\":\"client9\\\\") + a.tid +
                           QStringLiteral("\\\\") + file + QStringLiteral("\",\"name\":\"x\"}"));
    // With JSON's escaping undone, the path is client9, then a's tid, then the file name, joined
    // by single backslashes; b asking for it gets sendfilenotfind.
    pb.run(b);
    ASSERT_EQ(pb.texts().size(), 1u);
    EXPECT_EQ(GetJSONValue(pb.texts()[0], QStringLiteral("$c$")), QStringLiteral("sendfilenotfind"));

    // Clearing the set shows that the fetch itself, with delete 1, marks gpsug loaded again.
    a.loadedTables.clear();
    commands.handle(a, QStringLiteral("{\"$c$\":\"getfile\",\"nameinserv\":\"client9\\\\") + a.tid +
                           QStringLiteral("\\\\") + file + QStringLiteral("\",\"name\":\"") + file +
                           QStringLiteral("\",\"delete\":1}"));
    EXPECT_TRUE(a.loadedTables.contains(QStringLiteral("gpsug")));
    pa.run(a);
    // The second text to a is the sendfile offer naming the file; the client's startrecivefile
    // then starts the transfer.
    ASSERT_EQ(pa.texts().size(), 2u);
    EXPECT_EQ(pa.texts()[1],
              QStringLiteral("{\"$c$\":\"sendfile\",\"name\":\"") + file + QStringLiteral("\"}"));
    commands.handle(a, QStringLiteral("{\"$c$\":\"startrecivefile\"}"));
    pa.run(a);
    // There are three messages in all: the announcement, the offer and the first File packet,
    // which opens with a length byte 5 and the five letters of the table name.
    ASSERT_EQ(pa.messages.size(), 3u);
    EXPECT_EQ(pa.messages[2].type, PacketTypes::File);
    EXPECT_EQ(pa.messages[2].bytes.left(6), QByteArray("\x05gpsug", 6));
}

// The digest of a column the client holds leaves the column's data out, whatever pairs stand around
// it; of two for one column the first counts.
TEST_F(CommandsTest, DigestsAreFoundAmongOtherPairs) {
    // A digest of column 0, sent under the key n_abs below, as a client holding that column would
    // send it.
    SnapshotBuilder builder;
    const QString digest = builder.digest(*storage.table(QStringLiteral("gpsug")), 0);
    // Sends one load request with the given md5 pairs and reads the size that the last answer
    // announces.
    const auto sizeOf = [&](const QString& pairs) {
        commands.handle(a, QStringLiteral("{\"$c$\":\"database\",\"command\":\"gettableraw\",\"refresh\":1,"
                                          "\"name\":\"gpsug\",\"md5\":{") +
                               pairs + QStringLiteral("}}"));
        pa.run(a);
        return GetJSONValue(pa.texts().back(), QStringLiteral("size")).toLongLong();
    };
    const qint64 full = sizeOf({});
    EXPECT_LT(
        sizeOf(QStringLiteral("\"x\":1,\"nope\":\"zz\",\"n_abs\":\"%1\",\"n_abs\":\"other\"").arg(digest)),
        full);
    // Here the first n_abs pair does not match, so the later matching one is ignored and the full
    // size comes back.
    EXPECT_EQ(sizeOf(QStringLiteral("\"n_abs\":\"other\",\"n_abs\":\"%1\"").arg(digest)), full);
}

TEST_F(CommandsTest, AdditionReachesEveryoneBeforeItsConfirmation) {
    commands.handle(
        a, QStringLiteral("{\"$c$\":\"database\",\"command\":\"netadddatadatabase\",\"nametable\":\"gpsug\","
                          "\"fields\":{\"n_absg\":2,\"n_absu\":5,\"typeu\":1}}"));
    pa.run(a);
    pb.run(b);
    const TableData& members = *storage.table(QStringLiteral("gpsug"));
    // A new record is appended, so it sits in the last row.
    const int32_t row = members.count() - 1;
    EXPECT_EQ(members.intAt(row, members.def().indexOf(QStringLiteral("n_absu"))), 5);
    // a gets the update first and then the confirmation naming the new n_abs; b gets only the same
    // update text.
    ASSERT_EQ(pa.texts().size(), 2u);
    EXPECT_EQ(GetJSONValue(pa.texts()[0], QStringLiteral("$c$")), QStringLiteral("refreshdatadatabase"));
    EXPECT_EQ(GetJSONValue(pa.texts()[0], QStringLiteral("pos")), QString::number(row));
    EXPECT_EQ(pa.texts()[1],
              QStringLiteral("{\"$c$\":\"netyesadddatadatabase\",\"nametable\":\"gpsug\",\"n_abs\":") +
                  QString::number(members.nAbsAt(row)) + u'}');
    ASSERT_EQ(pb.texts().size(), 1u);
    EXPECT_EQ(pb.texts()[0], pa.texts()[0]);
}

TEST_F(CommandsTest, AnEditIsConfirmedUnlessThatIsSwitchedOff) {
    const QString edit = QStringLiteral(
        "{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\",\"nametable\":\"groupgps\","
        "\"n_abs\":2,\"fields\":{\"name\":\"Юг\"}}");
    const QString addition = QStringLiteral(
        "{\"$c$\":\"database\",\"command\":\"netadddatadatabase\",\"nametable\":\"gpsug\","
        "\"fields\":{\"n_absg\":2,\"n_absu\":5,\"typeu\":1}}");
    // The confirmations the sender got for what `text` asked, one text per confirmation.
    auto confirmationsOf = [this](const QString& text) {
        // Cleared first, so texts() holds only the answers to this one command.
        pa.messages.clear();
        commands.handle(a, text);
        pa.run(a);
        QStringList confirmations;
        for (const QString& t : pa.texts()) {
            if (GetJSONValue(t, QStringLiteral("$c$")) == QStringLiteral("netyesadddatadatabase")) {
                confirmations << t;
            }
        }
        return confirmations;
    };
    // The confirmation of an edit names the table and the n_abs the edit gave, 2 here.
    EXPECT_EQ(confirmationsOf(edit),
              QStringList({"{\"$c$\":\"netyesadddatadatabase\",\"nametable\":\"groupgps\",\"n_abs\":2}"}));
    // With confirmation of edits off, an edit gets none, while an addition is still confirmed.
    commands.setConfirmEdits(false);
    EXPECT_TRUE(confirmationsOf(edit).isEmpty());
    const QStringList added = confirmationsOf(addition);
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(GetJSONValue(added[0], QStringLiteral("nametable")), QStringLiteral("gpsug"));
}

// A command's mark comes back in its confirmation or refusal and in the text form of the update it
// caused, so that the client settles the command it answers; an overlong mark is no mark.
TEST_F(CommandsTest, AnswersNameTheMarkOfTheirCommand) {
    const QString mark = QStringLiteral("0f8d6c1e-2b7a-4c55-9e3d-7a1b2c3d4e5f");
    const auto answersTo = [this](const QString& text) {
        pa.messages.clear();
        commands.handle(a, text);
        pa.run(a);
        return pa.texts();
    };
    const std::vector<QString> added =
        answersTo(QStringLiteral("{\"$c$\":\"database\",\"command\":\"netadddatadatabase\",\"nametable\":"
                                 "\"gpsug\",\"mark\":\"%1\","
                                 "\"fields\":{\"n_absg\":2,\"n_absu\":5,\"typeu\":1}}")
                      .arg(mark));
    // There are two answers: the update in text form and the confirmation, both carrying the mark,
    // with the confirmation ending in it.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(GetJSONValue(added[0], QStringLiteral("$c$")), QStringLiteral("refreshdatadatabase"));
    EXPECT_EQ(MarkOf(added[0]), mark);
    EXPECT_EQ(MarkOf(added[1]), mark);
    EXPECT_TRUE(added[1].endsWith(QStringLiteral(",\"mark\":\"%1\"}").arg(mark))) << added[1].toStdString();

    // There are three refusals: an edit of an unknown field, a deletion of a record that does not
    // exist (the string "999" followed by a trailing comma) and an addition to an unknown table;
    // each yields one error text carrying the mark.
    for (const char* refused :
         {"{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\",\"nametable\":\"gps\",\"n_abs\":2,"
          "\"mark\":\"%1\",\"fields\":{\"nosuch\":1}}",
          "{\"$c$\":\"database\",\"command\":\"netdeletedatadatabase\",\"nametable\":\"gps\",\"n_abs\":"
          "\"999\","
          "\"mark\":\"%1\",}",
          "{\"$c$\":\"database\",\"command\":\"netadddatadatabase\",\"nametable\":\"nosuch\",\"mark\":\"%1\","
          "\"fields\":{}}"}) {
        const std::vector<QString> answers = answersTo(QString::fromUtf8(refused).arg(mark));
        ASSERT_EQ(answers.size(), 1u) << refused;
        EXPECT_EQ(GetJSONValue(answers[0], QStringLiteral("$c$")), QStringLiteral("neterrordatadatabase"));
        EXPECT_EQ(MarkOf(answers[0]), mark) << refused;
    }
    // An edit's update and confirmation name it too, unless the server answers as the monitoring
    // server does.
    const QString edit = QStringLiteral(
        "{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\",\"nametable\":\"groupgps\",\"n_abs\":2,"
        "\"mark\":\"%1\",\"fields\":{\"name\":\"%2\"}}");
    const QString editMark = QStringLiteral("2b3c4d5e-6f7a-4b8c-9d0e-f1a2b3c4d5e6");
    const std::vector<QString> edited = answersTo(edit.arg(editMark, QStringLiteral("Север")));
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_EQ(MarkOf(edited[0]), editMark);
    EXPECT_EQ(MarkOf(edited[1]), editMark);
    // With edits unconfirmed, only the update comes back, and it carries no mark; confirmation is
    // switched on again for the overlong case.
    commands.setConfirmEdits(false);
    const std::vector<QString> unnamed =
        answersTo(edit.arg(QStringLiteral("1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5"), QStringLiteral("Юг")));
    ASSERT_EQ(unnamed.size(), 1u);
    EXPECT_TRUE(MarkOf(unnamed[0]).isEmpty()) << unnamed[0].toStdString();
    commands.setConfirmEdits(true);

    // A 36-character mark came back above; 65 characters are too many, and the answer names no
    // mark.
    const std::vector<QString> overlong = answersTo(
        QStringLiteral("{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\",\"nametable\":\"groupgps\","
                       "\"n_abs\":2,\"mark\":\"%1\",\"fields\":{\"name\":\"Long\"}}")
            .arg(QString(65, u'x')));
    ASSERT_FALSE(overlong.empty());
    EXPECT_TRUE(MarkOf(overlong.back()).isEmpty());
}

TEST_F(CommandsTest, LongRecordsGoAsBinaryAndLooseValuesAreRead) {
    // The edit text uses forms the reader must accept: a decimal comma in 56,25, F for false, an
    // array, escaped quotes in the name and a trailing comma. b, which only observes, gets the
    // change as one Raw message of kind Update.
    commands.handle(
        a, QStringLiteral("{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\",\"nametable\":\"gps\","
                          "\"n_abs\":3,\"fields\":{\"lat\":56,25,\"active\":F,\"sensors\":[1,2,3],"
                          "\"name\":\"Экипаж \\\"Юг\\\"\",\"mapcolor\":255,}}"));
    pb.run(b);
    ASSERT_EQ(pb.messages.size(), 1u);
    EXPECT_EQ(pb.messages[0].type, PacketTypes::Raw);
    EXPECT_EQ(uint8_t(pb.messages[0].bytes[0]), RecordKind::Update);
    const TableData& gps = *storage.table(QStringLiteral("gps"));
    const int32_t row = gps.rowOf(3);
    EXPECT_DOUBLE_EQ(gps.realAt(row, gps.def().indexOf(QStringLiteral("lat"))), 56.25);
    EXPECT_EQ(gps.intAt(row, gps.def().indexOf(QStringLiteral("active"))), 0);
    // The three array values fill an eight-byte field, and the remaining five bytes are zero.
    EXPECT_EQ(gps.bytesAt(row, gps.def().indexOf(QStringLiteral("sensors"))),
              QByteArray("\1\2\3\0\0\0\0\0", 8));
    // Names are stored in the ANSI code page and read back through fromAnsi.
    EXPECT_EQ(fromAnsi(gps.bytesAt(row, gps.def().indexOf(QStringLiteral("name")))),
              QStringLiteral("Экипаж \"Юг\""));
    // ver reads 2 after this one edit of record 3.
    EXPECT_EQ(gps.intAt(row, gps.def().indexOf(QStringLiteral("ver"))), 2);
}

TEST_F(CommandsTest, DeletionSetsTheFlagAndTellsEveryone) {
    // n_abs comes as the string "2" followed by a trailing comma, and is still read.
    commands.handle(
        a, QStringLiteral(
               "{\"$c$\":\"database\",\"command\":\"netdeletedatadatabase\",\"nametable\":\"groupgps\","
               "\"n_abs\":\"2\",}"));
    pb.run(b);
    const TableData& groups = *storage.table(QStringLiteral("groupgps"));
    EXPECT_TRUE(groups.isDeleted(groups.rowOf(2)));
    ASSERT_EQ(pb.messages.size(), 1u);
    const QByteArray& m = pb.messages[0].bytes;
    // b hears of it in one Batch message, which ends with the deletion message for record 2.
    ASSERT_EQ(uint8_t(m[0]), RecordKind::Batch);
    EXPECT_EQ(uint8_t(m[4]), 2);
    EXPECT_TRUE(m.endsWith(RecordDeletedMessage(groups, 2)));
    // Editing a deleted record is refused.
    commands.handle(
        a,
        QStringLiteral("{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\",\"nametable\":\"groupgps\","
                       "\"n_abs\":2,\"fields\":{\"status\":1}}"));
    pa.run(a);
    ASSERT_FALSE(pa.texts().empty());
    EXPECT_EQ(GetJSONValue(pa.texts().back(), QStringLiteral("$c$")), QStringLiteral("neterrordatadatabase"));
}

TEST_F(CommandsTest, RefusalsChangeNothing) {
    // Each text is refused for its own reason: an addition to users, an unknown field, the value
    // "x" for type, a text cut off mid-field, an edit of a missing record and a deletion with a
    // non-numeric n_abs.
    const char* bad[] = {
        "{\"$c$\":\"database\",\"command\":\"netadddatadatabase\",\"nametable\":\"users\",\"fields\":{}}",
        "{\"$c$\":\"database\",\"command\":\"netadddatadatabase\",\"nametable\":\"gps\",\"fields\":{"
        "\"nosuch\":1}}",
        "{\"$c$\":\"database\",\"command\":\"netadddatadatabase\",\"nametable\":\"gps\",\"fields\":{\"type\":"
        "\"x\"}}",
        "{\"$c$\":\"database\",\"command\":\"netadddatadatabase\",\"nametable\":\"gps\",\"fields\":{\"type\"",
        "{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\",\"nametable\":\"gps\",\"n_abs\":999,"
        "\"fields\":{}}",
        "{\"$c$\":\"database\",\"command\":\"netdeletedatadatabase\",\"nametable\":\"gps\",\"n_abs\":\"x\",}",
    };
    const int32_t before = storage.table(QStringLiteral("gps"))->count();
    for (const char* text : bad) {
        commands.handle(a, QString::fromUtf8(text));
    }
    pa.run(a, 2000);
    pb.run(b);
    // Nothing was added to gps, b heard nothing, and a got exactly one error text per refused
    // command.
    EXPECT_EQ(storage.table(QStringLiteral("gps"))->count(), before);
    EXPECT_TRUE(pb.messages.empty());
    ASSERT_EQ(pa.texts().size(), std::size(bad));
    for (const QString& t : pa.texts()) {
        EXPECT_EQ(GetJSONValue(t, QStringLiteral("$c$")), QStringLiteral("neterrordatadatabase"))
            << t.toStdString();
    }
    // Texts that are no commands at all are only logged.
    for (const char* text :
         {"", "garbage", "{\"$c$\":\"database\"}", "{\"$c$\":\"getfile\"}", "{\"$c$\":\"sendfile\"}"}) {
        // These are only logged, so none of b's texts may be a transfer start.
        commands.handle(b, QString::fromUtf8(text));
    }
    pb.run(b);
    for (const QString& t : pb.texts()) {
        EXPECT_NE(GetJSONValue(t, QStringLiteral("$c$")), QStringLiteral("startrecivefile"))
            << t.toStdString();
    }
}

TEST_F(CommandsTest, UploadsAreConfinedToTheFilesFolder) {
    // The path climbs out of the files folder with two .. steps, so a gets startrecivefileerror
    // and no upload waits for it.
    commands.handle(
        a, QStringLiteral("{\"$c$\":\"sendfile\",\"name\":\"x.jpg\",\"nameinserv\":\"..\\\\..\\\\x.jpg\"}"));
    commands.handle(
        b, QStringLiteral(
               "{\"$c$\":\"sendfile\",\"name\":\"x.jpg\",\"nameinserv\":\"photo\\\\mobile\\\\x.jpg\"}"));
    // The client repeats its offer until it hears the answer: one answer is enough.
    commands.handle(
        b, QStringLiteral(
               "{\"$c$\":\"sendfile\",\"name\":\"x.jpg\",\"nameinserv\":\"photo\\\\mobile\\\\x.jpg\"}"));
    pa.run(a);
    pb.run(b);
    ASSERT_EQ(pa.texts().size(), 1u);
    EXPECT_EQ(pa.texts()[0], QStringLiteral("{\"$c$\":\"startrecivefileerror\"}"));
    EXPECT_FALSE(a.uploadPending());
    ASSERT_EQ(pb.texts().size(), 1u);
    EXPECT_EQ(pb.texts()[0], QStringLiteral("{\"$c$\":\"startrecivefile\"}"));
    // b's path stays inside: its backslashes become slashes, so photo\mobile\x.jpg turns into
    // photo/mobile/x.jpg, and the repeated offer draws no second answer.
    EXPECT_EQ(b.uploadPath(), QStringLiteral("photo/mobile/x.jpg"));
    // A second upload to a path in progress is refused.
    commands.handle(
        a, QStringLiteral(
               "{\"$c$\":\"sendfile\",\"name\":\"x.jpg\",\"nameinserv\":\"photo\\\\mobile\\\\x.jpg\"}"));
    // While b's upload to that path is pending, a's offer for the same path is refused.
    pa.run(a);
    ASSERT_EQ(pa.texts().size(), 2u);
    EXPECT_EQ(pa.texts()[1], QStringLiteral("{\"$c$\":\"startrecivefileerror\"}"));
}

}  // namespace
