// Record updates and dictionary changes from the server, including short and inconsistent
// messages, and the view read by one thread while another applies updates.
#include <gtest/gtest.h>

#include <QLocale>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "client_table_builder.h"
#include "table_file_builder.h"
#include "tables/record_message.h"
#include "tables/replica_table.h"

// Declared in the global namespace, where QString lives, so gtest finds it and failed comparisons
// show QString values as quoted text.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using namespace client_tables;

// Kept alive for the whole test binary, like the one in the other table tests.
const table_files::WorkDir kWorkDir;

// Columns: n_abs, p_d, name (2, Size 10), k15 (15, SprSize 8), k16 (16, SprSize 8), txt (24), num (1);
// identifiers 1, 2, ...
void MakeTable(ReplicaTable& t, int32_t records) {
    // Each entry gives name, code and size, plus a fourth number for the two dictionary columns.
    // The order fixes the positions, so Fields[3] is k15 and Fields[5] is txt in the tests below.
    const Column columns[] = {{"n_abs", 1, 4},   {"p_d", 3, 1},  {"name", 2, 10}, {"k15", 15, 2, 8},
                              {"k16", 16, 1, 8}, {"txt", 24, 4}, {"num", 1, 4}};
    MakeBlankTable(t, columns, records);
    for (int32_t r = 0; r < records; ++r) {
        // Records get identifiers 1, 2, ..., so a record's number and its n_abs agree.
        t.Fields[0]->Data.DataInteger[size_t(r)] = r + 1;
    }
    // Rebuilds the view so Count() and view positions match the new records.
    t.RefreshData();
}

QString Text(ReplicaTable& t, const QString& column, int32_t pos) {
    // Held while reading, as any reader on another thread must do. GetField takes a 1-based view
    // position, and a missing column returns a marker text that fails any comparison.
    auto guard = t.Guard();
    TableColumn* f = t.GetField(column, pos);
    return f ? f->AsString() : QString("no column");
}

class NetDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        // Each test starts from two records with identifiers 1 and 2.
        MakeTable(t, 2);
    }
    ReplicaTable t;
};

TEST_F(NetDataTest, UpdateBeyondTheRecordsAppendsOne) {
    // pos is 0-based, and Update's second number is the new record count. pos 2 with count 3 lands
    // one past the two records, so every column array grows to three.
    t.PutDataFieldPos(2, Update(2, 3).Entry("n_abs", LE<int32_t>(30)).Entry("name", Slot("новая", 10)).bytes);
    EXPECT_EQ(t.CountRecord, 3);
    for (const auto& f : t.Fields) {
        EXPECT_EQ(f->RecordArrayLength(), 3) << f->name.toStdString();
        EXPECT_EQ(f->Data.DataSelected.size(), 3u) << f->name.toStdString();
    }
    t.RefreshData();
    ASSERT_EQ(t.Count(), 3);
    EXPECT_EQ(Text(t, "n_abs", 3), "30");
    EXPECT_EQ(Text(t, "name", 3), "новая");
    // A column the update leaves out reads its zero value in the appended record.
    EXPECT_EQ(Text(t, "num", 3), "0");
    EXPECT_EQ(t.Fields[5]->Data.DataInteger[2], -1);  // no text, rather than the blob's first one

    // Record 4 is stored, but its p_d byte of 1 keeps it out of the view, so CountRecord is 4
    // while Count() stays 3.
    t.PutDataFieldPos(3, Update(3, 4).Entry("n_abs", LE<int32_t>(40)).Entry("p_d", "\x01").bytes);
    t.RefreshData();
    EXPECT_EQ(t.CountRecord, 4);
    EXPECT_EQ(t.Count(), 3);
}

TEST_F(NetDataTest, SmallerCountKeepsTheArraysButNarrowsTheView) {
    // A count of 1, below the two stored records, lowers CountRecord without shrinking the arrays;
    // only the view drops record 2.
    t.PutDataFieldPos(0, Update(0, 1).Entry("num", LE<int32_t>(5)).bytes);
    EXPECT_EQ(t.CountRecord, 1);
    EXPECT_EQ(t.Fields[0]->RecordArrayLength(), 2);
    t.RefreshData();
    EXPECT_EQ(t.Count(), 1);
    EXPECT_EQ(Text(t, "num", 1), "5");
}

