/*
 * Shared steps for the commands that post a record change. ReportPosted notes the post when times
 * are shown. FollowHandedOver links the answer carrying the handed-over command's mark to a
 * CommandOutcome, which the caller's wait then reads. Refused turns a refusal into exit code 7.
 * FollowHandedOver reads what the session handed over, so it belongs after the post.
 */
#include "cli/record_change.h"

#include "cli/cli_session.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "infra/session_texts.h"

void ReportPosted(CommandContext& context, const QString& table) {
    if (context.output.Times()) {
        context.output.Line(QStringLiteral("\"posted\":%1").arg(JsonString(table)));
    }
}

void FollowHandedOver(CommandContext& context, CommandOutcome& outcome) {
    const QString mark = MarkOf(context.session.TakeHandedOver());
    // With no mark the outcome is settled at once as answered and refused, so the caller's wait
    // ends immediately and reports a refusal.
    if (mark.isEmpty()) {
        outcome = {true, true, 0,
                   QStringLiteral("the command could not be kept on disk (dd8) and was not sent")};
        return;
    }
    // Only the first Confirmed or Refused event with this mark counts; later ones and other kinds
    // are ignored.
    context.session.SetEventHandler([&outcome, mark](const SessionEvent& event) {
        if (event.mark != mark || outcome.answered ||
            (event.kind != SessionEvent::Kind::Confirmed && event.kind != SessionEvent::Kind::Refused)) {
            return;
        }
        outcome = {true, event.kind == SessionEvent::Kind::Refused, event.record, event.reason};
    });
}

int Refused(const QString& what, const CommandOutcome& outcome) {
    Output::Error(QStringLiteral("the server refused %1: %2").arg(what, outcome.reason));
    return kExitRefused;
}
