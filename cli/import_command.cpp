// import TABLE FILE: the lines of a CSV or XLSX file into "gps" or "gpeople", checked first, then
// the valid ones sent one at a time, each once the server settled the one before (see
// exchange/import_run.h). First a line saying how the file was read (CSV in which encoding, or
// XLSX), then one line of output per line of the file, as its fate is known, then a summary; the
// time-out bounds the wait for each line.
#include <thread>

#include "cli/cli_session.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "exchange/import_check.h"
#include "exchange/import_run.h"
#include "exchange/sheet_file.h"

namespace {

// Turns a settled state into the word for the "state" field. Waiting and Sent are unsettled and
// fall through to "waiting", which Print never reaches because it stops at them.
QString StateWord(ImportRun::State state) {
    switch (state) {
        case ImportRun::State::Confirmed:
            return QStringLiteral("confirmed");
        case ImportRun::State::Refused:
            return QStringLiteral("refused");
        case ImportRun::State::Unconfirmed:
            return QStringLiteral("unconfirmed");
        case ImportRun::State::NotSent:
            return QStringLiteral("not sent");
        case ImportRun::State::Waiting:
        case ImportRun::State::Sent:
            break;
    }
    return QStringLiteral("waiting");
}

// Parse reads the whole sheet file, so an unreadable file is a usage error before main logs in.
// Run checks the lines against the loaded table and prints the invalid ones. It then drives an
// ImportRun, printing results in file order as they settle, and ends with a summary line.
class ImportCommand final : public Command {
  public:
    QString Parse(const QStringList& words) override {
        if (words.size() != 2) {
            return QStringLiteral("import needs a table name and a file name");
        }
        table_ = words[0];
        // An empty optional means the table cannot be imported, and the command is rejected.
        profile_ = ImportProfileOf(table_);
        if (!profile_) {
            return QStringLiteral("only gps and gpeople can be imported, not \"%1\"").arg(table_);
        }
        // Run takes an empty encoding to mean an XLSX file, and any other value to mean CSV in
        // that encoding.
        const SheetRead read = ReadSheetFile(words[1]);
        if (!read.ok()) {
            return QStringLiteral("%1: %2").arg(words[1], read.error);
        }
        sheet_ = read.sheet;
        file_ = words[1];
        encoding_ = read.encoding;
        return {};
    }

