// edit TABLE N_ABS COL=VALUE...: Edit the record, write each value through AsString, Post; done
// when the answer naming the command's mark confirmed it and the record's update has been applied,
// or refused it (exit code 7). A server that does not confirm edits answers with the record update,
// which the session takes as the confirmation (docs/protocol.md).
#include "cli/cli_session.h"
#include "cli/column_values.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/record_change.h"
#include "cli/record_json.h"
#include "cli/table_words.h"
#include "tables/column_text.h"

namespace {

class EditCommand final : public Command {
  public:
    QString Parse(const QStringList& words) override {
        if (words.size() < 2) {
            return QStringLiteral("edit needs a table name, a record number and COL=VALUE words");
        }
        const QString error = ParseTableAndRecord(words, table_, n_abs_);
        if (!error.isEmpty()) {
            return error;
        }
        return ParseColumnValues(words.mid(2), values_);
    }

    int Run(CommandContext& context) override {
        ReplicaTable* table = context.session.Base().Find(table_);
        QString before;
        {
            const auto guard = context.session.LockLoaded(*table, context.deadline);
            if (!guard.owns_lock()) {
                return context.NotLoadedAgain(table_);
            }
            before = RecordPairsOf(*table, n_abs_);
            if (before.isEmpty()) {
                Output::Error(QStringLiteral("table %1 has no record %2").arg(table_).arg(n_abs_));
                return kExitUsage;
            }
            table->Edit();
            const QString error = WriteColumnValues(*table, values_, /*adding=*/false);
            if (!error.isEmpty()) {
                table->Cancel();
                Output::Error(error);
                return kExitUsage;
            }
            context.session.TakeRefreshes();
            table->Post();
        }
        ReportPosted(context, table_);
        CommandOutcome outcome;
        FollowHandedOver(context, outcome);
        QString after;
        bool refreshed = false;
        const bool done = context.session.WaitUntil(context.deadline, [&] {
            for (const CliSession::Refresh& refresh : context.session.TakeRefreshes()) {
                refreshed = refreshed || refresh.table == table_;
            }
            if (!outcome.answered || outcome.refused) {
                return outcome.answered;
            }
            // Confirmed: the record's update came before the answer, or comes right behind it.
            const auto guard = table->Guard();
            after = RecordPairsOf(*table, n_abs_);
            return refreshed && !after.isEmpty() && (after != before || HoldsValues(*table));
        });
        if (done && outcome.refused) {
            return Refused(QStringLiteral("the change of %1 record %2").arg(table_).arg(n_abs_), outcome);
        }
        if (!done) {
            return context.session.NotConfirmed(
                QStringLiteral("the server did not confirm the change of %1 record %2 within %3 seconds")
                    .arg(table_)
                    .arg(n_abs_)
                    .arg(context.timeoutSeconds));
        }
        context.output.Line(after);
        return kExitDone;
    }

  private:
    // An edit that changes nothing still gets its update; the record then already shows the values.
    // Expects the record to be current and the guard held.
    bool HoldsValues(ReplicaTable& table) const {
        for (const auto& [name, value] : values_) {
            TableColumn* column = table.GetFieldCurrent(name);
            if (column == nullptr || ColumnText(*column) != value) {
                return false;
            }
        }
        return true;
    }

    QString table_;
    int32_t n_abs_ = 0;
    ColumnValues values_;
};

}  // namespace

std::unique_ptr<Command> MakeEditCommand() {
    return std::make_unique<EditCommand>();
}
