// The operator's commands are on disk in the backlog from hand-over until the server has answered
// them: they survive a dropped session and a restart, are sent again after the next login and
// loading, and leave the backlog only with their answer, matched by mark (or by order from a server
// that names none).
#include <QFile>

#include "client_fixture.h"
#include "infra/session_texts.h"
#include "tables/table_file_writer.h"

namespace {

const QString kEdit = QStringLiteral(
    "{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\",\"nametable\":\"gps\",\"n_abs\":5,\"fields\":{"
    "}}");
const QString kPutFile =
    QStringLiteral("{\"$c$\":\"putfile\",\"name\":\"up.jpg\",\"nameinserv\":\"photo\\\\mobile\\\\up.jpg\"}");

QByteArray EmptyTableFile(const QString& name) {
    TableFileContent t;
    t.name = name;
    TableFileColumn id;
    id.n_abs = 1;
    id.name = QStringLiteral("n_abs");
    id.TypeField = 1;
    id.Size = 4;
    t.columns.push_back(id);
    return WriteTableFile(t, false);
}

class Backlog : public ClientFixture {
  protected:
    void Drop() {
        peer.SendText(QStringLiteral("{\"$c$\":\"startrecivefileerror2\"}"));
        ASSERT_FALSE(AwaitNotice(QStringLiteral("disconnected")).isEmpty());
        // Copies of the dropped session's messages still on the way are no news for the next one.
        peer.Poll(20);
        peer.messages.clear();
    }
    // Lets the backlog step run (it looks at most every 100 ms) without letting the link time out.
    std::function<void()> PumpOverTime() {
        return [this] {
            if (++passes % 50 == 0) {
                Advance(101);
            }
            client->Pass();
        };
    }
    // The server's answer to a command, naming its mark (none when mark is empty).
    void Answer(const QString& command, const QString& mark,
                const QString& extra = QStringLiteral(",\"n_abs\":9")) {
        peer.SendText(QStringLiteral("{\"$c$\":\"") + command + QStringLiteral("\",\"nametable\":\"gps\"") +
                      extra + (mark.isEmpty() ? QString() : QStringLiteral(",\"mark\":\"") + mark + u'"') +
                      u'}');
    }
    bool BacklogEmpties() {
        auto pump = PumpOverTime();
        return PumpUntil([&] {
            pump();
            return client->Back.Count() == 0;
        });
    }
    static void Store(const QStringList& entries) {
        CommandBacklog stored;
        stored.NameBack = QStringLiteral("dd8");
        stored.Init();
        for (const QString& entry : entries) {
            stored.PutSoob(entry);
        }
    }
    int passes = 0;
};

TEST_F(Backlog, CommandsKeptAcrossADropAreReplayedInOrderAfterTheNextLogin) {
    MakeClient();
    Login();
    QFile local(QStringLiteral("up.jpg"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("jpeg");
    local.close();
    peer.autoAck = false;
    client->outgoing.PutSoob(kEdit);
    client->outgoing.PutSoob(QStringLiteral("{\"$c$\":\"getfile\",\"nameinserv\":\"x\",\"name\":\"x\"}"));
    client->outgoingFiles.PutSoob(kPutFile);
    ASSERT_TRUE(peer.AwaitCommand(QStringLiteral("sendfile"), Pump()));
    Drop();
    EXPECT_FALSE(client->outgoing.IsSoob());
    EXPECT_FALSE(client->outgoingFiles.IsSoob());
    // The edit and the unfinished file are kept, each with a mark; the file request belonged to the
    // dropped session.
    const QStringList kept = client->Back.ReadAll();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(CommandOf(kept[0]), QStringLiteral("database"));
    EXPECT_FALSE(MarkOf(kept[0]).isEmpty());

    peer.autoAck = true;
    Login();
    // The window takes a file before a text, as always.
    auto offer = peer.AwaitCommand(QStringLiteral("sendfile"), PumpOverTime());
    ASSERT_TRUE(offer);
    EXPECT_EQ(GetJSONValue(offer->Text(), QStringLiteral("nameinserv")),
              QStringLiteral("photo\\mobile\\up.jpg"));
    peer.SendText(QStringLiteral("{\"$c$\":\"startrecivefile\"}"));
    auto file = peer.Await([](const PeerMessage& m) { return m.type == PacketTypes::File; }, PumpOverTime());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->bytes, QByteArray("jpeg"));
    auto edit = peer.AwaitCommand(QStringLiteral("database"), PumpOverTime());
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->Text(), kept[0]);
    // The edit waits for its answer.
    EXPECT_FALSE(PumpUntil([this] { return client->Back.Count() == 0; }, 200));
    Answer(QStringLiteral("netyesadddatadatabase"), MarkOf(kept[0]));
    EXPECT_TRUE(BacklogEmpties());
    EXPECT_FALSE(peer.AwaitCommand(QStringLiteral("getfile"), Pump(), 50));
    EXPECT_FALSE(peer.AwaitCommand(QStringLiteral("database"), PumpOverTime(), 100));
}

TEST_F(Backlog, ReplayWaitsForLoadingAndACommandInFlightIsNotKeptTwice) {
    Store({kEdit});
    AddTable(tables, QStringLiteral("gps"), QString(), QString(), false, false);
    MakeClient();
    client->SetBases(&tables);
    Login();
    auto first = peer.AwaitCommand(QStringLiteral("database"), PumpOverTime());
    ASSERT_TRUE(first);
    EXPECT_EQ(GetJSONValue(first->Text(), QStringLiteral("command")), QStringLiteral("gettableraw"));
    EXPECT_FALSE(peer.AwaitCommand(QStringLiteral("database"), PumpOverTime(), 100));

    peer.messages.push_front(*first);
    ASSERT_TRUE(ServeTableLoad(QStringLiteral("gps"), EmptyTableFile(QStringLiteral("gps"))));
    ASSERT_TRUE(PumpUntil([this] { return client->DatabaseLoad.load(); }));
    peer.autoAck = false;
    auto replayed = peer.AwaitCommand(QStringLiteral("database"), PumpOverTime());
    ASSERT_TRUE(replayed);
    // Kept by a program that gave no marks: it is marked now, and keeps that mark.
    const QString mark = MarkOf(replayed->Text());
    EXPECT_FALSE(mark.isEmpty());

    Drop();
    EXPECT_EQ(client->Back.Count(), 1);

    peer.autoAck = true;
    Login();
    ASSERT_TRUE(ServeTableLoad(QStringLiteral("gps"), EmptyTableFile(QStringLiteral("gps"))));
    auto again = peer.AwaitCommand(QStringLiteral("database"), PumpOverTime());
    ASSERT_TRUE(again);
    EXPECT_EQ(MarkOf(again->Text()), mark);
    Answer(QStringLiteral("neterrordatadatabase"), mark, QStringLiteral(",\"error\":\"no record 5\""));
    const QString refused = AwaitNotice(QStringLiteral("neterrordatadatabase"));
    EXPECT_EQ(MarkOf(refused), mark);
    EXPECT_EQ(GetJSONValue(refused, QStringLiteral("error")), QStringLiteral("no record 5"));
    EXPECT_TRUE(BacklogEmpties());
}

// A replayed upload the server refuses is reported and leaves the backlog; the edit behind it goes out
// in the same session instead of the refusal dropping it and the upload coming first again.
TEST_F(Backlog, ARefusedUploadLeavesTheBacklogAndTheEditBehindItGoes) {
    QFile local(QStringLiteral("up.jpg"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.close();
    Store({kPutFile, kEdit});
    MakeClient();
    Login();
    ASSERT_TRUE(peer.AwaitCommand(QStringLiteral("sendfile"), PumpOverTime()));
    peer.SendText(QStringLiteral("{\"$c$\":\"startrecivefileerror\"}"));
    const QString notice = AwaitNotice(QStringLiteral("sendfileerror"));
    EXPECT_EQ(GetJSONValue(notice, QStringLiteral("reason")), QStringLiteral("refused"));
    auto edit = peer.AwaitCommand(QStringLiteral("database"), PumpOverTime());
    ASSERT_TRUE(edit);
    EXPECT_EQ(GetJSONValue(edit->Text(), QStringLiteral("command")), QStringLiteral("neteditdatadatabase"));
    EXPECT_EQ(client->Back.Count(), 1);
    EXPECT_TRUE(client->Connected);
    EXPECT_FALSE(peer.AwaitCommand(QStringLiteral("sendfile"), PumpOverTime(), 100));
}

// A command the table handed over is on disk at once; a client that ends (closed, killed) before the
// answer leaves it there, and the next client in the folder sends it, with its mark, after login.
// Every packet of it reaching the server is reported; only the answer settles it.
TEST_F(Backlog, AHandedOverCommandSurvivesTheEndOfTheProgramUntilItIsAnswered) {
    MakeClient();
    Login();
    peer.autoAck = false;
    client->sendTableCommand(nullptr, kEdit);
    const QStringList kept = client->Back.ReadAll();
    ASSERT_EQ(kept.size(), 1);
    const QString mark = MarkOf(kept[0]);
    ASSERT_FALSE(mark.isEmpty());
    ASSERT_TRUE(peer.AwaitCommand(QStringLiteral("database"), Pump()));
    client.reset();

    peer.autoAck = true;
    MakeClient();
    Login();
    auto sent = peer.AwaitCommand(QStringLiteral("database"), PumpOverTime());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Text(), kept[0]);
    EXPECT_EQ(MarkOf(AwaitNotice(QStringLiteral("commandsent"))), mark);
    EXPECT_EQ(client->outbox.Open(), 1);
    // A server that names no marks: its answer goes to the oldest command sent of its table.
    Answer(QStringLiteral("netyesadddatadatabase"), QString(), QStringLiteral(",\"n_abs\":5"));
    const QString confirmed = AwaitNotice(QStringLiteral("netyesadddatadatabase"));
    EXPECT_EQ(MarkOf(confirmed), mark);
    EXPECT_TRUE(BacklogEmpties());
}

// Answers that name no command waiting here (a copy sent again, another program's) settle nothing
// and are passed on unchanged; once the server names marks, an answer without one is nobody's.
TEST_F(Backlog, AnAnswerSettlesOnlyTheCommandItNames) {
    MakeClient();
    Login();
    client->sendTableCommand(nullptr, kEdit);
    client->sendTableCommand(nullptr, kEdit);
    const QStringList kept = client->Back.ReadAll();
    ASSERT_EQ(kept.size(), 2);
    ASSERT_TRUE(peer.AwaitCommand(QStringLiteral("database"), PumpOverTime()));
    ASSERT_TRUE(peer.AwaitCommand(QStringLiteral("database"), PumpOverTime()));
    const QString stray = QStringLiteral("0f0e0d0c-0000-4000-8000-000000000000");
    Answer(QStringLiteral("netyesadddatadatabase"), stray);
    EXPECT_EQ(MarkOf(AwaitNotice(QStringLiteral("netyesadddatadatabase"))), stray);
    Answer(QStringLiteral("netyesadddatadatabase"), QString());
    EXPECT_TRUE(MarkOf(AwaitNotice(QStringLiteral("netyesadddatadatabase"))).isEmpty());
    EXPECT_EQ(client->Back.Count(), 2);
    // The second answered first: it is settled, but stays on disk behind the first until that is too.
    Answer(QStringLiteral("neterrordatadatabase"), MarkOf(kept[1]), QStringLiteral(",\"error\":\"x\""));
    EXPECT_EQ(MarkOf(AwaitNotice(QStringLiteral("neterrordatadatabase"))), MarkOf(kept[1]));
    EXPECT_EQ(client->outbox.Open(), 1);
    EXPECT_EQ(client->Back.Count(), 2);
    Answer(QStringLiteral("netyesadddatadatabase"), MarkOf(kept[0]));
    EXPECT_EQ(MarkOf(AwaitNotice(QStringLiteral("netyesadddatadatabase"))), MarkOf(kept[0]));
    EXPECT_EQ(client->Back.Count(), 0);
}

// A refusal for a busy or lost database names the command but no fault of it: the command stays
// kept and goes out again after a pause, with its mark, unless a later command of the operator's
// changes the same record, which it would undo.
TEST_F(Backlog, ACommandRefusedForAPassingReasonIsSentAgainUnlessOvertaken) {
    MakeClient();
    Login();
    client->sendTableCommand(nullptr, kEdit);
    const QString mark = MarkOf(client->Back.ReadAll().value(0));
    ASSERT_TRUE(peer.AwaitCommand(QStringLiteral("database"), PumpOverTime()));
    Answer(QStringLiteral("neterrordatadatabase"), mark,
           QStringLiteral(",\"error\":\"database busy, try again\""));
    EXPECT_FALSE(peer.AwaitCommand(QStringLiteral("database"), Pump(), 200));
    Advance(1001);
    auto again = peer.AwaitCommand(QStringLiteral("database"), Pump());
    ASSERT_TRUE(again);
    EXPECT_EQ(MarkOf(again->Text()), mark);
    EXPECT_EQ(client->Back.Count(), 1);

    client->sendTableCommand(nullptr, kEdit);
    ASSERT_TRUE(peer.AwaitCommand(QStringLiteral("database"), PumpOverTime()));
    Answer(QStringLiteral("neterrordatadatabase"), mark,
           QStringLiteral(",\"error\":\"database unavailable\""));
    const QString refused = AwaitNotice(QStringLiteral("neterrordatadatabase"));
    EXPECT_EQ(MarkOf(refused), mark);
    EXPECT_EQ(GetJSONValue(refused, QStringLiteral("error")), QStringLiteral("database unavailable"));
    EXPECT_EQ(client->outbox.Open(), 1);
}

}  // namespace