// A reader of the changes (the watching command-line client) is told which records changed since
// it last asked, each once, and to compare everything after a reload or a flood of changes.
TEST_F(NetDataTest, ChangedRecordsAreListedOnceUntilTakenAndAllAfterAClear) {
    // The table was loaded before anybody asked, so the first take reports all; taking resets it.
    EXPECT_TRUE(t.TakeRecordChanges().all);  // loaded since nobody asked
    EXPECT_FALSE(t.TakeRecordChanges().all);
    // pos 1 changes record 2 twice, pos 2 appends record 3, and DeletedRecordL(1) adds record 1.
    // The list holds 1-based record numbers (3, not the new n_abs 30), in first-change order and
    // each once: 2, 3, 1.
    t.PutDataFieldPos(1, Update(1, 2).Entry("num", LE<int32_t>(5)).bytes);
    t.PutDataFieldPos(2, Update(2, 3).Entry("n_abs", LE<int32_t>(30)).bytes);
    t.PutDataFieldPos(1, Update(1, 3).Entry("num", LE<int32_t>(6)).bytes);
    EXPECT_TRUE(t.DeletedRecordL(1));
    // No record has identifier 99, so nothing is listed and false comes back.
    EXPECT_FALSE(t.DeletedRecordL(99));
    ReplicaTable::RecordChanges changes = t.TakeRecordChanges();
    EXPECT_FALSE(changes.all);
    EXPECT_EQ(changes.records, (std::vector<int32_t>{2, 3, 1}));
    EXPECT_TRUE(t.TakeRecordChanges().records.empty());

    // 5000 distinct changed records are more than the list holds, so it turns into all with an
    // empty list.
    for (int32_t pos = 0; pos < 5000; ++pos) {
        t.PutDataFieldPos(pos, Update(pos, 5000).Entry("num", LE<int32_t>(pos)).bytes);
    }
    changes = t.TakeRecordChanges();
    EXPECT_TRUE(changes.all);
    EXPECT_TRUE(changes.records.empty());
    // After all was taken, single records are listed again; pos 0 is record 1.
    t.PutDataFieldPos(0, Update(0, 5000).Entry("num", LE<int32_t>(1)).bytes);
    EXPECT_EQ(t.TakeRecordChanges().records, std::vector<int32_t>{1});

    // Clearing the table counts as a reload.
    t.Clear();
    EXPECT_TRUE(t.TakeRecordChanges().all);
}

TEST_F(NetDataTest, DictionaryValuesAddAndRenameEntries) {
    TableColumn& k15 = *t.Fields[3];
    // k15 starts with one entry, key 4 with text "старое", and a 65536-slot array indexed by key,
    // all zero.
    k15.Data.DataCardinal = {4};
    k15.Data.DataStringN = {"старое"};
    k15.Data.DataInteger.assign(65536, 0);
    // Key 9 is new and is added with its text, while key 4 exists and is renamed. The dictionary
    // ends with two entries, and both key slots read 1.
    t.PutDataFieldPos(0, Update(0, 2).Entry("k15", LE<uint16_t>(9) + Slot("Новый", 8)).bytes);
    t.PutDataFieldPos(1, Update(1, 2).Entry("k15", LE<uint16_t>(4) + Slot("другое", 8)).bytes);
    t.PutDataFieldPos(1, Update(1, 2).Entry("k16", "\x07" + Slot("семь", 8)).bytes);
    // Key 0 is read as no value: the record shows empty text, and the dictionary keeps only the
    // entry for key 7.
    t.PutDataFieldPos(0, Update(0, 2).Entry("k16", QByteArray(1, '\0') + Slot("пусто", 8)).bytes);
    EXPECT_EQ(Text(t, "k15", 1), "Новый");
    EXPECT_EQ(Text(t, "k15", 2), "другое");
    EXPECT_EQ(k15.GetSprCount(), 2);
    EXPECT_EQ(k15.Data.DataInteger[9], 1);
    EXPECT_EQ(k15.Data.DataInteger[4], 1);
    EXPECT_EQ(Text(t, "k16", 2), "семь");
    EXPECT_EQ(Text(t, "k16", 1), "");
    EXPECT_EQ(t.Fields[4]->GetSprCount(), 1);  // key 0 adds no entry
}

