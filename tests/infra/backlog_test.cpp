/*
 * Tests the command backlog kept on disk in a folder dd8 under a temporary current directory, with
 * a header file backsoob.dat and data files named bs plus a number. The helpers build the expected
 * bytes. A header is four 32-bit fields written low byte first: a marker value, the message count,
 * and the first and last data file numbers, as the tests read them. A record is a start marker, a
 * 32-bit length, the text and an end marker. PutSoob appends records, GetSoob looks at the oldest
 * and DeleteSoob removes it. The tests check that broken headers, damaged data files and failed
 * opens keep the count and the disk in step.
 */
#include "infra/backlog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "infra/files.h"

namespace {

// Writes the value low byte first, with negatives in two's complement, the way the backlog's files
// hold their 32-bit numbers.
QByteArray Int32(int32_t value) {
    const auto v = uint32_t(value);
    const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return QByteArray(bytes, 4);
}

// Header(3, 0, 1), for example, means three messages spread from bs0.dat to bs1.dat.
QByteArray Header(int32_t count, int32_t first, int32_t last, int32_t magic = 0x0FEEFFFF) {
    return Int32(magic) + Int32(count) + Int32(first) + Int32(last);
}

// Record("ab") is 2 + 4 + 2 + 2 = 10 bytes: start marker, length 2, text, end marker. A text of n
// bytes always costs n + 8.
QByteArray Record(const QByteArray& text) {
    return QByteArray("\xFF\xFF", 2) + Int32(text.size()) + text + "\xFE\xFF";
}

class BacklogTest : public testing::Test {
  protected:
    // The backlog uses the relative folder dd8, so each test moves into its own temporary folder.
    // A failed ASSERT here stops the test before it touches the real working directory.
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(temp.path());
        // A missing or locked file is found at once instead of after five seconds of retries.
        SetOpenRetries(0);
    }
    void TearDown() override {
        // SetOpenRetries is called without a backlog object, so its setting outlives this test;
        // 5000 puts back the five seconds.
        SetOpenRetries(5000);
        QDir::setCurrent(previous);
    }

