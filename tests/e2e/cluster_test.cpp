// Several servers on one PostgreSQL database: a real PostgreSQL started by the fixture, two server
// processes on 127.0.0.1 and 127.0.0.2, and the system's own session client in this process. A change
// through one server reaches the clients of the other; additions at once never collide and
// concurrent edits of one record end equal; a command sent again is applied once; a client fails over with a
// command queued while its server was gone; a database outage refuses changes and heals by itself; a write
// lock held elsewhere is answered, not waited on; a restarted server's clients see what changed meanwhile.
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "harness.h"
#include "infra/json_text.h"
#include "postgres_cluster.h"
#include "server/postgres_database.h"
#include "server_test_client.h"
#include "tables/replica_table.h"

namespace {

class ClusterTest : public E2eTest {
  protected:
    void SetUp() override {
        E2eTest::SetUp();
        ASSERT_TRUE(pg_.Start()) << pg_.Error().toStdString();
        uri_ = pg_.CreateDatabase(QStringLiteral("mobcfg"));
        ASSERT_FALSE(uri_.isEmpty()) << pg_.Error().toStdString();
    }

    // Server 1 or 2, on 127.0.0.1 or 127.0.0.2 and the same port, in a folder of its own.
    std::unique_ptr<ServerProcess> Server(int n) {
        auto s = std::make_unique<ServerProcess>(Path(QStringLiteral("server%1").arg(n)), port_,
                                                 QStringList{"--bind", Address(n), "--db", uri_, "--demo"});
        EXPECT_TRUE(s->Start()) << s->Log().toStdString();
        return s;
    }
    static QString Address(int n) { return QStringLiteral("127.0.0.%1").arg(n); }
    std::unique_ptr<ServerTestClient> ClientOf(const QString& name, const QString& hosts) {
        auto c = std::make_unique<ServerTestClient>(Path(name), hosts, port_);
        EXPECT_TRUE(c->Loaded()) << name.toStdString();
        return c;
    }
    // Reads the last command the client handed to its session, as kept there (with its mark).
    static std::function<QString()> LastHandedOver(ServerTestClient& client) {
        struct Last {
            std::mutex lock;
            QString command;
        };
        auto last = std::make_shared<Last>();
        client.c->SetOnCommandQueued([last](ReplicaTable*, const QString& command, bool) {
            const std::lock_guard guard(last->lock);
            last->command = command;
        });
        return [last] {
            const std::lock_guard guard(last->lock);
            return last->command;
        };
    }