TEST_F(NetDataTest, VarTextWithoutOffsetReadsNoText) {
    // A txt entry carries the blob length, then the offset, then the blob bytes: 6, 0 and a 6-byte
    // slot holding "abcde".
    t.PutDataFieldPos(0, Update(0, 2)
                             .Entry("txt", LE<int32_t>(6) + LE<int32_t>(0) + Slot("abcde", 6))
                             .Entry("num", LE(1))
                             .bytes);
    EXPECT_EQ(Text(t, "txt", 1), "abcde");
    // Offset -1 with no blob bytes gives record 2 no text. The num entry after it is still
    // applied, and record 1's text is untouched.
    t.PutDataFieldPos(1,
                      Update(1, 2).Entry("txt", LE<int32_t>(6) + LE<int32_t>(-1)).Entry("num", LE(2)).bytes);
    EXPECT_EQ(t.Fields[5]->Data.DataInteger[1], -1);
    EXPECT_EQ(Text(t, "txt", 2), "");
    EXPECT_EQ(Text(t, "num", 2), "2");
    EXPECT_EQ(Text(t, "txt", 1), "abcde");
}

TEST_F(NetDataTest, UnloadedColumnsAreSkippedAndWatchedNamesReported) {
    // name is not loaded, so its entry is skipped while later entries still apply. FieldRefresh
    // lists the watched names in the update's order, name before num, including the unloaded one.
    t.Fields[2]->Load = false;
    t.FieldRefreshEvent = QStringList{"num", "name"};
    t.PutDataFieldPos(
        0, Update(0, 2).Entry("name", Slot("x", 10)).Entry("n_abs", LE(9)).Entry("num", LE(3)).bytes);
    EXPECT_EQ(t.FieldRefresh, (QStringList{"name", "num"}));
    EXPECT_EQ(Text(t, "name", 1), "");
    EXPECT_EQ(Text(t, "n_abs", 1), "9");
    // An update with no entries empties FieldRefresh, so it reports only the latest update.
    t.PutDataFieldPos(0, Update(0, 2).bytes);
    EXPECT_TRUE(t.FieldRefresh.isEmpty());
}

// Every prefix of an update: only complete entries change the table, and nothing reads past the end.
TEST_F(NetDataTest, ShortUpdatesApplyOnlyTheirCompleteEntries) {
    // Sizes behind ends: the header takes 17 bytes, and each entry takes a 16-byte column name
    // slot plus its value. So num ends at 17+20, k15 adds 16+2+8, txt adds 16+4+4+4, and name adds
    // 16+10.
    const Update full = Update(1, 2)
                            .Entry("num", LE(7))
                            .Entry("k15", LE<uint16_t>(3) + Slot("три", 8))
                            .Entry("txt", LE<int32_t>(4) + LE<int32_t>(0) + Slot("abc", 4))
                            .Entry("name", Slot("имя", 10));
    const qsizetype ends[] = {17 + 20, 17 + 20 + 26, 17 + 20 + 26 + 28, full.bytes.size()};
    // Every length from 0 to the full message is tried, each on a fresh table, so a prefix cannot
    // see what a longer one wrote.
    for (qsizetype len = 0; len <= full.bytes.size(); ++len) {
        ReplicaTable u;
        MakeTable(u, 2);
        u.PutDataFieldPos(1, full.bytes.left(len));
        // Even an update cut inside the header leaves the count at 2 and appends nothing.
        EXPECT_EQ(u.CountRecord, 2);
        EXPECT_EQ(Text(u, "num", 2), len >= ends[0] ? "7" : "0") << len;
        EXPECT_EQ(Text(u, "k15", 2), len >= ends[1] ? "три" : "") << len;
        EXPECT_EQ(Text(u, "txt", 2), len >= ends[2] ? "abc" : "") << len;
        EXPECT_EQ(Text(u, "name", 2), len >= ends[3] ? "имя" : "") << len;
    }
}

