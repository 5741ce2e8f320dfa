// The front door: a wired client logs in with the credentials it was given, loads the registered
// tables and hands the tables' edit commands to the owner's handler.
#include "session/session_door.h"

#include "client_fixture.h"
#include "session/table_registration.h"

namespace {

using SessionDoor = ClientFixture;

// Wires a client to the registered tables with a handler that keeps only commands reported as
// taken. The test then checks the reg request carries the given credentials and answers it with
// regok. After the client reports Connected, it expects the first load request to name the first
// config table. An edit command raised by that table must then reach the handler exactly once.
TEST_F(SessionDoor, AWiredClientLogsInLoadsTheTablesAndReportsQueuedCommands) {
    MakeClient();
    RegisterConfigTables(tables);
    std::vector<QString> queued;
    WireSession(*client, tables, {{}, [&queued](ReplicaTable*, const QString& command, bool taken) {
                                      if (taken) {
                                          queued.push_back(command);
                                      }
                                  }});
    RequestLogin(*client, QStringLiteral("oper"), QStringLiteral("secret"));

    auto reg = peer.AwaitCommand(QStringLiteral("reg"), Pump());
    ASSERT_TRUE(reg);
    EXPECT_EQ(GetJSONValue(reg->Text(), QStringLiteral("username")), QStringLiteral("oper"));
    EXPECT_EQ(GetJSONValue(reg->Text(), QStringLiteral("password")), QStringLiteral("secret"));
    // The peer's next text, the regok reply, goes out numbered 1.
    peer.nextNumber = 1;
    peer.SendText(QStringLiteral("{\"$c$\":\"regok\",\"tid\":\"") + kTid +
                  QStringLiteral("\",\"version\":\"7\"}"));
    ASSERT_TRUE(PumpUntil([this] { return client->Connected.load(); }));

    auto load = peer.AwaitCommand(QStringLiteral("database"), Pump());
    ASSERT_TRUE(load);
    EXPECT_EQ(GetJSONValue(load->Text(), QStringLiteral("name")), QString::fromLatin1(kConfigTableNames[0]));

    ReplicaTable& first = *tables.At(0);
    const QString command = QStringLiteral("{\"$c$\":\"database\",\"command\":\"delete\"}");
    first.OnNetDataSend9(&first, command);
    EXPECT_EQ(queued, std::vector<QString>{command});
}

}  // namespace