    PostgresCluster pg_;
    QString uri_;
};

TEST_F(ClusterTest, ChangesReachTheClientsOfEveryServerInOneOrder) {
    auto one = Server(1);
    auto two = Server(2);
    auto a = ClientOf("a", Address(1));
    auto b = ClientOf("b", Address(2));

    a->Edit("gps", 2, "name", QStringLiteral("Через первый сервер"));
    EXPECT_TRUE(
        WaitFor([&] { return b->Text("gps", "name", 2) == QStringLiteral("Через первый сервер"); }, 10));

    // Two additions at once, one through each server: two records, numbered by the database.
    a->Add("gpeople", "fio", QStringLiteral("Орлова Анна"));
    b->Add("gpeople", "fio", QStringLiteral("Зуева Вера"));
    ASSERT_TRUE(a->Notice(QStringLiteral("\"nametable\":\"gpeople\""), 10));
    ASSERT_TRUE(b->Notice(QStringLiteral("\"nametable\":\"gpeople\""), 10));
    for (ServerTestClient* c : {a.get(), b.get()}) {
        EXPECT_TRUE(WaitFor(
            [&] {
                return c->Text("gpeople", "fio", 11) != QStringLiteral("<missing>") &&
                       c->Text("gpeople", "fio", 12) != QStringLiteral("<missing>");
            },
            10));
    }
    EXPECT_NE(a->Text("gpeople", "fio", 11), a->Text("gpeople", "fio", 12));

    // Two edits of one record at once: every client ends with the same record, and its change
    // counter went up by two.
    const int before = a->Text("gps", "ver", 3).toInt();
    a->Edit("gps", 3, "name", QStringLiteral("Правка А"));
    b->Edit("gps", 3, "name", QStringLiteral("Правка Б"));
    EXPECT_TRUE(WaitFor(
        [&] {
            return a->Text("gps", "ver", 3).toInt() == before + 2 &&
                   b->Text("gps", "ver", 3).toInt() == before + 2;
        },
        10));
    EXPECT_EQ(a->Text("gps", "name", 3), b->Text("gps", "name", 3));
    for (const char* table : {"gps", "gpeople"}) {
        auto guardA = a->Table(table)->Guard();
        auto guardB = b->Table(table)->Guard();
        EXPECT_EQ(a->Table(table)->CountRecordFilter, b->Table(table)->CountRecordFilter) << table;
    }
}

// An addition whose answer was lost comes again, with the mark it had, to the same server or another
// one on the same database (a replay after a drop): it is answered with the record stored the first
// time and never stored twice.
TEST_F(ClusterTest, AnAdditionSentAgainToAnyServerIsStoredOnce) {
    auto one = Server(1);
    auto two = Server(2);
    auto a = ClientOf("a", Address(1));
    auto b = ClientOf("b", Address(2));
    const auto handedOver = LastHandedOver(*a);
    const int32_t before = a->Count("gpeople");
    a->Add("gpeople", "fio", QStringLiteral("Дважды Анна"));
    ASSERT_TRUE(a->Notice(QStringLiteral("netyesadddatadatabase"), 10));
    const QString marked = handedOver();
    ASSERT_FALSE(GetJSONValue(marked, QStringLiteral("mark")).isEmpty()) << marked.toStdString();

    b->c->outgoing.PutSoob(marked);
    ASSERT_TRUE(b->Notice(QStringLiteral("netyesadddatadatabase"), 10)) << two->Log().toStdString();
    a->c->outgoing.PutSoob(marked);
    ASSERT_TRUE(WaitFor([&] { return a->Notice(QString(), 0) && a->Confirmed("gpeople").size() == 2; }, 10));
    const QString stored = a->Confirmed("gpeople").first();
    EXPECT_EQ(a->Confirmed("gpeople"), QStringList({stored, stored}));
    EXPECT_EQ(b->Confirmed("gpeople"), QStringList({stored}));
    EXPECT_TRUE(
        two->WaitForLog(QStringLiteral("record ") + stored + QStringLiteral(" was applied before"), 5));
    for (ServerTestClient* c : {a.get(), b.get()}) {
        EXPECT_TRUE(WaitFor([&] { return c->Count("gpeople") == before + 1; }, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(c->Count("gpeople"), before + 1);
    }
}

// An edit applied whose answer was lost comes again from the client's outbox after a newer edit of the
// same field was stored through the other server: it is answered from its mark and changes nothing.
TEST_F(ClusterTest, AnOlderEditSentAgainAfterANewerOneChangesNothing) {
    auto one = Server(1);
    auto two = Server(2);
    auto a = ClientOf("a", Address(1));
    auto b = ClientOf("b", Address(2));
    const auto handedOver = LastHandedOver(*a);
    a->Edit("gps", 4, "prim", QStringLiteral("старое"));
    ASSERT_TRUE(WaitFor([&] { return b->Text("gps", "prim", 4) == QStringLiteral("старое"); }, 10));
    const QString older = handedOver();
    ASSERT_FALSE(GetJSONValue(older, QStringLiteral("mark")).isEmpty()) << older.toStdString();
    b->Edit("gps", 4, "prim", QStringLiteral("новое"));
    ASSERT_TRUE(WaitFor([&] { return a->Text("gps", "prim", 4) == QStringLiteral("новое"); }, 10));
    const QString version = a->Text("gps", "ver", 4);

    a->c->outgoing.PutSoob(older);
    EXPECT_TRUE(one->WaitForLog(QStringLiteral("record 4 was applied before"), 10))
        << one->Log().toStdString();
    b->c->outgoing.PutSoob(older);
    EXPECT_TRUE(two->WaitForLog(QStringLiteral("record 4 was applied before"), 10))
        << two->Log().toStdString();
    for (ServerTestClient* c : {a.get(), b.get()}) {
        EXPECT_EQ(c->Text("gps", "prim", 4), QStringLiteral("новое"));
        EXPECT_EQ(c->Text("gps", "ver", 4), version);
    }
}

// The server a client works with stops (SIGTERM) or dies (SIGKILL); the operator saves a change while
// it is gone. The client moves to the other server, loads what did not change from its cache, and the
// change is applied there, once.
class FailoverTest : public ClusterTest, public testing::WithParamInterface<int> {};

TEST_P(FailoverTest, TheClientMovesOnWithTheCommandQueuedMeanwhile) {
    auto one = Server(1);
    auto two = Server(2);
    auto c = ClientOf("c", Address(1) + u',' + Address(2));
    const int before = c->Text("gps", "ver", 4).toInt();
    const int64_t coldBytes = c->c->SizePLoad;

    if (GetParam() == SIGKILL) {
        one->Kill();
    } else {
        EXPECT_EQ(one->Stop(), 0);
    }
    const QString value = QStringLiteral("Сохранено без сервера");
    c->Edit("gps", 4, "name", value);

    // Ten seconds without a sign of life, one registration at the lost address, then the other.
    ASSERT_TRUE(c->Notice(QStringLiteral("\"$c$\":\"disconnected\""), 30));
    ASSERT_TRUE(WaitFor([&] { return c->c->Connected && c->c->DatabaseLoad; }, 30))
        << two->Log().toStdString();
    EXPECT_TRUE(WaitFor([&] { return c->Text("gps", "name", 4) == value; }, 15)) << two->Log().toStdString();
    EXPECT_EQ(c->Text("gps", "ver", 4).toInt(), before + 1);
    EXPECT_LT(c->c->SizePLoad, coldBytes / 2);
    // The dead server never got the command, the other one applied it once.
    const QString sent =
        QStringLiteral("\"command\":\"neteditdatadatabase\",\"nametable\":\"gps\",\"n_abs\":4");
    EXPECT_EQ(one->Log().count(sent), 0);
    EXPECT_EQ(two->Log().count(sent), 1) << two->Log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(StopAndKill, FailoverTest, testing::Values(int(SIGTERM), int(SIGKILL)));

// The servers refuse changes while their database is away; the clients keep them, send them again
// and they are stored, each once, when it is back, without the sessions ending.
TEST_F(ClusterTest, ChangesRefusedInADatabaseOutageAreStoredOnceWhenItHeals) {
    auto one = Server(1);
    auto two = Server(2);
    auto a = ClientOf("a", Address(1));
    auto b = ClientOf("b", Address(2));
    const int before = a->Text("gps", "ver", 5).toInt();

    ASSERT_TRUE(pg_.Stop()) << pg_.Error().toStdString();
    a->Edit("gps", 5, "name", QStringLiteral("Сохранится позже"));
    a->Edit("gps", 6, "name", QStringLiteral("И это тоже"));
    EXPECT_TRUE(WaitFor([&] { return one->Log().count(QStringLiteral("edit refused")) >= 3; }, 15))
        << one->Log().toStdString();
    EXPECT_EQ(one->Log().count(QStringLiteral("database unavailable:")), 1) << one->Log().toStdString();
    EXPECT_FALSE(a->Notice(QStringLiteral("\"$c$\":\"neterrordatadatabase\""), 1));

    ASSERT_TRUE(pg_.Start()) << pg_.Error().toStdString();
    EXPECT_TRUE(WaitFor(
        [&] {
            return one->Log().contains(QStringLiteral("database connection restored")) &&
                   two->Log().contains(QStringLiteral("database connection restored"));
        },
        20));
    EXPECT_TRUE(a->c->Connected && b->c->Connected);
    EXPECT_TRUE(WaitFor(
        [&] {
            return b->Text("gps", "name", 5) == QStringLiteral("Сохранится позже") &&
                   b->Text("gps", "name", 6) == QStringLiteral("И это тоже");
        },
        30))
        << one->Log().toStdString();
    EXPECT_EQ(b->Text("gps", "ver", 5).toInt(), before + 1);
    EXPECT_EQ(a->c->outbox.Open(), 0);
}

// A session of the database's own holds the servers' write lock (an administrator's, or a server
// stopped in the middle of a change): each server answers a change that the database is busy
// instead of waiting on it; the clients send it again, and once the lock is free it is stored once
// and reaches the other server's clients, followed by a newer change of the same record.
TEST_F(ClusterTest, AWriteLockHeldElsewhereIsAnsweredNotWaitedOn) {
    auto one = Server(1);
    auto two = Server(2);
    auto a = ClientOf("a", Address(1));
    auto b = ClientOf("b", Address(2));
    const int32_t people = a->Count("gpeople");
    PostgresDatabase holder;
    ASSERT_TRUE(holder.open(uri_)) << holder.error().toStdString();
    const SqlParams key{SqlValue::Int(PostgresDatabase::kWriteLockKey)};
    ASSERT_TRUE(holder.run("SELECT pg_advisory_lock($1)", key)) << holder.error().toStdString();
    a->Edit("gps", 2, "name", QStringLiteral("Под замком"));
    b->Add("gpeople", "fio", QStringLiteral("Тоже под замком"));
    EXPECT_TRUE(one->WaitForLog(QStringLiteral("database busy"), 10)) << one->Log().toStdString();
    EXPECT_TRUE(two->WaitForLog(QStringLiteral("database busy"), 10)) << two->Log().toStdString();
    EXPECT_FALSE(one->Log().contains(QStringLiteral("database unavailable")));
    EXPECT_FALSE(a->Notice(QStringLiteral("database busy, try again"), 1));
    EXPECT_FALSE(b->Notice(QStringLiteral("database busy, try again"), 1));

    ASSERT_TRUE(holder.run("SELECT pg_advisory_unlock($1)", key)) << holder.error().toStdString();
    a->Edit("gps", 2, "name", QStringLiteral("Без замка"));
    EXPECT_TRUE(WaitFor([&] { return b->Text("gps", "name", 2) == QStringLiteral("Без замка"); }, 30));
    EXPECT_TRUE(WaitFor([&] { return a->Count("gpeople") == people + 1; }, 30));
    EXPECT_EQ(a->Text("gpeople", "fio", people + 1), QStringLiteral("Тоже под замком"));
}

TEST_F(ClusterTest, ARestartedServerServesWhatChangedMeanwhile) {
    auto one = Server(1);
    auto two = Server(2);
    auto a = ClientOf("a", Address(1));
    auto b = ClientOf("b", Address(2));
    EXPECT_EQ(two->Stop(), 0);

    a->Edit("gpeople", 2, "fio", QStringLiteral("Пока второй стоял"));
    ASSERT_TRUE(
        WaitFor([&] { return a->Text("gpeople", "fio", 2) == QStringLiteral("Пока второй стоял"); }, 10));

    ASSERT_TRUE(two->Start()) << two->Log().toStdString();
    // b notices the loss, logs in again and loads: the change is there.
    ASSERT_TRUE(b->Notice(QStringLiteral("\"$c$\":\"disconnected\""), 30));
    EXPECT_TRUE(WaitFor(
        [&] {
            return b->c->DatabaseLoad && b->Text("gpeople", "fio", 2) == QStringLiteral("Пока второй стоял");
        },
        40));
}

}  // namespace