    int Run(CommandContext& context) override {
        // This first line reports the sheet's line count and is printed before waiting for the
        // table to load.
        context.output.Line(
            QStringLiteral("\"read\":%1,\"format\":%2,\"lines\":%3")
                .arg(JsonString(file_), encoding_.isEmpty()
                                            ? QStringLiteral("\"xlsx\"")
                                            : QStringLiteral("\"csv\",\"encoding\":") + JsonString(encoding_))
                .arg(sheet_.lines.size()));
        ReplicaTable* table = context.session.Base().Find(table_);
        std::vector<ImportLine> lines;
        {
            // The lock covers only the mapping and the checks. It ends at the closing brace,
            // before the run sends anything.
            const auto guard = context.session.LockLoaded(*table, context.deadline);
            if (!guard.owns_lock()) {
                return context.NotLoadedAgain(table_);
            }
            // A header that does not map to the profile's needs fails the whole import as a usage
            // error before any line is checked or sent.
            const QStringList mapping = MapColumns(*table, sheet_.header);
            if (const QString error = CheckMapping(*profile_, mapping); !error.isEmpty()) {
                Output::Error(error);
                return kExitUsage;
            }
            // The "object" table is looked up by name and handed to CheckLines along with the
            // target table.
            lines = CheckLines(*table, context.session.Base().Find(QStringLiteral("object")), *profile_,
                               sheet_, mapping);
        }
        int invalid = 0;
        // All invalid lines are printed together, before any valid line is sent. Their count feeds
        // both the summary and the exit code.
        for (const ImportLine& line : lines) {
            if (!line.Valid()) {
                ++invalid;
                context.output.Line(QStringLiteral("\"line\":%1,\"state\":\"invalid\",\"error\":%2")
                                        .arg(line.line)
                                        .arg(JsonString(line.errors.join(QStringLiteral("; ")))));
            }
        }
        // The time-out in seconds becomes the wait allowed for each line in milliseconds: 2.5
        // gives 2500 ms.
        ImportRun run(*table, lines, std::chrono::milliseconds(int64_t(context.timeoutSeconds * 1000)));
        // Both handlers hold run by reference, so they are cleared below before run goes out of
        // scope.
        context.session.SetHandOverHandler(
            [&run](const QString& command, bool kept) { run.HandedOver(command, kept); });
        context.session.SetEventHandler([&run](const SessionEvent& event) { run.Take(event); });
        size_t printed = 0;
        while (!run.Finished()) {
            // After a stop request the loop goes on until Finished() is true, so whatever the run
            // settled is still printed and counted.
            if (CliSession::StopRequested()) {
                run.Stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Each pass waits at most 100 ms, or less once Step returns false. It then prints
            // whatever has newly settled.
            context.session.WaitUntil(Clock::now() + std::chrono::milliseconds(100),
                                      [&run] { return !run.Step(ImportRun::Clock::now()); });
            printed = Print(context, run, printed);
        }
        // A last print picks up results settled during the final pass.
        Print(context, run, printed);
        context.session.SetEventHandler({});
        context.session.SetHandOverHandler({});
        // Unconfirmed and unsent lines outrank invalid and refused ones. With 1 unconfirmed and 3
        // refused lines, the command ends with the not-confirmed outcome rather than
        // kExitLinesLeftOut.
        const int notConfirmed =
            run.Count(ImportRun::State::Unconfirmed) + run.Count(ImportRun::State::NotSent);
        context.output.Line(QStringLiteral("\"imported\":%1,\"confirmed\":%2,\"invalid\":%3,\"refused\":%4,"
                                           "\"unconfirmed\":%5,\"not_sent\":%6")
                                .arg(JsonString(table_))
                                .arg(run.Count(ImportRun::State::Confirmed))
                                .arg(invalid)
                                .arg(run.Count(ImportRun::State::Refused))
                                .arg(run.Count(ImportRun::State::Unconfirmed))
                                .arg(run.Count(ImportRun::State::NotSent)));
        if (notConfirmed > 0) {
            return CliSession::NotConfirmed(
                QStringLiteral("%1 line(s) were not confirmed by the server").arg(notConfirmed));
        }
        if (invalid > 0 || run.Count(ImportRun::State::Refused) > 0) {
            Output::Error(QStringLiteral("some lines were not imported (invalid or refused)"));
            return kExitLinesLeftOut;
        }
        return kExitDone;
    }

  private:
    // Prints the results settled since `from`, in file order; returns how far it got.
    static size_t Print(CommandContext& context, const ImportRun& run, size_t from) {
        const auto& results = run.Results();
        for (; from < results.size(); ++from) {
            const ImportRun::Result& r = results[from];
            if (r.state == ImportRun::State::Waiting || r.state == ImportRun::State::Sent) {
                break;
            }
            QString pairs =
                QStringLiteral("\"line\":%1,\"state\":\"%2\"").arg(r.line).arg(StateWord(r.state));
            // A confirmed line reports the record's n_abs. Other states add an error only when the
            // note is not empty.
            if (r.state == ImportRun::State::Confirmed) {
                pairs += QStringLiteral(",\"n_abs\":%1").arg(r.n_abs);
            } else if (!r.note.isEmpty()) {
                pairs += QStringLiteral(",\"error\":%1").arg(JsonString(r.note));
            }
            context.output.Line(pairs);
        }
        return from;
    }

    QString table_;
    // Parse fails whenever this is empty, so Run can dereference it.
    std::optional<ImportProfile> profile_;
    Sheet sheet_;
    QString file_;
    QString encoding_;
};

}  // namespace

std::unique_ptr<Command> MakeImportCommand() {
    return std::make_unique<ImportCommand>();
}
