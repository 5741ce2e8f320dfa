/*
 * Tests the file log writer against a fixed clock inside a temporary working folder. Lines put
 * into its Buffer are stamped and written to a per-day file under logs/ by each Pass. Pass is
 * either called directly or run by the writer's own thread between Start and Stop or destruction.
 * The fixture swaps the clock for one that returns its now field, so a test moves time by
 * assigning now. Each test covers one rule: the day switch, switching the log off, removing old
 * day files, holding lines while the file cannot be opened, and the final write at shutdown.
 */
#include "infra/log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "infra/ticks.h"

namespace {

class TLogTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        previous = QDir::currentPath();
        // The writer creates logs/ relative to the current folder, so switching into the temporary
        // folder first keeps every file the tests make inside it.
        QDir::setCurrent(temp.path());
        // The source lambda reads now through this, so later assignments to now move the writer's
        // clock without touching the writer.
        SetDateTimeSource([this] { return now; });
        log = std::make_unique<LogWriter>();
        log->name = QStringLiteral("udpc");
        log->Log = true;
    }
    void TearDown() override {
        // The writer goes before the clock source is cleared and the folder restored, because
        // destroying it can still write stamped lines, as the last test shows.
        log.reset();
        SetDateTimeSource({});
        QDir::setCurrent(previous);
    }

    static QByteArray Read(const QString& path) {
        QFile file(path);
        // A missing file reads as a marker text, so a failed comparison shows that instead of an
        // empty value.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static void Touch(const QString& name) {
        // Makes an empty file in logs/, which the writer's constructor has already created; the
        // file closes when the function returns.
        QFile file(QStringLiteral("logs/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Only plain files, sorted by name, so a folder in logs/ never shows up and lists compare in a
    // fixed order.
    static QStringList LogFiles() { return QDir(QStringLiteral("logs")).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir temp;
    QString previous;
    QDateTime now{QDate(2021, 4, 8), QTime(13, 5, 9)};
    std::unique_ptr<LogWriter> log;
};

TEST_F(TLogTest, WritesStampedLinesIntoTodaysFile) {
    EXPECT_TRUE(QDir(QStringLiteral("logs")).exists()) << "created with the log";
    log->Buffer.PutSoob(QStringLiteral("first"));
    log->Buffer.PutSoob(QString::fromUtf8("второй ✓"));
    log->Pass();
    // Lines already written keep their stamp; only the line put after the clock moves gets the
    // later time.
    now = now.addSecs(2);
    log->Buffer.PutSoob(QStringLiteral("third"));
    log->Pass();
    // Each line is the clock's time at the pass, a dash and the text, ended by CR LF, in the file
    // named after the writer's name and the clock's day. The non-ASCII text is not written as
    // UTF-8: each letter comes out as one byte and the check mark as '?'.
    EXPECT_EQ(Read(QStringLiteral("logs/udpc_20210408.log")),
              QByteArray("13:05:09 - first\r\n"
                         "13:05:09 - \xE2\xF2\xEE\xF0\xEE\xE9 ?\r\n"
                         "13:05:11 - third\r\n"));
    EXPECT_FALSE(log->Buffer.IsSoob());
}

TEST_F(TLogTest, FollowsTheDateAcrossMidnight) {
    now = QDateTime(QDate(2021, 4, 8), QTime(23, 59, 59));
    log->Buffer.PutSoob(QStringLiteral("late"));
    log->Pass();
    now = QDateTime(QDate(2021, 4, 9), QTime(0, 0, 1));
    log->Buffer.PutSoob(QStringLiteral("early"));
    log->Pass();
    // The file is chosen by the clock's day at each pass, so the line written after midnight
    // starts the next day's file and the earlier file keeps only its own line.
    EXPECT_EQ(Read(QStringLiteral("logs/udpc_20210408.log")), QByteArray("23:59:59 - late\r\n"));
    EXPECT_EQ(Read(QStringLiteral("logs/udpc_20210409.log")), QByteArray("00:00:01 - early\r\n"));
}

TEST_F(TLogTest, SwitchedOffDiscardsLinesWithoutAFile) {
    log->Log = false;
    log->Buffer.PutSoob(QStringLiteral("gone"));
    log->Pass();
    // With Log off a pass still empties the Buffer, but no file is created.
    EXPECT_FALSE(log->Buffer.IsSoob());
    EXPECT_TRUE(LogFiles().isEmpty());
}

TEST_F(TLogTest, DeletesOnlyItsOwnFilesOlderThanLogDays) {
    // Day files of this writer's name from four days old up to today, same-prefix names with no
    // readable day, and names that differ from the prefix by one character.
    for (const char* name :
         {"udpc_20210404.log", "udpc_20210405.log", "udpc_20210406.log", "udpc_20210407.log",
          "udpc_20210408.log", "udpc_noday.log", "udpc_20211332.log", "udpc_2019.log", "other_20200101.log",
          "xudpc_20200101.log", "udpc-20200101.log"}) {
        Touch(QString::fromLatin1(name));
    }
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("logs/udpc_20200101")));
    log->Pass();
    // With the default LogDay the files four and three days old go, and those two days old or
    // newer stay. The same-prefix files whose day cannot be read go as well, while names with
    // another prefix or separator stay.
    EXPECT_EQ(LogFiles(), QStringList({"other_20200101.log", "udpc-20200101.log", "udpc_20210406.log",
                                       "udpc_20210407.log", "udpc_20210408.log", "xudpc_20200101.log"}));
    EXPECT_TRUE(QDir(QStringLiteral("logs/udpc_20200101")).exists()) << "a folder is never removed";

    Touch(QStringLiteral("udpc_20210401.log"));
    log->Pass();
    // The clean-up already ran on this day, so a file touched afterwards survives a second pass
    // until the day changes.
    EXPECT_TRUE(QFile::exists(QStringLiteral("logs/udpc_20210401.log"))) << "one run a day";

    now = now.addDays(1);
    log->Pass();
    // One day later the file now three days old goes, along with the one touched after the first
    // clean-up.
    EXPECT_EQ(LogFiles(), QStringList({"other_20200101.log", "udpc-20200101.log", "udpc_20210407.log",
                                       "udpc_20210408.log", "xudpc_20200101.log"}));
}

TEST_F(TLogTest, LogDayZeroKeepsEverything) {
    // LogDay zero switches the removal of old files off.
    log->LogDay = 0;
    Touch(QStringLiteral("udpc_20200101.log"));
    log->Pass();
    EXPECT_TRUE(QFile::exists(QStringLiteral("logs/udpc_20200101.log")));
}

TEST_F(TLogTest, LinesWaitWhileTheFileCannotBeOpenedUpToTheQueueLimit) {
    // A folder in the file's place makes every open fail.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("logs/udpc_20210408.log")));
    log->Buffer.PutSoob(QStringLiteral("kept"));
    log->Pass();
    // Two passes that fail to open the file leave the line queued.
    log->Pass();
    EXPECT_EQ(log->Buffer.CountSoob(), 1) << "neither written nor thrown away";
    // The one line already queued plus 4999 more fill the Buffer, which holds 5000 lines; the next
    // put is refused rather than written over an older line.
    for (int k = 1; k < 5000; ++k) {
        ASSERT_TRUE(log->Buffer.PutSoob(QStringLiteral("more")));
    }
    EXPECT_FALSE(log->Buffer.PutSoob(QStringLiteral("refused")));

    ASSERT_TRUE(QDir().rmdir(QStringLiteral("logs/udpc_20210408.log")));
    // Once the folder is gone, one pass writes everything waiting, oldest first.
    log->Pass();
    EXPECT_FALSE(log->Buffer.IsSoob());
    EXPECT_TRUE(Read(QStringLiteral("logs/udpc_20210408.log")).startsWith("13:05:09 - kept\r\n"));
}

TEST_F(TLogTest, TheWriterThreadWritesAndStops) {
    log->Start();
    log->Buffer.PutSoob(QStringLiteral("threaded"));
    const QString path = QStringLiteral("logs/udpc_20210408.log");
    // Polls for up to about two seconds in 5 ms sleeps, since the writer thread writes on its own
    // schedule.
    for (int k = 0; k < 400 && Read(path) != QByteArray("13:05:09 - threaded\r\n"); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    log->Stop();
    EXPECT_EQ(Read(path), QByteArray("13:05:09 - threaded\r\n"));
}

TEST_F(TLogTest, StoppingWritesWhatWasQueuedSinceTheLastPass) {
    log->Start();
    log->Buffer.PutSoob(QStringLiteral("first"));
    const QString path = QStringLiteral("logs/udpc_20210408.log");
    // Waits until the thread has written the first line, so the second is put between passes.
    for (int k = 0; k < 2000 && Read(path) != QByteArray("13:05:09 - first\r\n"); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The writer has made a pass and now pauses: the next line is queued just before the end.
    log->Buffer.PutSoob(QStringLiteral("last"));
    // Destroying the writer stops its thread and still writes the line queued since its last pass.
    log.reset();
    EXPECT_EQ(Read(path), QByteArray("13:05:09 - first\r\n13:05:09 - last\r\n"));
}

}  // namespace