    // Each call makes a new instance that Init loads from whatever dd8 holds, so a test can reopen
    // the backlog as a later run would.
    static std::unique_ptr<CommandBacklog> Open() {
        auto backlog = std::make_unique<CommandBacklog>();
        backlog->NameBack = QStringLiteral("dd8");
        backlog->Init();
        return backlog;
    }
    static QByteArray Read(const QString& name) {
        QFile file(QStringLiteral("dd8/") + name);
        // "<missing>" keeps a missing file apart from an existing empty one, which several tests
        // need to tell apart.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static void Write(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QStringLiteral("dd8"));
        QFile file(QStringLiteral("dd8/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static bool Exists(const QString& name) { return QFile::exists(QStringLiteral("dd8/") + name); }
    // Looks at the oldest message, then removes it; the EXPECT inside fails the calling test if
    // nothing was there.
    static QString Take(CommandBacklog& backlog) {
        QString message;
        EXPECT_TRUE(backlog.GetSoob(message));
        backlog.DeleteSoob();
        return message;
    }

    QTemporaryDir temp;
    QString previous;
};

TEST_F(BacklogTest, AFreshFolderGetsAnEmptyHeader) {
    auto backlog = Open();
    EXPECT_EQ(backlog->Count(), 0);
    // A fresh folder gets a header with the marker value written low byte first and three zero
    // fields, the same bytes Header(0, 0, 0) builds.
    EXPECT_EQ(Read(QStringLiteral("backsoob.dat")), QByteArray("\xFF\xFF\xEE\x0F", 4) + QByteArray(12, '\0'));
    QString message = QStringLiteral("untouched");
    EXPECT_FALSE(backlog->GetSoob(message));
    // On an empty backlog, GetSoob returns false and leaves its argument unchanged.
    EXPECT_EQ(message, QStringLiteral("untouched"));
}

TEST_F(BacklogTest, MessagesAreFramedRecordsReadBackInOrder) {
    auto backlog = Open();
    backlog->PutSoob(QStringLiteral("ab"));
    backlog->PutSoob(QString());
    backlog->PutSoob(QString::fromUtf8("Жук"));
    // The empty message still becomes an 8-byte record, and the three-letter word takes three
    // bytes, one per character.
    EXPECT_EQ(Read(QStringLiteral("bs0.dat")), Record("ab") + Record("") + Record("\xC6\xF3\xEA"));
    EXPECT_EQ(Read(QStringLiteral("backsoob.dat")), Header(3, 0, 0));

    QString message;
    ASSERT_TRUE(backlog->GetSoob(message));
    ASSERT_TRUE(backlog->GetSoob(message));
    EXPECT_EQ(message, QStringLiteral("ab")) << "looking does not remove";
    EXPECT_EQ(Take(*backlog), QStringLiteral("ab"));
    EXPECT_EQ(Take(*backlog), QString());
    // Deleting takes records off the front of bs0.dat, so the file shrinks to what remains.
    EXPECT_EQ(Read(QStringLiteral("bs0.dat")), Record("\xC6\xF3\xEA"));
    EXPECT_EQ(Take(*backlog), QString::fromUtf8("Жук"));
    EXPECT_EQ(backlog->Count(), 0);
    EXPECT_EQ(Read(QStringLiteral("bs0.dat")), QByteArray()) << "the last file stays, empty";
    EXPECT_EQ(Read(QStringLiteral("backsoob.dat")), Header(0, 0, 0));
    EXPECT_FALSE(backlog->GetSoob(message));
}

// 600,000 characters make a 600,008-byte record. The second record is still appended, because the
// file held 600,008 bytes, under 1,000,000, before it came, which leaves bs0.dat at 1,100,016
// bytes. Only the third record finds the file over the limit and starts bs1.dat.
TEST_F(BacklogTest, AFileIsClosedForNewRecordsBeyondOneMillionBytes) {
    auto backlog = Open();
    backlog->PutSoob(QString(600'000, u'a'));
    backlog->PutSoob(QString(500'000, u'b'));
    EXPECT_EQ(Read(QStringLiteral("bs0.dat")).size(), 600'008 + 500'008) << "not above the limit before";
    backlog->PutSoob(QStringLiteral("c"));
    EXPECT_EQ(Read(QStringLiteral("bs1.dat")), Record("c"));
    EXPECT_EQ(Read(QStringLiteral("backsoob.dat")), Header(3, 0, 1));

    EXPECT_EQ(Take(*backlog).size(), 600'000);
    EXPECT_EQ(Take(*backlog), QString(500'000, u'b'));
    // Once its last record is deleted, a file that is not the last one is removed, and the
    // header's first file moves on to 1.
    EXPECT_FALSE(Exists(QStringLiteral("bs0.dat")));
    EXPECT_EQ(Read(QStringLiteral("backsoob.dat")), Header(1, 1, 1));
    EXPECT_EQ(Take(*backlog), QStringLiteral("c"));
}

// The inner block destroys the first instance. The second instance reads count 1 from the header
// and the remaining record from bs0.dat.
TEST_F(BacklogTest, ANewInstanceContinuesWhereTheLastStopped) {
    {
        auto backlog = Open();
        backlog->PutSoob(QStringLiteral("first"));
        backlog->PutSoob(QStringLiteral("second"));
        backlog->DeleteSoob();
    }
    auto backlog = Open();
    EXPECT_EQ(backlog->Count(), 1);
    EXPECT_EQ(Take(*backlog), QStringLiteral("second"));
}

class BrokenHeaderTest : public BacklogTest, public testing::WithParamInterface<QByteArray> {};

TEST_P(BrokenHeaderTest, IsReplacedByAnEmptyOne) {
    Write(QStringLiteral("backsoob.dat"), GetParam());
    auto backlog = Open();
    EXPECT_EQ(backlog->Count(), 0);
    EXPECT_EQ(Read(QStringLiteral("backsoob.dat")), Header(0, 0, 0));
    backlog->PutSoob(QStringLiteral("x"));
    EXPECT_EQ(Take(*backlog), QStringLiteral("x"));
}

// The cases are a wrong marker value, a header cut to 12 bytes, an empty file, a negative count, a
// first file after the last, and a negative first file. Each is rewritten as Header(0, 0, 0), and
// the backlog works from there.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenHeaderTest,
                         testing::Values(Header(5, 0, 0, 0x0FEEFFFE), Header(5, 0, 0).left(12), QByteArray(),
                                         Header(-1, 0, 0), Header(1, 3, 2), Header(1, -1, 0)));

// Renaming the header away makes DeleteSoob fail to open it. The count in memory must not drop
// either, or it would disagree with the header once that is back.
TEST_F(BacklogTest, DeleteKeepsCountAndMessageWhenTheHeaderCannotBeOpened) {
    auto backlog = Open();
    backlog->PutSoob(QStringLiteral("one"));
    backlog->PutSoob(QStringLiteral("two"));
    ASSERT_TRUE(QFile::rename(QStringLiteral("dd8/backsoob.dat"), QStringLiteral("dd8/away")));
    backlog->DeleteSoob();
    EXPECT_EQ(backlog->Count(), 2) << "memory stays in step with the disk";
    ASSERT_TRUE(QFile::rename(QStringLiteral("dd8/away"), QStringLiteral("dd8/backsoob.dat")));
    EXPECT_EQ(Take(*backlog), QStringLiteral("one"));
    // A new instance reads count 1 from the header, which agrees with the one deletion that did
    // reach the disk.
    EXPECT_EQ(Open()->Count(), 1);
}

// With the header gone, PutSoob must not append to bs0.dat either, so no record lands on disk
// without being counted.
TEST_F(BacklogTest, PutLosesNothingElseWhenTheHeaderCannotBeOpened) {
    auto backlog = Open();
    backlog->PutSoob(QStringLiteral("one"));
    ASSERT_TRUE(QFile::rename(QStringLiteral("dd8/backsoob.dat"), QStringLiteral("dd8/away")));
    backlog->PutSoob(QStringLiteral("dropped"));
    EXPECT_EQ(backlog->Count(), 1);
    EXPECT_EQ(Read(QStringLiteral("bs0.dat")), Record("one"));
}

// Front files that hold no message (missing, empty or unreadable) while later files do: the reader
// moves on and the later messages are never thrown away.
struct FrontCase {
    const char* label;
    QByteArray contents;  // of bs0.dat; "<none>" leaves it missing
};

class UnreadableFrontTest : public BacklogTest, public testing::WithParamInterface<FrontCase> {};

TEST_P(UnreadableFrontTest, MovesOnToTheNextFile) {
    // Header(2, 0, 2) claims two messages in files 0 to 2, and bs1.dat is never written. The
    // reader must step over both the broken bs0.dat and the missing bs1.dat.
    Write(QStringLiteral("backsoob.dat"), Header(2, 0, 2));
    if (GetParam().contents != "<none>") {
        Write(QStringLiteral("bs0.dat"), GetParam().contents);
    }
    Write(QStringLiteral("bs2.dat"), Record("b") + Record("c"));
    auto backlog = Open();
    QString message;
    ASSERT_TRUE(backlog->GetSoob(message));
    EXPECT_EQ(message, QStringLiteral("b"));
    // The front file that holds nothing is deleted and the header's first file jumps to 2. The
    // count stays 2.
    EXPECT_FALSE(Exists(QStringLiteral("bs0.dat")));
    EXPECT_EQ(Read(QStringLiteral("backsoob.dat")), Header(2, 2, 2));
    backlog->DeleteSoob();
    EXPECT_EQ(Take(*backlog), QStringLiteral("c"));
    EXPECT_EQ(backlog->Count(), 0);
}

TEST_P(UnreadableFrontTest, DeleteAgreesOnTheOldestRecord) {
    Write(QStringLiteral("backsoob.dat"), Header(2, 0, 2));
    if (GetParam().contents != "<none>") {
        Write(QStringLiteral("bs0.dat"), GetParam().contents);
    }
    Write(QStringLiteral("bs2.dat"), Record("b") + Record("c"));
    auto backlog = Open();
    // DeleteSoob with no GetSoob before it must skip the same front as GetSoob does and remove
    // "b".
    backlog->DeleteSoob();
    EXPECT_EQ(backlog->Count(), 1);
    EXPECT_EQ(Take(*backlog), QStringLiteral("c"));
}

// Each case gives bs0.dat no whole record: missing, empty, bytes with no start marker, a lone
// marker byte, a cut length, a body shorter than its length, a negative length, and a length far
// past the file. The last lambda names each case by its label.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableFrontTest,
                         testing::Values(FrontCase{"missing", "<none>"}, FrontCase{"empty", QByteArray()},
                                         FrontCase{"noMarker", QByteArray("\x01\x02 no marker \xFE\xFF")},
                                         FrontCase{"loneByte", QByteArray("\xFF")},
                                         FrontCase{"cutHead", QByteArray("\xFF\xFF\x01\x00", 4)},
                                         FrontCase{"cutBody", QByteArray("\xFF\xFF\x05\x00\x00\x00"
                                                                         "ab",
                                                                         8)},
                                         FrontCase{"negativeLength", QByteArray("\xFF\xFF\xFE\xFF\xFF\xFF"
                                                                                "abcdefgh",
                                                                                14)},
                                         FrontCase{"hugeLength", QByteArray("\xFF\xFF\xFF\xFF\xFF\x7F"
                                                                            "ab\xFE\xFF",
                                                                            10)}),
                         [](const auto& info) { return std::string(info.param.label); });

struct ResyncCase {
    const char* label;
    QByteArray contents;
};

class ResyncTest : public BacklogTest, public testing::WithParamInterface<ResyncCase> {};

// After "a" is taken, bs0.dat is empty, so the junk in front of the record went with it.
TEST_P(ResyncTest, FindsTheNextWholeRecord) {
    Write(QStringLiteral("backsoob.dat"), Header(1, 0, 0));
    Write(QStringLiteral("bs0.dat"), GetParam().contents);
    auto backlog = Open();
    EXPECT_EQ(Take(*backlog), QStringLiteral("a"));
    EXPECT_EQ(Read(QStringLiteral("bs0.dat")), QByteArray());
}

// The junk before Record("a") is text, a stray end marker, or a start marker whose length runs
// past the end of the file. In each case the reader finds the start marker of "a" after it.
INSTANTIATE_TEST_SUITE_P(Cases, ResyncTest,
                         testing::Values(ResyncCase{"garbageBefore", "xyz" + Record("a")},
                                         ResyncCase{"endMarkerBefore",
                                                    QByteArray("\xFE\xFF", 2) + Record("a")},
                                         ResyncCase{"lengthRunsPastTheEnd",
                                                    QByteArray("\xFF\xFF\x40\x00\x00\x00", 6) + Record("a")}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(BacklogTest, ABadEndMarkerReadsAsEmptyUntilDeleted) {
    Write(QStringLiteral("backsoob.dat"), Header(2, 0, 0));
    // The first record claims length 1 and holds "a", but XX stands where its end marker should
    // be.
    Write(QStringLiteral("bs0.dat"), QByteArray("\xFF\xFF\x01\x00\x00\x00"
                                                "aXX",
                                                9) +
                                         Record("b"));
    auto backlog = Open();
    QString message = QStringLiteral("stale");
    // GetSoob returns false and clears the message instead of keeping "stale", although the count
    // is 2. DeleteSoob still removes the bad record, so "b" comes next.
    EXPECT_FALSE(backlog->GetSoob(message));
    EXPECT_TRUE(message.isEmpty());
    backlog->DeleteSoob();
    EXPECT_EQ(Take(*backlog), QStringLiteral("b"));
}

// ReadAll lists, without removing anything, what one DeleteSoob after another removes: across files,
// past garbage, and a record with a bad end marker as an empty message.
TEST_F(BacklogTest, ReadAllListsWhatDeleteRemovesInOrder) {
    // bs0.dat holds junk, "a", a record with a bad end marker, and "c". bs1.dat does not exist.
    // bs2.dat holds "d", a stray end marker, and "e".
    Write(QStringLiteral("backsoob.dat"), Header(5, 0, 2));
    Write(QStringLiteral("bs0.dat"), "xyz" + Record("a") +
                                         QByteArray("\xFF\xFF\x01\x00\x00\x00"
                                                    "bXX",
                                                    9) +
                                         Record("c"));
    Write(QStringLiteral("bs2.dat"), Record("d") + QByteArray("\xFE\xFF", 2) + Record("e"));
    auto backlog = Open();
    const QStringList all = backlog->ReadAll();
    EXPECT_EQ(all, QStringList({"a", "", "c", "d", "e"}));
    EXPECT_EQ(backlog->Count(), 5) << "reading removes nothing";
    QStringList taken;
    // Count reaches 0 only after five deletions, so the drained list must equal ReadAll's, with
    // the bad record as an empty message.
    while (backlog->Count() > 0) {
        QString message;
        backlog->GetSoob(message);
        backlog->DeleteSoob();
        taken << message;
    }
    EXPECT_EQ(taken, all);
    EXPECT_TRUE(backlog->ReadAll().isEmpty());
}

TEST_F(BacklogTest, PutSaysWhetherItStored) {
    auto backlog = Open();
    EXPECT_TRUE(backlog->PutSoob(QStringLiteral("kept")));
    QFile::remove(QStringLiteral("dd8/backsoob.dat"));
    // With the header removed, PutSoob returns false and the count stays at the one stored
    // message.
    EXPECT_FALSE(backlog->PutSoob(QStringLiteral("lost")));
    EXPECT_EQ(backlog->Count(), 1);
}

// The header claims three messages, but bs0.dat holds one. After it is taken the count is 2. The
// GetSoob that finds nothing then resets the count and the header to zero, so new messages work
// again.
TEST_F(BacklogTest, AnOvercountedBacklogResetsWhenItsFilesRunDry) {
    Write(QStringLiteral("backsoob.dat"), Header(3, 0, 0));
    Write(QStringLiteral("bs0.dat"), Record("only"));
    auto backlog = Open();
    EXPECT_EQ(Take(*backlog), QStringLiteral("only"));
    EXPECT_EQ(backlog->Count(), 2);
    QString message;
    EXPECT_FALSE(backlog->GetSoob(message));
    EXPECT_EQ(backlog->Count(), 0);
    EXPECT_EQ(Read(QStringLiteral("backsoob.dat")), Header(0, 0, 0));
    backlog->PutSoob(QStringLiteral("next"));
    EXPECT_EQ(Take(*backlog), QStringLiteral("next"));
}

TEST_F(BacklogTest, DeleteAllRemovesEveryDataFile) {
    // The header does not list bs7.dat, a leftover. The first record is 1,000,009 bytes, which
    // pushes "b" into bs1.dat, and DeleteAll must still leave only a zeroed header.
    Write(QStringLiteral("bs7.dat"), Record("leftover"));
    auto backlog = Open();
    backlog->PutSoob(QString(1'000'001, u'a'));
    backlog->PutSoob(QStringLiteral("b"));
    backlog->DeleteAll();
    EXPECT_EQ(backlog->Count(), 0);
    EXPECT_EQ(Read(QStringLiteral("backsoob.dat")), Header(0, 0, 0));
    EXPECT_EQ(QDir(QStringLiteral("dd8")).entryList(QDir::Files), QStringList({"backsoob.dat"}));
}

TEST_F(BacklogTest, DeleteSoobMoreStopsAtTheEnd) {
    auto backlog = Open();
    for (const char* text : {"1", "2", "3"}) {
        backlog->PutSoob(QString::fromLatin1(text));
    }
    // Removing 2 of the 3 messages leaves "3"; asking for 5 more on the empty backlog keeps the
    // count at 0.
    backlog->DeleteSoobMore(2);
    EXPECT_EQ(Take(*backlog), QStringLiteral("3"));
    backlog->DeleteSoobMore(5);
    EXPECT_EQ(backlog->Count(), 0);
}

// Without NameBack set, Init and PutSoob create nothing in the current directory, and GetSoob
// finds nothing.
TEST_F(BacklogTest, WithoutAFolderNameNothingHappens) {
    CommandBacklog backlog;
    backlog.Init();
    backlog.PutSoob(QStringLiteral("x"));
    QString message;
    EXPECT_FALSE(backlog.GetSoob(message));
    EXPECT_EQ(backlog.Count(), 0);
    EXPECT_TRUE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
