// watch [--seconds S]: after loading, print every notice of the session client and every record
// that appeared, changed or disappeared in a table, until S seconds have passed or the process is
// asked to stop (SIGINT, SIGTERM).
#include <QHash>
#include <cmath>

#include "cli/cli_session.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/record_json.h"
#include "infra/json_text.h"
#include "infra/session_texts.h"

namespace {

using Snapshot = QHash<int32_t, QString>;  // n_abs -> record pairs

// Expects the table's guard to be held.
Snapshot TakeSnapshot(ReplicaTable& table) {
    Snapshot snapshot;
    const int32_t count = table.Count();
    snapshot.reserve(count);
    for (int32_t pos = 1; pos <= count; ++pos) {
        const QString pairs = RecordPairsAt(table, pos);
        // RecordPairsAt has just made `pos` current, so this n_abs belongs to the same record.
        // QHash::insert replaces an earlier entry with the same key.
        snapshot.insert(table.GetFieldCurrentAsInteger(QStringLiteral("n_abs")), pairs);
    }
    return snapshot;
}

class WatchCommand final : public Command {
  public:
    // No words leaves seconds_ at 0, which Run treats as no end time. Only exactly "--seconds S"
    // with a finite S above 0 is accepted; anything else returns the error text.
    QString Parse(const QStringList& words) override {
        if (words.isEmpty()) {
            return {};
        }
        if (words.size() == 2 && words[0] == QStringLiteral("--seconds")) {
            bool ok = false;
            seconds_ = words[1].toDouble(&ok);
            if (ok && std::isfinite(seconds_) && seconds_ > 0) {
                return {};
            }
        }
        return QStringLiteral("watch takes only --seconds S, with S above 0");
    }

    int Run(CommandContext& context) override {
        TableSet& Base = context.session.Base();
        for (int32_t i = 0; i < Base.Count(); ++i) {
            // A table that does not load before the context's deadline ends the whole command at
            // once, before any watching starts.
            const auto guard = context.session.LockLoaded(*Base[i], context.deadline);
            if (!guard.owns_lock()) {
                return context.NotLoadedAgain(Base[i]->NameTableS);
            }
            snapshots_.insert(Base[i]->NameTableS, TakeSnapshot(*Base[i]));
            // Draining the changes gathered so far, right after the snapshot, means the first
            // Report of this table sees only changes made after the snapshot was taken.
            Base[i]->TakeRecordChanges();
        }
        Output& output = context.output;
        // Every session event is printed as a notice line: the command CommandOf finds in the
        // text, then the full text.
        context.session.SetEventHandler([&output](const SessionEvent& event) {
            output.Line(QStringLiteral("\"notice\":%1,\"text\":%2")
                            .arg(JsonString(CommandOf(event.text)), JsonString(event.text)));
        });
        // For example, a seconds_ of 2.5 gives an end 2500 ms from now; 0 gives the largest time
        // point, so there is no end time.
        const Clock::time_point end = seconds_ > 0
                                          ? Clock::now() + std::chrono::milliseconds(int64_t(seconds_ * 1000))
                                          : Clock::time_point::max();
        // The predicate always returns false, so the wait is never ended by it. Each call drains
        // the pending refreshes and reports them in the order TakeRefreshes gives.
        context.session.WaitUntil(end, [&] {
            for (const CliSession::Refresh& refresh : context.session.TakeRefreshes()) {
                Report(context, refresh);
            }
            return false;
        });
        return kExitDone;
    }

  private:
    void Report(CommandContext& context, const CliSession::Refresh& refresh) {
        // A refresh naming a table the set does not hold is ignored.
        ReplicaTable* table = context.session.Base().Find(refresh.table);
        if (table == nullptr) {
            return;
        }
        // A table being reloaded is reported once it is loaded again: its refresh comes then.
        const auto guard = table->Guard();
        if (!table->FlagLoadData) {
            // Returning before TakeRecordChanges keeps the changes gathered so far for the refresh
            // that follows the reload.
            return;
        }
        const ReplicaTable::RecordChanges changes = table->TakeRecordChanges();
        Snapshot& before = snapshots_[refresh.table];
        const QString name = JsonString(refresh.table);
        const auto changed = [&](const QString& pairs) {
            context.output.Line(QStringLiteral("\"table\":%1,\"record\":{%2}").arg(name, pairs),
                                refresh.atMicros);
        };
        const auto deleted = [&](int32_t n_abs) {
            context.output.Line(QStringLiteral("\"table\":%1,\"deleted\":%2").arg(name).arg(n_abs),
                                refresh.atMicros);
        };
        if (!changes.all) {
            // Only the records the updates named are read again: a change costs the same whatever
            // the size of the table.
            for (const int32_t record : changes.records) {
                int32_t n_abs = 0;
                const QString pairs = RecordPairsOfStored(*table, record, n_abs);
                if (pairs.isEmpty()) {
                    // Empty pairs mean the record is flagged deleted or beyond the table. A line
                    // is printed only when its n_abs was in the snapshot, so a record deleted
                    // twice is reported once.
                    if (before.remove(n_abs) > 0) {
                        deleted(n_abs);
                    }
                } else if (QString& old = before[n_abs]; old != pairs) {
                    changed(pairs);
                    old = pairs;
                }
            }
            return;
        }
        // When the changes do not name their records, the whole table is read again. Every new or
        // differing record is printed first, then every n_abs that vanished, and then the new
        // snapshot replaces the old one.
        Snapshot now = TakeSnapshot(*table);
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const auto old = before.constFind(it.key());
            if (old == before.cend() || old.value() != it.value()) {
                changed(it.value());
            }
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!now.contains(it.key())) {
                deleted(it.key());
            }
        }
        before = std::move(now);
    }

    double seconds_ = 0;
    // Per table name, the last printed pairs of each visible record keyed by n_abs; Report
    // compares against these and updates them.
    QHash<QString, Snapshot> snapshots_;
};

}  // namespace

// Each call gives a new command with no snapshots and no time limit.
std::unique_ptr<Command> MakeWatchCommand() {
    return std::make_unique<WatchCommand>();
}