// label names the case in test output; countAfter is the CountRecord expected afterwards.
struct BadUpdate {
    const char* label;
    int32_t pos;
    QByteArray bytes;
    int32_t countAfter;
};

void PrintTo(const BadUpdate& c, std::ostream* os) {
    *os << c.label;
}

// Inherits NetDataTest's SetUp, so each case starts from the same two records.
class BadUpdateTest : public NetDataTest, public ::testing::WithParamInterface<BadUpdate> {};

// The first entry (num := 7) is complete; whatever is wrong comes after it or in the header.
TEST_P(BadUpdateTest, ChangesNothingBeyondTheFault) {
    const BadUpdate& c = GetParam();
    t.PutDataFieldPos(c.pos, c.bytes);
    EXPECT_EQ(t.CountRecord, c.countAfter);
    EXPECT_EQ(Text(t, "name", 1), "");
    EXPECT_EQ(Text(t, "txt", 1), "");
    EXPECT_EQ(t.Fields[3]->GetSprCount(), 0);
    // A blob length taken from a faulty entry must not grow the txt blob; it stays within 16
    // bytes.
    EXPECT_LE(t.Fields[5]->Data.DataByte.size(), 16u);
}

// Header for pos 0 with count 2, followed by the complete num entry that the fault cases build on.
QByteArray Num7() {
    return Update(0, 2).Entry("num", LE(7)).bytes;
}

