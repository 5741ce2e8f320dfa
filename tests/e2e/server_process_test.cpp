// The built server as a process on 127.0.0.1, driven by the system's own session client: login and
// load of the six tables, a cached second load that carries no data, an edit on one client reaching
// another, a photo round trip, a refused password, and a load through lost, doubled and reordered
// datagrams.
#include <QFile>
#include <QSet>
#include <chrono>
#include <thread>

#include "harness.h"
#include "infra/json_text.h"
#include "server/schema.h"
#include "server_test_client.h"
#include "tables/column.h"
#include "tables/replica_table.h"
#include "tests/server/wire_client.h"

namespace {

// The demo's administrator name, which is also the default password that client() logs in with.
const QString kAdmin = QStringLiteral("admin");

class ServerProcessTest : public E2eTest {
  protected:
    std::unique_ptr<ServerProcess> startServer(const QStringList& extra = {}) {
        // "--demo" always comes first, followed by any extra options.
        return StartServer(QStringList{QStringLiteral("--demo")} + extra);
    }
    // A client logged in as the demo's administrator; every client of a test shares one cache folder.
    std::unique_ptr<ServerTestClient> client(const QString& password = kAdmin) {
        return std::make_unique<ServerTestClient>(Path(QStringLiteral("client")), QStringLiteral("127.0.0.1"),
                                                  port_, kAdmin, password);
    }
};

TEST_F(ServerProcessTest, LoadsSixTablesThenOnlyDigestsFromTheCache) {
    auto server = startServer();
    ASSERT_TRUE(server);
    int64_t coldBytes = 0;
    {
        auto a = client();
        ASSERT_TRUE(a->Loaded()) << server->Log().toStdString();
        for (const QString& name : kSixTables) {
            EXPECT_GT(a->Count(qPrintable(name)), 0) << name.toStdString();
        }
        EXPECT_EQ(a->Text("gps", "name", 1).isEmpty(), false);
        coldBytes = a->c->SizePLoad;
    }
    auto b = client();
    ASSERT_TRUE(b->Loaded());
    // Nothing changed: every file holds the header and the column list only.
    int64_t structureOnly = 0;
    for (const TableDef& t : ServerTables()) {
        // Each table adds 21 bytes plus 37 per column. A table with 10 columns, for example, adds
        // 21 + 370 = 391.
        structureOnly += 21 + 37 * int64_t(t.columns.size());
    }
    EXPECT_EQ(b->c->SizePLoad, structureOnly);
    // The cold load must have carried more than structure, which shows that the cached load
    // skipped the data.
    EXPECT_GT(coldBytes, structureOnly);
    EXPECT_EQ(b->Count("gpeople"), 10);
}

TEST_F(ServerProcessTest, WrongPasswordIsRefused) {
    auto server = startServer();
    ASSERT_TRUE(server);
    auto a = client(QStringLiteral("nope"));
    // Allows up to ten seconds for the refusal to arrive, then checks that the client did not
    // connect.
    EXPECT_TRUE(WaitFor([&] { return a->c->accessDenied.load(); }, 10));
    EXPECT_FALSE(a->c->Connected);
}

TEST_F(ServerProcessTest, EditsReachEveryClientAndAreConfirmed) {
    auto server = startServer();
    ASSERT_TRUE(server);
    auto a = client();
    ASSERT_TRUE(a->Loaded());
    auto b = client();
    ASSERT_TRUE(b->Loaded());

    ReplicaTable* gps = a->Table("gps");
    {
        // The guard is held for the whole edit and post and is released at the end of the block.
        auto guard = gps->Guard();
        gps->SetRecordIndex(2);
        gps->Edit();
        gps->GetFieldNumberCurrent(9)->SetAsString(QStringLiteral("Экипаж \"Север\" / 7"));
        gps->Post();
    }
    EXPECT_TRUE(
        WaitFor([&] { return b->Text("gps", "name", 2) == QStringLiteral("Экипаж \"Север\" / 7"); }, 10));
    // The confirmation must name the edited table and record 2, not just any acknowledgement.
    EXPECT_TRUE(
        a->Notice(QStringLiteral("\"$c$\":\"netyesadddatadatabase\",\"nametable\":\"gps\",\"n_abs\":2"), 10));

    ReplicaTable* people = a->Table("gpeople");
    {
        auto guard = people->Guard();
        // With the ten demo gpeople records counted above, the new record is expected to get
        // identifier 11.
        people->Add();
        people->GetField(QStringLiteral("fio"), 0)->SetAsString(QStringLiteral("Орлова Анна Сергеевна"));
        people->GetField(QStringLiteral("tel"), 0)->SetAsString(QStringLiteral("+79120000000"));
        people->Post();
    }
    ASSERT_TRUE(a->Notice(QStringLiteral("\"nametable\":\"gpeople\",\"n_abs\":11"), 10));
    EXPECT_TRUE(WaitFor(
        [&] { return b->Text("gpeople", "fio", 11) == QStringLiteral("Орлова Анна Сергеевна"); }, 10));
    EXPECT_EQ(a->Text("gpeople", "fio", 11), QStringLiteral("Орлова Анна Сергеевна"));

    ReplicaTable* members = a->Table("gpsug");
    int32_t visibleBefore = 0;
    {
        auto guard = members->Guard();
        // The visible count is taken under the same guard as the deletion, so the other client is
        // expected to show exactly one record fewer.
        visibleBefore = members->CountRecordFilter;
        members->SetRecordIndex(1);
        members->DeleteRecordCurrent();
    }
    EXPECT_TRUE(WaitFor([&] { return b->Count("gpsug") == visibleBefore - 1; }, 10));
}

TEST_F(ServerProcessTest, PhotoUploadedAndFetchedBackIsIdentical) {
    auto server = startServer();
    ASSERT_TRUE(server);
    auto a = client();
    ASSERT_TRUE(a->Loaded());
    QByteArray photo;
    for (int i = 0; i < 70000; ++i) {
        // The pattern gives a 70000-byte file whose content varies with position. For example, i =
        // 13 gives 91 + 1 = 92.
        photo.append(char(i * 7 + i / 13));
    }
    QFile f(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(photo);
    f.close();
    // The C++ literal holds doubled backslashes, which is a JSON-escaped backslash: inside the
    // JSON command, the server path reads photo\mobile\A1.jpg.
    const QString serverPath = QStringLiteral("photo\\\\mobile\\\\A1.jpg");
    // The upload goes through the file queue, while the fetch below goes through the ordinary
    // command queue.
    a->c->outgoingFiles.PutSoob(QStringLiteral("{\"$c$\":\"putfile\",\"nameinserv\":\"") + serverPath +
                                QStringLiteral("\",\"name\":\"photo.jpg\"}"));
    ASSERT_TRUE(a->Notice(QStringLiteral("sendfileok"), 15));
    a->c->outgoing.PutSoob(QStringLiteral("{\"$c$\":\"getfile\",\"nameinserv\":\"") + serverPath +
                           QStringLiteral("\",\"name\":\"back.jpg\"}"));
    ASSERT_TRUE(a->Notice(QStringLiteral("\"getfileok\",\"name\":\"back.jpg\""), 15));
    // The client writes a fetched file under temp in the test's current folder.
    QFile back(QStringLiteral("temp/back.jpg"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), photo);

    // A path that leaves the files folder is refused.
    a->c->outgoing.PutSoob(
        QStringLiteral("{\"$c$\":\"getfile\",\"nameinserv\":\"..\\\\server.db\",\"name\":\"x.db\"}"));
    EXPECT_TRUE(a->Notice(QStringLiteral("sendfilenotfind"), 10));
}

TEST_F(ServerProcessTest, LoadsThroughLostDoubledAndReorderedDatagrams) {
    // Moderate loss keeps the test short: a lost registration costs the client a 4-second retry.
    auto server = startServer({QStringLiteral("--loss"), QStringLiteral("0.05"), QStringLiteral("--dup"),
                               QStringLiteral("0.1"), QStringLiteral("--reorder"), QStringLiteral("0.1"),
                               QStringLiteral("--delay-ms"), QStringLiteral("1"), QStringLiteral("--seed"),
                               QStringLiteral("5")});
    ASSERT_TRUE(server);
    auto a = client();
    // Sixty seconds instead of the default, to allow for retries caused by lost datagrams.
    ASSERT_TRUE(a->Loaded(60)) << server->Log().toStdString();
    for (const QString& name : kSixTables) {
        EXPECT_GT(a->Count(qPrintable(name)), 0) << name.toStdString();
    }
}

TEST_F(ServerProcessTest, FiftyClientsAtOnceAndStrangersHearNothing) {
    auto server = startServer();
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<WireClient>> clients;
    for (int i = 0; i < 50; ++i) {
        // Each client registers with its own id, c0 to c49.
        clients.push_back(std::make_unique<WireClient>(port_));
        clients.back()->send(
            QStringLiteral("{\"$c$\":\"reg\",\"id\":\"c%1\",\"username\":\"admin\","
                           "\"password\":\"admin\",\"keepalive\":1,\"zip\":0,\"ver\":\"1.0.0.0\"}")
                .arg(i));
    }
    // Every check polls all fifty clients and holds only when each one has received `part`, within
    // ten seconds.
    auto all = [&](const QString& part) {
        return WaitFor(
            [&] {
                for (auto& c : clients) {
                    c->poll();
                    if (!c->has(part)) {
                        return false;
                    }
                }
                return true;
            },
            10);
    };
    ASSERT_TRUE(all(QStringLiteral("\"$c$\":\"regok\"")));
    QSet<QString> tids;
    for (auto& c : clients) {
        // The first text of each client is its registration answer. Fifty distinct tid values mean
        // fifty separate sessions, and useTagOf makes each client's next datagram speak in its own
        // session.
        tids.insert(GetJSONValue(c->texts.first(), QStringLiteral("tid")));
        c->useTagOf(c->texts.first());
        c->send(QStringLiteral("{\"$c$\":\"testex\"}"));
    }
    EXPECT_EQ(tids.size(), 50);
    EXPECT_TRUE(all(QStringLiteral("{\"$c$\":\"testex\"}")));

    // A client the server does not know gets neither an acknowledgement nor an answer.
    WireClient stranger(port_);
    // The stranger sends from its own socket but copies client 0's tag, so it is the unknown
    // sender, not the tag, that must get nothing.
    stranger.tag = clients[0]->tag;
    stranger.number = 5;
    stranger.send(QStringLiteral("{\"$c$\":\"testex\"}"));
    // Three hundred milliseconds give any acknowledgement or answer time to arrive before the
    // counts are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stranger.poll();
    EXPECT_EQ(stranger.acks, 0);
    EXPECT_TRUE(stranger.texts.isEmpty());
}

// A registration is answered once and never acknowledged; a copy of it gets nothing.
TEST_F(ServerProcessTest, ACopyOfARegistrationMakesNoSecondSession) {
    auto server = startServer();
    ASSERT_TRUE(server);
    WireClient c(port_);
    const QString reg = QStringLiteral(
        "{\"$c$\":\"reg\",\"id\":\"dup\",\"username\":\"admin\",\"password\":\"admin\",\"keepalive\":1,"
        "\"zip\":0,"
        "\"ver\":\"1.0.0.0\"}");
    c.send(reg);
    // Setting number back to 0 makes the second send a copy of the first registration.
    c.number = 0;
    c.send(reg);
    ASSERT_TRUE(WaitFor(
        [&] {
            c.poll();
            return c.has(QStringLiteral("regok"));
        },
        10));
    // This pause lets a possible second answer arrive before the texts are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.poll();
    EXPECT_EQ(c.acks, 0);
    ASSERT_EQ(c.texts.size(), 1);
    const QString first = GetJSONValue(c.texts[0], QStringLiteral("tid"));

    // Once the client has spoken in its session, a new registration starts a new session.
    c.useTagOf(c.texts[0]);
    c.send(QStringLiteral("{\"$c$\":\"testex\"}"));
    ASSERT_TRUE(WaitFor(
        [&] {
            c.poll();
            return c.has(QStringLiteral("testex"));
        },
        10));
    // Clearing tag, number and seen makes the client look new. texts is kept, so the new answer is
    // the third text, after regok and testex.
    c.tag = {};
    c.number = 0;
    c.seen.clear();
    c.send(reg);
    ASSERT_TRUE(WaitFor(
        [&] {
            c.poll();
            return c.texts.size() == 3;
        },
        10));
    EXPECT_NE(GetJSONValue(c.texts[2], QStringLiteral("tid")), first);
}

}  // namespace
