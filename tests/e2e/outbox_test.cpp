// The operator's commands through the command-line client against the real server: a command
// handed over is on disk until the server answered it, whatever becomes of the program, and every
// answer reaches the command it names and no other.
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QSet>

#include "harness.h"
#include "infra/backlog.h"
#include "udp_relay.h"

namespace {

class OutboxTest : public E2eTest {
  protected:
    // The names of the server's vehicles, by identifier, as a fresh client sees them.
    QMap<int, QString> Vehicles() {
        CliProcess reader(Path("reader"), port_);
        const CliResult dump = reader.Run({"dump", "gps"});
        EXPECT_EQ(dump.exitCode, 0) << dump.errors.toStdString();
        QMap<int, QString> names;
        for (const QString& line : dump.lines.mid(6)) {
            const QJsonObject record = ParseLine(line);
            names.insert(record.value("n_abs").toInt(), record.value("name").toString());
        }
        return names;
    }
};

TEST_F(OutboxTest, ACommandHandedOverBeforeAKillIsDeliveredAtTheNextRun) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    UdpRelay relay(port_);
    ASSERT_TRUE(relay.Ok());
    // The addition never gets through in the first run: the link is cut as it goes out.
    relay.SetWatcher([](const QString& piece) { return !piece.contains("netadddatadatabase"); });
    CliProcess first(Path("client"), relay.Port());
    ASSERT_TRUE(first.Start({"add", "gps", "name=Пережившая kill"}));
    ASSERT_TRUE(WaitFor([&] { return relay.CountPieces("netadddatadatabase") > 0; }, 20));
    first.Kill();
    EXPECT_FALSE(Vehicles().values().contains("Пережившая kill"));

    // The next run in the same folder sends it after login, before it ends.
    CliProcess second(Path("client"), port_);
    const CliResult next = second.Run({"load"});
    EXPECT_EQ(next.exitCode, 0) << next.errors.toStdString();
    EXPECT_FALSE(next.errors.contains("wait")) << next.errors.toStdString();
    EXPECT_EQ(Vehicles().values().count("Пережившая kill"), 1);
}

TEST_F(OutboxTest, ARefusedAdditionExitsWithTheServersReason) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    CliProcess cli(Path("client"), port_);
    ASSERT_EQ(cli.Run({"load"}).exitCode, 0);
    // Another writer holds the database: the server cannot store the addition and refuses it.
    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(Path("server/server.db").toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const CliResult refused = cli.Run({"add", "gps", "name=Не сохранится"}, 60000, 30);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(refused.exitCode, 7) << refused.errors.toStdString() << refused.lines.join('\n').toStdString();
    EXPECT_TRUE(refused.errors.contains("the server refused the new gps record"))
        << refused.errors.toStdString();
    // Answered, it is kept no longer: the next run sends nothing again.
    const CliResult next = cli.Run({"load"});
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_FALSE(Vehicles().values().contains("Не сохранится"));
}

// A command kept from an earlier run goes out at the start of an import and is refused in the middle
// of it: every line still gets its own answer.
TEST_F(OutboxTest, AnImportWithAStrayAnswerInTheMiddleKeepsEveryLinesResult) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    const QString folder = Path("importer");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);
    {
        CommandBacklog kept;
        kept.NameBack = QStringLiteral("dd8");
        kept.Init();
        ASSERT_TRUE(kept.PutSoob(R"({"$c$":"database","command":"netadddatadatabase","nametable":"gps",)"
                                 R"("fields":{"colour":"red"}})"));
    }
    QDir::setCurrent(previous);
    constexpr int kLines = 200;
    QFile csv(Path("lines.csv"));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("Наименование\n");
    for (int i = 1; i <= kLines; ++i) {
        csv.write(QStringLiteral("Строка %1\n").arg(i).toUtf8());
    }
    csv.close();

    CliProcess importer(folder, port_);
    const CliResult result = importer.Run({"import", "gps", Path("lines.csv")}, 60000, 20);
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString() << result.lines.join('\n').toStdString();
    const QMap<int, QString> names = Vehicles();
    QSet<int> records;
    int confirmed = 0;
    for (const QString& line : result.lines) {
        const QJsonObject o = ParseLine(line);
        if (!o.contains("line")) {
            continue;
        }
        ASSERT_EQ(o.value("state").toString(), "confirmed") << line.toStdString();
        const int n_abs = o.value("n_abs").toInt();
        // Line 2 of the file is the first vehicle, and so on: each line names its own record.
        EXPECT_EQ(names.value(n_abs), QStringLiteral("Строка %1").arg(o.value("line").toInt() - 1))
            << line.toStdString();
        records.insert(n_abs);
        ++confirmed;
    }
    EXPECT_EQ(confirmed, kLines);
    EXPECT_EQ(records.size(), kLines);
}

}  // namespace
