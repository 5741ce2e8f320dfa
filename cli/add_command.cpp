// add TABLE COL=VALUE...: Add, write each value through AsString, Post; done when the server's
// answer naming the command's mark confirms the addition and the new record is in the replica, or
// refuses it (exit code 7).
#include "cli/cli_session.h"
#include "cli/column_values.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/record_change.h"
#include "cli/record_json.h"
#include "cli/table_words.h"

namespace {

class AddCommand final : public Command {
  public:
    // The first word is the table; its name is checked before the COL=VALUE words are parsed, so a
    // bad table name is the error reported. An empty string means success.
    QString Parse(const QStringList& words) override {
        if (words.isEmpty()) {
            return QStringLiteral("add needs a table name and COL=VALUE words");
        }
        table_ = words[0];
        const QString error = CheckTableName(table_);
        return error.isEmpty() ? ParseColumnValues(words.mid(1), values_) : error;
    }

    int Run(CommandContext& context) override {
        ReplicaTable* table = context.session.Base().Find(table_);
        {
            // The guard is held across Add, the writes and Post, so a re-login cannot clear the
            // table mid-record. The scope closes before the wait so the table can be updated while
            // this thread waits.
            const auto guard = context.session.LockLoaded(*table, context.deadline);
            if (!guard.owns_lock()) {
                return context.NotLoadedAgain(table_);
            }
            table->Add();
            const QString error = WriteColumnValues(*table, values_, /*adding=*/true);
            if (!error.isEmpty()) {
                // Discards the half-filled buffer so nothing is posted when a value breaks a rule.
                table->Cancel();
                Output::Error(error);
                return kExitUsage;
            }
            table->Post();
        }
        ReportPosted(context, table_);
        CommandOutcome outcome;
        // Must be set up before the wait, because the predicate below reads outcome.
        FollowHandedOver(context, outcome);
        QString pairs;
        // A refusal ends the wait at once. A confirmation ends it only when RecordPairsOf finds
        // the record in the replica, read under the table's guard; until then the loop keeps
        // waiting.
        const bool done = context.session.WaitUntil(context.deadline, [&] {
            if (!outcome.answered || outcome.refused) {
                return outcome.answered;
            }
            const auto guard = table->Guard();
            pairs = RecordPairsOf(*table, outcome.record);
            return !pairs.isEmpty();
        });
        // The refusal is checked first, so a refused addition exits through Refused and never
        // prints the record.
        if (done && outcome.refused) {
            return Refused(QStringLiteral("the new %1 record").arg(table_), outcome);
        }
        if (!done) {
            return context.session.NotConfirmed(
                QStringLiteral("the server did not confirm the new %1 record within %2 seconds")
                    .arg(table_)
                    .arg(context.timeoutSeconds));
        }
        context.output.Line(pairs);
        return kExitDone;
    }

  private:
    QString table_;
    ColumnValues values_;
};

}  // namespace

std::unique_ptr<Command> MakeAddCommand() {
    return std::make_unique<AddCommand>();
}
