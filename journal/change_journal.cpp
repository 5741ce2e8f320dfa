/*
 * Keeps the in-memory list of journal entries in step with the store. Each state change goes
 * through SetState, which updates the entry and its stored row by key. Each new entry goes through
 * Append, which gives it a key and time and writes it. Loaded puts the earlier run's entries in
 * front, Outbox then reconciles them with what the session still keeps, and CommandQueued and Take
 * add and advance entries during the run; each ends with Changed, which runs onChanged when it is
 * set.
 */
#include "change_journal.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>

#include "infra/session_texts.h"
#include "journal/command_entry.h"
#include "tables/replica_table.h"

ChangeJournal::ChangeJournal(const QString& path) : store_(path) {}

void ChangeJournal::StartLoad(std::function<void(std::vector<JournalEntry>)> deliver) {
    store_.Load(std::move(deliver));
}

// A Sent entry from an earlier run is stored as Unconfirmed at once; Outbox turns it back to
// Waiting if the session still keeps its command.
void ChangeJournal::Loaded(std::vector<JournalEntry> stored) {
    for (JournalEntry& entry : stored) {
        if (entry.state == JournalState::Sent) {
            entry.state = JournalState::Unconfirmed;
            store_.Update(entry.key, entry.state, entry.n_abs, entry.note);
        }
    }
    // A stored entry whose key is already in entries_ is dropped, so an entry both appended this
    // run and read back is listed once.
    std::erase_if(stored, [this](const JournalEntry& e) {
        return std::any_of(entries_.begin(), entries_.end(),
                           [&e](const JournalEntry& mine) { return mine.key == e.key; });
    });
    // The loaded entries go in front of any appended this run, and loaded_ lets Outbox tell the
    // two apart.
    loaded_ = stored.size();
    entries_.insert(entries_.begin(), std::make_move_iterator(stored.begin()),
                    std::make_move_iterator(stored.end()));
    Changed();
}

void ChangeJournal::Outbox(const QStringList& commands) {
    QSet<QString> kept;
    for (const QString& command : commands) {
        kept.insert(MarkOf(command));
    }
    QSet<QString> known;
    for (size_t i = 0; i < entries_.size(); ++i) {
        JournalEntry& e = entries_[i];
        known.insert(e.mark);
        // Confirmed and Refused entries stay as they are even when the session still lists their
        // command.
        const bool settled = e.state == JournalState::Confirmed || e.state == JournalState::Refused;
        if (!e.mark.isEmpty() && kept.contains(e.mark)) {
            if (!settled && e.state != JournalState::Waiting) {
                SetState(e, JournalState::Waiting, e.n_abs, e.note);
            }
        } else if (i < loaded_ && Open(e)) {
            SetState(e, JournalState::Unconfirmed, e.n_abs, e.note);
        }
    }
    for (const QString& command : commands) {
        if (known.contains(MarkOf(command))) {
            continue;
        }
        // A kept command that no entry has is listed from its text alone, without a table, so it
        // has only new values.
        if (std::optional<JournalEntry> entry = EntryOfCommand(nullptr, command)) {
            entry->state = JournalState::Waiting;
            Append(std::move(*entry));
        }
    }
    Changed();
}

bool ChangeJournal::Open(const JournalEntry& entry) const {
    return entry.state == JournalState::Waiting || entry.state == JournalState::Sent;
}

void ChangeJournal::Changed() {
    if (onChanged) {
        onChanged();
    }
}

void ChangeJournal::SetState(JournalEntry& entry, JournalState state, int32_t n_abs, const QString& note) {
    entry.state = state;
    entry.n_abs = n_abs;
    entry.note = note;
    store_.Update(entry.key, state, n_abs, note);
}

void ChangeJournal::Append(JournalEntry entry) {
    const QDateTime now = QDateTime::currentDateTime();
    // Keys are milliseconds times 1000, raised past the last key: two entries in millisecond 1700
    // get 1700000 and 1700001.
    entry.key = std::max<int64_t>(now.toMSecsSinceEpoch() * 1000, lastKey_ + 1);
    lastKey_ = entry.key;
    entry.when = now;
    store_.Append(entry);
    entries_.push_back(std::move(entry));
}

void ChangeJournal::CommandQueued(ReplicaTable& table, const QString& command, bool queued) {
    std::optional<JournalEntry> entry = EntryOfCommand(&table, command);
    if (!entry) {
        return;
    }
    entry->state = queued ? JournalState::Waiting : JournalState::NotQueued;
    Append(std::move(*entry));
    Changed();
}

void ChangeJournal::Take(const SessionEvent& event) {
    using Kind = SessionEvent::Kind;
    if (event.mark.isEmpty() ||
        (event.kind != Kind::CommandSent && event.kind != Kind::Confirmed && event.kind != Kind::Refused)) {
        return;
    }
    // The newest entry of the mark: a command listed again at start has one entry.
    const auto found = std::find_if(entries_.rbegin(), entries_.rend(),
                                    [&event](const JournalEntry& e) { return e.mark == event.mark; });
    // Only a Waiting or Sent entry moves on; a later event for a settled entry is ignored.
    if (found == entries_.rend() || !Open(*found)) {
        return;
    }
    JournalEntry& e = *found;
    if (event.kind == Kind::CommandSent) {
        if (e.state != JournalState::Waiting) {
            return;
        }
        SetState(e, JournalState::Sent, e.n_abs, e.note);
    } else if (event.kind == Kind::Confirmed) {
        // An addition takes the record number the answer names, which it lacked until now; the
        // note is cleared.
        SetState(e, JournalState::Confirmed, e.action == JournalAction::Add ? event.record : e.n_abs, {});
    } else {
        SetState(e, JournalState::Refused, e.n_abs, event.reason);
    }
    Changed();
}
