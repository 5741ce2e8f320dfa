// What the commands that change a record (add, edit, delete) share once the change is posted: the
// "posted" line of --times, and following the server's answer to the command handed over.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

struct CommandContext;

// With --times on, the moment the change of the named table was posted.
void ReportPosted(CommandContext& context, const QString& table);

// The server's answer to the command a change handed over, matched by its mark.
struct CommandOutcome {
    bool answered = false;
    bool refused = false;
    int32_t record = 0;  // the record the server stored
    QString reason;      // of a refusal
};

// Takes the command the table just handed over (right after Post or DeleteRecordCurrent) and follows
// the session's events for its answer from now on. Without a kept command (the session's disk
// refused it) the outcome says so at once: refused, with the reason.
void FollowHandedOver(CommandContext& context, CommandOutcome& outcome);

// Reports a refusal on standard error; kExitRefused.
int Refused(const QString& what, const CommandOutcome& outcome);
