// The operator's commands from hand-over to answer: the table's hand-over puts each into the outbox
// (on disk in "dd8" first), the loop queues what the outbox holds once a session has loaded its
// tables, and the server's answers and record changes settle them, by mark or, from a server that
// names none, by order (session/outbox.h).
#include "infra/json_text.h"
#include "infra/session_texts.h"
#include "session/session_client.h"

void SessionClient::sendTableCommand(ReplicaTable* Sender, const QString& Command) {
    const QString kept = outbox.Add(Command);
    if (kept.isEmpty()) {
        Log(QStringLiteral("command not kept, the backlog did not take it: ") + Command.left(200));
    }
    CommandQueuedHandler handler;
    {
        std::lock_guard lock(wiring_);
        handler = fOnCommandQueued;
    }
    if (handler) {
        handler(Sender, kept.isEmpty() ? Command : kept, !kept.isEmpty());
    }
}

void SessionClient::HeadDone(TextQueue& queue) {
    QString head;
    if (!queue.GetSoobD(head)) {
        return;
    }
    if (outbox.Sent(head, &queue == &outgoingFiles)) {
        noticeQueue.PutSoob(CommandHead(Cmd::CommandSent) + QStringLiteral(",\"mark\":\"") + MarkOf(head) +
                            QStringLiteral("\"}"));
    }
}

void SessionClient::OutboxStep() {
    if (Connected && DatabaseLoad) {
        outbox.QueueUnsent(GetTicks() / TickCoef);
    }
}

void SessionClient::Answered(const QString& m, CommandAnswer::Kind kind) {
    CommandAnswer answer;
    answer.kind = kind;
    answer.table = GetJSONValue(m, QStringLiteral("nametable"));
    answer.n_abs = GetJSONValue(m, QStringLiteral("n_abs")).toInt();
    answer.mark = MarkOf(m);
    answer.reason = GetJSONValue(m, QStringLiteral("error"));
    if (!Settle(answer)) {
        // No command of ours waits for it (a copy sent again, another program's): passed on as it came.
        noticeQueue.PutSoob(m);
    }
}

bool SessionClient::Settle(const CommandAnswer& answer) {
    const std::optional<SettledCommand> s = outbox.Settle(answer, GetTicks() / TickCoef);
    if (!s) {
        return false;
    }
    if (s->sendAgainInMs > 0) {
        Log(QStringLiteral("%1 of %2 refused for now (%3): sent again in %4 ms")
                .arg(s->action, s->table, s->reason)
                .arg(s->sendAgainInMs));
        return true;
    }
    QString text = CommandHead(s->refused ? Cmd::NetErrorDataDatabase : Cmd::NetYesAddDataDatabase) +
                   QStringLiteral(",\"nametable\":\"") + StrToJSONStr(s->table) +
                   QStringLiteral("\",\"n_abs\":") + QString::number(s->n_abs) +
                   QStringLiteral(",\"command\":\"") + s->action + u'"';
    if (s->refused) {
        text += QStringLiteral(",\"error\":\"") + StrToJSONStr(s->reason) + u'"';
    }
    noticeQueue.PutSoob(text + QStringLiteral(",\"mark\":\"") + s->mark + QStringLiteral("\"}"));
    return true;
}