// The cases are: a position at or beyond the count, or negative; a negative or oversized count; a
// length byte larger than the room in its slot (column name, dictionary text); a negative or
// oversized blob length; text running past the message; and text longer than its declared blob.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadUpdateTest,
    ::testing::Values(
        BadUpdate{"PosBeyondCount", 2, Update(2, 2).Entry("name", Slot("x", 10)).bytes, 2},
        BadUpdate{"NegativePos", -1, Update(0, 2).Entry("name", Slot("x", 10)).bytes, 2},
        BadUpdate{"NegativeCount", 0, Update(0, -1).Entry("name", Slot("x", 10)).bytes, 2},
        BadUpdate{"CountBeyondCap", 0, Update(0, 20'000'000).Entry("name", Slot("x", 10)).bytes, 2},
        BadUpdate{"NameLongerThanItsSlot", 0, Num7() + "\x10" + Slot("name", 15) + Slot("x", 10), 2},
        BadUpdate{"DictionaryTextOverrunsItsSlot", 0,
                  Num7() + Slot("k15", 16) + LE<uint16_t>(3) + "\x08" + QByteArray(7, 'a') +
                      Slot("name", 16) + Slot("x", 10),
                  2},
        BadUpdate{"NegativeBlobLength", 0,
                  Num7() + Slot("txt", 16) + LE<int32_t>(-4) + LE<int32_t>(0) + "\x01x", 2},
        BadUpdate{"BlobBeyondCap", 0,
                  Num7() + Slot("txt", 16) + LE<int32_t>(0x7fffffff) + LE<int32_t>(0) + "\x01x", 2},
        BadUpdate{"TextBeyondTheMessage", 0,
                  Num7() + Slot("txt", 16) + LE<int32_t>(16) + LE<int32_t>(0) + "\x09" + "abc", 2},
        BadUpdate{"TextBeyondTheBlob", 0,
                  Num7() + Slot("txt", 16) + LE<int32_t>(3) + LE<int32_t>(0) + Slot("abcdef", 7), 2}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(NetDataTest, DictionaryMessagesAddChangeAndDeleteEntries) {
    // A SprChange message holds 4 zero bytes, the command, 9 zero bytes, a 9-byte table slot, a
    // 16-byte column slot, a zero byte, the text length plus one, the action, the 16-bit key and
    // the text slot. With text "x" this is 49 bytes. Action 1 adds, 2 renames and 3 deletes.
    auto message = [](const char* column, uint8_t action, uint16_t key, const QString& text) {
        return QByteArray(4, '\0') + LE<uint32_t>(NetCommand::SprChange) + QByteArray(9, '\0') +
               Slot("t", 9) + Slot(column, 16) + QByteArray(1, '\0') + char(text.size() + 1) + char(action) +
               LE(key) + Slot(text, int(text.size()) + 1);
    };
    auto apply = [this](const QByteArray& m) { t.NetData(m, int32_t(m.size())); };
    TableColumn& k15 = *t.Fields[3];
    TableColumn& k16 = *t.Fields[4];
    apply(message("k15", 1, 0x1234, "один"));
    apply(message("k15", 1, 7, "семь"));
    // k16 keys are one byte wide, so key 0x0105 is stored as 5.
    apply(message("k16", 1, 0x0105, "пять"));
    // Renaming key 7 keeps its place, so the keys stay in the order 0x1234, 7.
    apply(message("k15", 2, 7, "СЕМЬ"));
    EXPECT_EQ(k15.Data.DataCardinal, (ColumnArray<uint32_t>{0x1234, 7}));
    EXPECT_EQ(k15.Data.DataStringN, (std::vector<QString>{"один", "СЕМЬ"}));
    EXPECT_EQ(k16.Data.DataWord, (ColumnArray<uint16_t>{5}));
    apply(message("k15", 3, 0x1234, ""));
    EXPECT_EQ(k15.Data.DataCardinal, (ColumnArray<uint32_t>{7}));
    EXPECT_EQ(k15.Data.DataStringN, (std::vector<QString>{"СЕМЬ"}));

    // Unknown key, unknown column, another command, a short message, a text past the end, a
    // Size argument smaller than the message: nothing changes.
    apply(message("k15", 3, 99, ""));
    apply(message("nope", 1, 1, "x"));
    QByteArray other = message("k15", 1, 1, "x");
    // Byte 4 is the low byte of the command, so this message carries another command.
    other[4] = 0x4c;
    apply(other);
    // 46 bytes keep only the first byte of the key, which sits at 0-based offsets 45 and 46.
    apply(message("k15", 1, 1, "x").left(46));
    // With "xyz" the message is 51 bytes, so 50 bytes cut the last byte of its text slot.
    apply(message("k15", 1, 1, "xyz").left(50));
    const QByteArray m = message("k15", 1, 1, "x");
    t.NetData(m, int32_t(m.size()) - 1);
    // A Size larger than the message does not stop it: the message is read from the bytes given
    // and adds key 1, which is why the final check expects 7, 1.
    t.NetData(m, 1 << 30);
    EXPECT_EQ(k15.Data.DataCardinal, (ColumnArray<uint32_t>{7, 1}));
}

TEST_F(NetDataTest, CopyFromRecordFillsTheBuffersOfTheLaterColumns) {
    ReplicaTable c;
    c.NameTableS = "c";
    for (int i = 1; i <= 8; ++i) {
        // Positions 1 and 2 are n_abs and p_d, positions 3 to 7 are code-1 columns c3 to c7 with
        // values i*10 and i*10+1, and c8 is a code-24 text column.
        const QString name = i == 1 ? QString("n_abs") : i == 2 ? QString("p_d") : QString("c%1").arg(i);
        TableColumn& f = AddColumn(c, {name, uint8_t(i == 2 ? 3 : i == 8 ? 24 : 1), i == 2 ? 1 : 4}, 2);
        if (f.TypeField == 1) {
            f.Data.DataInteger = {i * 10, i * 10 + 1};
        }
    }
    // c8's record 1 has no text (offset -1). Record 2 points at offset 0, where a length byte of 4
    // precedes "note".
    c.Fields[7]->Data.DataInteger = {-1, 0};
    c.Fields[7]->Data.DataByte = {4, 'n', 'o', 't', 'e'};
    c.CountRecord = 2;
    QString sent;
    c.OnNetDataSend9 = [&sent](ReplicaTable*, const QString& data) { sent = data; };
    // 11 is the n_abs of record 2 (the second value of n_abs), so the next Add and Post send that
    // record's values. Only c7 and c8 appear in the request, with c7 at 7*10+1 = 71.
    c.CopyFromRecord(11);
    c.Add();
    c.Post();
    EXPECT_EQ(
        sent,
        R"({"$c$":"database","command":"netadddatadatabase","nametable":"c","fields":{"c7":71,"c8":"note"}})");
    // No record has identifier 99, so the new record gets nothing and fields is empty.
    c.CopyFromRecord(99);
    c.Add();
    c.Post();
    EXPECT_EQ(sent, R"({"$c$":"database","command":"netadddatadatabase","nametable":"c","fields":{}})");
}

TEST_F(NetDataTest, PortsAndBinaryRecordsForTheHost) {
    // Each string becomes one port: "x" reads as 0 and "-1" stays -1. The one-element vector is
    // replaced by three values.
    t.NetClient = QStringList{"9010", "x", "-1"};
    stru_ia ports{5};
    t.GetClientPort(ports);
    EXPECT_EQ(ports, (stru_ia{9010, 0, -1}));

    // No OnNetDataSend is set yet, so this call reaches nobody; only the second call is recorded.
    t.SendToNet(NetCommand::AddRecord, "abc");
    std::vector<std::pair<uint32_t, QByteArray>> records;
    t.OnNetDataSend = [&records](ReplicaTable* sender, uint32_t command, const QByteArray& data,
                                 int32_t size) {
        EXPECT_EQ(size, data.size());
        EXPECT_NE(sender, nullptr);
        records.emplace_back(command, data);
    };
    t.SendToNet(NetCommand::AddRecord, "abc");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, NetCommand::AddRecord);
    EXPECT_EQ(records[0].second, "abc");
}

