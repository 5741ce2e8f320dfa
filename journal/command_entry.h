// The journal entry of an edit command a table hands to the session ("netadddatadatabase",
// "neteditdatadatabase", "netdeletedatadatabase"): the fields it sends as their new values, with
// the values the replica still holds for the record as the old ones (the replica changes only when
// the server's update comes back). Called while the table's lock is held, as Post and
// DeleteRecordCurrent hand their command over.
#pragma once

#include <QString>
#include <optional>

#include "journal/journal_entry.h"

class ReplicaTable;

// Nothing for a text that is no edit command. The entry has no key or time yet. Without a table
// (a command the session kept from an earlier run) the entry has only the new values.
std::optional<JournalEntry> EntryOfCommand(ReplicaTable* table, const QString& command);
