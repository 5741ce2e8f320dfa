/*
 * CliSession wraps a SessionClient for a command-line run. The constructor opens the session with
 * two callbacks. Refresh reports from the client thread are queued under refreshLock_ and wake the
 * main thread. Each handed-over command is recorded in handedOver_ and forwarded to any hand-over
 * handler. WaitUntil is the one loop that drains the client's notices; LoginAndLoad, LockLoaded
 * and SettleKeptCommands are all built on it, so notices keep flowing while they wait.
 */
#include "cli_session.h"

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "infra/json_text.h"
#include "infra/session_texts.h"
#include "session/session_client.h"
#include "session/session_door.h"
#include "session/session_events.h"
#include "session/table_registration.h"

CliSession::CliSession(const QString& host, uint16_t port, Output& output) : output_(output) {
    RegisterConfigTables(Base_);
    client_ = OpenSession(Base_, host, port,
                          {[this](SessionClient*, const QString& name) {
                               {
                                   // The lock covers only the push; the main thread collects the
                                   // list with TakeRefreshes, and the signal cuts its 1 ms sleep
                                   // short.
                                   const std::lock_guard lock(refreshLock_);
                                   refreshes_.push_back({name, NowMicros()});
                               }
                               wake_.Signal();
                           },
                           [this](ReplicaTable*, const QString& command, bool kept) {
                               // Left empty when the session could not keep the command, which is
                               // how TakeHandedOver tells callers the command was not kept.
                               handedOver_ = kept ? command : QString();
                               if (handOverHandler_) {
                                   handOverHandler_(command, kept);
                               }
                           }});
    // Ties the client's notices to wake_, so a posted notice ends WaitUntil's sleep early.
    client_->noticeQueue.SetWakeUp(&wake_);
}

CliSession::~CliSession() {
    // The client thread reports refreshes into members declared after it: it stops before they go.
    client_.reset();
}

int CliSession::LoginAndLoad(const QString& user, const QString& password, Clock::time_point deadline,
                             double timeoutSeconds) {
    RequestLogin(*client_, user, password);
    // Tells apart never reaching the server (kExitNoSession) from connecting but not loading in
    // time (kExitNotConfirmed); the "registered" line prints once, on the first pass that sees
    // Connected, and only with --times.
    bool everConnected = false;
    const bool loaded = WaitUntil(deadline, [&] {
        if (!everConnected && client_->Connected && output_.Times()) {
            output_.Line(QStringLiteral("\"session\":\"registered\""));
        }
        everConnected = everConnected || client_->Connected;
        return client_->accessDenied || client_->RegTooLong || Ready();
    });
    // These outcomes are checked before `loaded`, because the wait above also ends on them without
    // the tables being ready.
    if (client_->RegTooLong) {
        Output::Error(QStringLiteral("the user name and password are too long to be sent to the server"));
        return kExitUsage;
    }
    if (client_->accessDenied) {
        client_->Connect = false;
        Output::Error(QStringLiteral("access denied for user \"%1\"").arg(user));
        return kExitAccessDenied;
    }
    if (loaded) {
        return kExitDone;
    }
    // A stop signal before loading is reported as not confirmed, even when no connection was ever
    // made.
    if (StopRequested()) {
        Output::Error(QStringLiteral("stopped before the tables were loaded"));
        return kExitNotConfirmed;
    }
    if (!everConnected) {
        Output::Error(QStringLiteral("no session with %1 port %2 within %3 seconds")
                          .arg(client_->host.join(u','))
                          .arg(client_->port)
                          .arg(timeoutSeconds));
        return kExitNoSession;
    }
    Output::Error(QStringLiteral("the tables were not all loaded within %1 seconds").arg(timeoutSeconds));
    return kExitNotConfirmed;
}

bool CliSession::WaitUntil(Clock::time_point deadline, const std::function<bool()>& done) {
    for (;;) {
        // Notices are drained before done() is tested, so the predicate sees their effects. done()
        // is also tested before the deadline, so a condition met exactly at the deadline still
        // counts.
        PumpNotices();
        if (done()) {
            return true;
        }
        if (StopRequested() || Clock::now() >= deadline) {
            return false;
        }
        // Sleeps at most 1 ms; a notice or refresh signals wake_ and ends the sleep sooner.
        wake_.Wait(std::chrono::milliseconds(1));
    }
}

int CliSession::NotConfirmed(const QString& message) {
    Output::Error(StopRequested() ? QStringLiteral("stopped by a signal before the operation was confirmed")
                                  : message);
    return kExitNotConfirmed;
}

ReplicaTable::GuardType CliSession::LockLoaded(ReplicaTable& table, Clock::time_point deadline) {
    ReplicaTable::GuardType guard;
    WaitUntil(deadline, [&] {
        // Takes the guard on every pass and releases it while the table is not loaded, so loading
        // is not held up. The guard returned owns the lock only when FlagLoadData was seen true.
        guard = table.Guard();
        if (table.FlagLoadData) {
            return true;
        }
        guard.unlock();
        return false;
    });
    return guard;
}

bool CliSession::Ready() const {
    return client_->Connected && client_->DatabaseLoad;
}

std::vector<CliSession::Refresh> CliSession::TakeRefreshes() {
    const std::lock_guard lock(refreshLock_);
    // Swaps the list out under the lock, so each refresh is returned exactly once.
    return std::exchange(refreshes_, {});
}

bool CliSession::PutCommand(const QString& text) {
    return client_->outgoing.PutSoob(text);
}

bool CliSession::PutFile(const QString& text) {
    return client_->outgoingFiles.PutSoob(text);
}

int32_t CliSession::CommandsKept() const {
    return client_->outbox.Open();
}

void CliSession::SettleKeptCommands(Clock::time_point deadline) {
    // Waits only while logged in with the tables loaded; otherwise it reports the count at once.
    if (Ready()) {
        WaitUntil(deadline, [this] { return CommandsKept() == 0; });
    }
    if (const int32_t kept = CommandsKept(); kept > 0) {
        Output::Error(
            QStringLiteral("%1 command(s) wait for the server; they are sent at the next start in this "
                           "folder")
                .arg(kept));
    }
}

void CliSession::PumpNotices() {
    QString notice;
    while (client_->noticeQueue.GetSoobD(notice)) {
        // A load notice becomes a {"table","size","count"} output line. Every notice, including
        // this one, still reaches the event handler below.
        if (CommandOf(notice) == Cmd::TableLoad) {
            output_.Line(QStringLiteral("\"table\":%1,\"size\":%2,\"count\":%3")
                             .arg(JsonString(GetJSONValue(notice, QStringLiteral("name"))))
                             .arg(GetJSONValue(notice, QStringLiteral("size")).toLongLong())
                             .arg(GetJSONValue(notice, QStringLiteral("count")).toLongLong()));
        }
        if (CommandOf(notice) == Cmd::ReplicaReload) {
            Output::Error(
                QStringLiteral("a change of table %1 was lost on its way in; the table is loaded again")
                    .arg(GetJSONValue(notice, QStringLiteral("name"))));
        }
        if (CommandOf(notice) == Cmd::TableLoadError) {
            Output::Error(QStringLiteral("the file of table %1 could not be loaded; it is asked for again")
                              .arg(GetJSONValue(notice, QStringLiteral("name"))));
        }
        if (eventHandler_) {
            eventHandler_(DecodeNotice(notice));
        }
    }
}