// The session thread applies updates while the user interface walks the (sorted) view and reads
// values; a reader holding the table's guard sees each record whole: its name always matches its
// identifier.
TEST(NetDataThreads, ReadersSeeWholeRecordsWhileUpdatesArrive) {
    ReplicaTable t;
    MakeTable(t, 0);
    t.SetSort("name");
    t.SetSorted(true);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int32_t i = 0; i < 1200; ++i) {
            // The first 300 iterations append positions 0..299, and the rest rewrite them with new
            // identifiers. For example, i=450 writes pos 150 with count max(151, min(451, 300)) =
            // 300.
            const int32_t pos = i < 300 ? i : i % 300;
            const int32_t id = i;
            t.PutDataFieldPos(pos, Update(pos, std::max(pos + 1, std::min(i + 1, 300)))
                                       .Entry("n_abs", LE(id))
                                       .Entry("p_d", QByteArray(1, char(i % 7 == 0 ? 1 : 0)))
                                       .Entry("name", Slot(QString("r%1").arg(id), 10))
                                       .bytes);
            // Forces the view to be rebuilt after every update, re-sorting by name while the
            // reader walks it.
            t.RefreshYes = true;
            t.RefreshData();
        }
        done = true;
    });
    int walks = 0;
    int torn = 0;
    // Keeps walking until the writer finishes, and walks at least once even if the writer finished
    // first.
    while (!done || walks == 0) {
        {
            auto guard = t.Guard();
            for (int32_t pos = 1; pos <= t.Count(); ++pos) {
                const int32_t id = t.GetFieldNumber(1, pos)->AsInteger();
                // A name that differs from r<identifier> means the reader saw parts of two
                // different writes.
                torn += t.GetFieldNumber(3, pos)->AsString() == QString("r%1").arg(id) ? 0 : 1;
            }
            ++walks;
        }
        // The lock is not fair: a reader that takes it again at once can starve the writer
        // for minutes on a busy machine. A reader such as a grid walks now and then.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    // Positions only run to 299, so the table ends with 300 records.
    EXPECT_EQ(t.CountRecord, 300);
}

}  // namespace
