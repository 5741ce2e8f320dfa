// The operator's change journal: every addition, change and deletion a table hands to the session,
// with its fields from what to what, followed until the server has confirmed or refused it, kept on
// disk (journal_store.h) and listed oldest first.
//
// How an entry moves on, always by the mark of its command (given by the session at hand-over): it is
// Waiting once the session keeps it (NotQueued when the session could not); Sent once every packet
// of it reached the server (CommandSent); Confirmed or Refused only by the server's answer that
// names its mark. At start the journal is told what the session still keeps (Outbox): those entries
// are Waiting again, whatever the last run knew of them, and a kept command the journal never saw is
// listed; an entry of an earlier run that was still open and is no longer kept became Unconfirmed:
// its answer never reached the journal.
//
// Thread-safety: one thread (the user interface's); the store writes on its own thread.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "infra/session_event.h"
#include "journal/journal_entry.h"
#include "journal/journal_store.h"

class ReplicaTable;

class ChangeJournal {
  public:
    explicit ChangeJournal(const QString& path);

    // Reads the stored entries; `deliver` gets them on the store's thread and must hand them to the
    // journal's own thread, which calls Loaded.
    void StartLoad(std::function<void(std::vector<JournalEntry>)> deliver);
    void Loaded(std::vector<JournalEntry> stored);

    void CommandQueued(ReplicaTable& table, const QString& command, bool queued);
    // The commands the session still keeps at start, oldest first; call once, after Loaded.
    void Outbox(const QStringList& commands);
    // A command reached the server, or its answer came.
    void Take(const SessionEvent& event);

    // Oldest first.
    const std::vector<JournalEntry>& Entries() const { return entries_; }
    // Runs after entries were added or changed.
    std::function<void()> onChanged;

    // Waits until the store has written everything (tests, shutdown).
    void Flush() { store_.Flush(); }

  private:
    void SetState(JournalEntry& entry, JournalState state, int32_t n_abs, const QString& note);
    bool Open(const JournalEntry& entry) const;
    void Changed();

    void Append(JournalEntry entry);

    JournalStore store_;
    std::vector<JournalEntry> entries_;
    // The first entries_ are those of earlier runs.
    size_t loaded_ = 0;
    int64_t lastKey_ = 0;
};
