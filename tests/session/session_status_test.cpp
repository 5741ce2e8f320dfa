// The session at a glance, as the desktop tool's status line reads it while the client runs.
#include "session/session_status.h"

#include "client_fixture.h"
#include "infra/session_texts.h"

namespace {

class SessionStatusTest : public ClientFixture {};

TEST_F(SessionStatusTest, CountsTheOperatorsCommandsNotYetDelivered) {
    MakeClient(QStringLiteral("127.0.0.1"));
    AddTable(tables, QStringLiteral("gps"), QString(), QString(), false, false);
    SessionStatus status = StatusOf(*client, tables);
    EXPECT_FALSE(status.connected);
    EXPECT_FALSE(status.connecting);
    EXPECT_EQ(status.server, QStringLiteral("127.0.0.1:%1").arg(peer.Port()));
    EXPECT_EQ(status.tablesTotal, 1);
    EXPECT_EQ(status.waitingCommands, 0);

    const QString edit =
        R"({"$c$":"database","command":"neteditdatadatabase","nametable":"gps","n_abs":5,"fields":{}})";
    client->outgoing.PutSoob(R"({"$c$":"testex"})");
    client->sendTableCommand(nullptr, edit);
    client->sendTableCommand(nullptr, edit);
    client->Connect = true;
    status = StatusOf(*client, tables);
    EXPECT_TRUE(status.connecting);
    // The link test is no command of the operator's; each handed-over command counts once.
    EXPECT_EQ(status.waitingCommands, 2);
    // Delivered to the server, a command no longer waits to be sent (it waits for its answer).
    QString head;
    while (client->outgoing.GetSoob(head) && CommandOf(head) != Cmd::Database) {
        client->outgoing.DeleteSoob();
    }
    client->HeadDone(client->outgoing);
    EXPECT_EQ(StatusOf(*client, tables).waitingCommands, 1);
    EXPECT_EQ(client->outbox.Open(), 2);
}

}  // namespace
