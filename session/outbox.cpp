/*
 * Keeps each table edit command and file upload in an ordered deque that mirrors the backlog on
 * disk, and moves it through Unsent, Queued, Delivered and Settled. Add writes a new command to
 * disk before queueing it, QueueUnsent queues held-back entries strictly in order, Sent records
 * that a copy reached the server, and Settle finds the entry an answer belongs to, then settles it
 * or schedules it to go out again. SessionEnded pulls back whatever the send queues still hold and
 * makes every open entry Unsent again. Settled entries leave memory and disk only from the front,
 * so both keep the same order. Every public member except the constructor and the static Keeps
 * takes lock_.
 */
#include "session/outbox.h"

#include <algorithm>

#include "infra/backlog.h"
#include "infra/json_text.h"
#include "infra/queues.h"
#include "infra/session_texts.h"

namespace {

// How many edits settled by their record update are remembered for a confirmation still to come.
constexpr size_t kEchoesKept = 1000;

// The three table actions the outbox keeps; any other database action is only queued, never
// written to disk.
bool IsTableEdit(const QString& action) {
    return action == TableCmd::NetAddDataDatabase || action == TableCmd::NetEditDataDatabase ||
           action == TableCmd::NetDeleteDataDatabase;
}

// The server's words for a refusal that says nothing about the command itself: another writer held
// the database too long, or the database went away (perhaps after storing it).
bool PassingRefusal(const QString& reason) {
    return reason == QLatin1String("database busy, try again") ||
           reason == QLatin1String("database unavailable");
}

constexpr int64_t kFirstPauseMs = 1000;
constexpr int64_t kLongestPauseMs = 10'000;

}  // namespace

Outbox::Outbox(CommandBacklog& disk, TextQueue& texts, TextQueue& files)
    : disk_(disk), texts_(texts), files_(files) {}

// A file upload is kept whatever it holds; a database command only when the "command" field of its
// head names one of the three edits.
bool Outbox::Keeps(const QString& entry) {
    const QString c = CommandOf(entry);
    return c == Cmd::PutFile || (c == Cmd::Database && IsTableEdit(GetJSONValue(TableCommandHead(entry),
                                                                                QStringLiteral("command"))));
}

// A file entry gets no table or n_abs, so the lookups by table never match it. A missing or
// non-numeric n_abs becomes 0. The state starts as Unsent.
Outbox::Entry Outbox::Describe(const QString& text, bool onDisk) {
    Entry e;
    e.text = text;
    e.onDisk = onDisk;
    e.file = CommandOf(text) == Cmd::PutFile;
    e.mark = MarkOf(text);
    if (e.file) {
        e.action = Cmd::PutFile;
        return e;
    }
    const QString head = TableCommandHead(text);
    e.action = GetJSONValue(head, QStringLiteral("command"));
    e.table = GetJSONValue(head, QStringLiteral("nametable"));
    e.n_abs = GetJSONValue(head, QStringLiteral("n_abs")).toInt();
    return e;
}

// Records are taken in disk order, so entries_ holds them in the same order as the backlog.
// DropSettledFront depends on that when it removes records from the disk by count.
void Outbox::Load() {
    const std::lock_guard guard(lock_);
    for (const QString& text : disk_.ReadAll()) {
        Entry e = Describe(text, true);
        if (!Keeps(text)) {
            // A damaged record, or one this program never sends: it leaves the disk with the front.
            e.state = State::Settled;
        } else if (e.mark.isEmpty()) {
            // Kept by an earlier version of the program, which gave no marks: marked now, in memory.
            e.text = WithMark(text);
            e.mark = MarkOf(e.text);
        }
        entries_.push_back(std::move(e));
    }
    // Removes unkept records at the head now; any that lie behind a kept entry stay until that
    // entry settles.
    DropSettledFront();
    // Loaded entries all start Unsent, so Add holds every new command behind them until
    // QueueUnsent has queued them.
    CountUnsent();
}

QString Outbox::Add(const QString& command) {
    const std::lock_guard guard(lock_);
    if (!Keeps(command)) {
        // Nothing the server answers: it only goes out.
        return texts_.PutSoob(command) ? command : QString();
    }
    const QString text = WithMark(command);
    // The disk write comes first, so a kept command reaches a send queue only after the backlog
    // holds it. When the write fails, nothing is queued.
    if (!disk_.PutSoob(text)) {
        return {};
    }
    entries_.push_back(Describe(text, true));
    // Nothing overtakes an older command still waiting to be queued.
    if (unsent_ > 0 || !Put(entries_.back())) {
        // An entry the queue refused stays Unsent and is counted, so QueueUnsent tries it again
        // later, still in order.
        ++unsent_;
    }
    return text;
}

// Chooses the queue by the file flag. When the queue refuses the text, the entry keeps its state.
bool Outbox::Put(Entry& entry) {
    if (!(entry.file ? files_ : texts_).PutSoob(entry.text)) {
        return false;
    }
    entry.state = State::Queued;
    return true;
}

// Stops at the first Unsent entry that is still paused or that the queue refuses, so no later
// entry goes ahead of it. Example: with three Unsent entries where the second pauses past nowMs,
// only the first is put, and unsent_ goes from 3 to 2.
int32_t Outbox::QueueUnsent(uint64_t nowMs) {
    const std::lock_guard guard(lock_);
    int32_t put = 0;
    if (unsent_ == 0) {
        return put;
    }
    for (Entry& e : entries_) {
        if (e.state != State::Unsent) {
            continue;
        }
        if (e.sendAfterMs > nowMs || !Put(e)) {
            break;
        }
        ++put;
    }
    unsent_ -= put;
    return put;
}

// Drains both send queues. A text whose mark already names an entry is skipped, because the reset
// below sends that entry again. An unmarked or unknown kept text is marked and appended. onDisk
// records whether the backlog took it, so DropSettledFront later counts only records that really
// exist on disk.
void Outbox::SessionEnded() {
    const std::lock_guard guard(lock_);
    for (TextQueue* queue : {&texts_, &files_}) {
        QString entry;
        while (queue->GetSoobD(entry)) {
            const QString mark = MarkOf(entry);
            if ((mark.isEmpty() || Find(mark) == nullptr) && Keeps(entry)) {
                const QString text = WithMark(entry);
                entries_.push_back(Describe(text, disk_.PutSoob(text)));
            }
        }
    }
    // Delivered entries are reset too, because their answer may never come now. The pause is
    // cleared as well, so they go out as soon as QueueUnsent runs.
    for (Entry& e : entries_) {
        if (e.state != State::Settled) {
            e.state = State::Unsent;
            e.sendAfterMs = 0;
        }
    }
    // Marks and echoes are per session: the next server may answer differently.
    marksSeen_ = false;
    echoed_.clear();
    CountUnsent();
}

// A file needs no answer, so its send settles it and the method returns false. A text becomes
// Delivered and waits for Settle. An unknown mark also returns false.
bool Outbox::Sent(const QString& text, bool file) {
    const std::lock_guard guard(lock_);
    const QString mark = MarkOf(text);
    Entry* e = mark.isEmpty() ? nullptr : Find(mark);
    // Only a copy in a send queue is delivered: an answer may have come before the last
    // acknowledgement, and settled the command or put it back to be sent again.
    if (e == nullptr || e->state != State::Queued) {
        return false;
    }
    if (file) {
        e->state = State::Settled;
        DropSettledFront();
        return false;
    }
    e->state = State::Delivered;
    return true;
}

// Linear scan; the first entry carrying the mark is returned.
Outbox::Entry* Outbox::Find(const QString& mark) {
    for (Entry& e : entries_) {
        if (e.mark == mark) {
            return &e;
        }
    }
    return nullptr;
}

// Scans from the front, so the oldest candidate wins, as a server answering in order would. Unsent
// and Settled entries are not out in this session and are skipped.
Outbox::Entry* Outbox::OldestSent(const QString& table, const std::function<bool(const Entry&)>& match) {
    for (Entry& e : entries_) {
        if ((e.state == State::Queued || e.state == State::Delivered) && !e.file && e.table == table &&
            match(e)) {
            return &e;
        }
    }
    return nullptr;
}

// An addition creates a new record, so nothing overtakes it. Only entries after `entry` count,
// whatever their state. Example: an edit of record 7 is refused as busy while a deletion of record
// 7 was handed over later; this returns true, and the edit is settled as refused.
bool Outbox::Overtaken(const Entry& entry) const {
    if (entry.action == TableCmd::NetAddDataDatabase || entry.file) {
        return false;
    }
    bool later = false;
    for (const Entry& e : entries_) {
        if (later && !e.file && e.action != TableCmd::NetAddDataDatabase && e.table == entry.table &&
            e.n_abs == entry.n_abs) {
            return true;
        }
        // Set after the comparison, so the entry is never compared with itself.
        later = later || &e == &entry;
    }
    return false;
}

std::optional<SettledCommand> Outbox::Settle(const CommandAnswer& answer, uint64_t nowMs) {
    const std::lock_guard guard(lock_);
    Entry* e = nullptr;
    if (!answer.mark.isEmpty()) {
        // Once any answer names a mark, unmarked answers other than deletions are no longer
        // matched by order for the rest of the session.
        marksSeen_ = true;
        e = Find(answer.mark);
        // A record update settles an edit or a deletion; an addition waits for its confirmation,
        // which names the record it made.
        if (e != nullptr && answer.kind == CommandAnswer::Kind::Updated &&
            e->action == TableCmd::NetAddDataDatabase) {
            e = nullptr;
        }
    } else if (answer.kind == CommandAnswer::Kind::Deleted) {
        // The deletion shows that the record is gone, whoever's answer it was.
        e = OldestSent(answer.table, [&answer](const Entry& x) {
            return x.action == TableCmd::NetDeleteDataDatabase && x.n_abs == answer.n_abs;
        });
    } else if (!marksSeen_) {
        e = ByOrder(answer);
    }
    // An answer for an entry already settled, such as a duplicate, yields nothing.
    if (e == nullptr || e->state == State::Settled) {
        return std::nullopt;
    }
    SettledCommand s;
    s.mark = e->mark;
    s.table = e->table;
    s.action = e->action;
    // A confirmation carries the number of the record an addition made, and that number replaces
    // the entry's own. A 0 keeps the entry's number.
    s.n_abs = answer.kind == CommandAnswer::Kind::Confirmed && answer.n_abs != 0 ? answer.n_abs : e->n_abs;
    s.refused = answer.kind == CommandAnswer::Kind::Refused;
    s.reason = answer.reason;
    // Only a refusal that names its mark is retried; a refusal matched by order always settles the
    // entry.
    if (s.refused && !answer.mark.isEmpty() && PassingRefusal(answer.reason) && !Overtaken(*e)) {
        // The shift is capped at 4. Refusals 0 to 3 give 1000, 2000, 4000 and 8000 ms. From the
        // fifth on, 16000 is cut to 10000.
        s.sendAgainInMs = std::min(kFirstPauseMs << std::min(e->passingRefusals, 4), kLongestPauseMs);
        ++e->passingRefusals;
        e->sendAfterMs = nowMs + uint64_t(s.sendAgainInMs);
        // Back to Unsent with a future sendAfterMs. QueueUnsent stops at this entry until then,
        // holding back everything after it. The caller still gets refused=true, with sendAgainInMs
        // set.
        e->state = State::Unsent;
        CountUnsent();
        return s;
    }
    e->state = State::Settled;
    DropSettledFront();
    CountUnsent();
    return s;
}

// Settle handles unmarked deletions before calling here, so the Deleted case only returns nothing.
Outbox::Entry* Outbox::ByOrder(const CommandAnswer& answer) {
    auto editOf = [&answer](const Entry& x) {
        return x.action == TableCmd::NetEditDataDatabase && x.n_abs == answer.n_abs;
    };
    switch (answer.kind) {
        case CommandAnswer::Kind::Confirmed: {
            // A confirmation for a record that a pending edit changes is taken as that edit's
            // confirmation before any addition is considered.
            if (Entry* edit = OldestSent(answer.table, editOf)) {
                return edit;
            }
            // The confirmation of an edit that its record update settled already.
            const auto echo =
                std::find(echoed_.begin(), echoed_.end(), std::pair(answer.table, answer.n_abs));
            if (echo != echoed_.end()) {
                echoed_.erase(echo);
                return nullptr;
            }
            // Otherwise the oldest sent addition on the table is taken, and its confirmation
            // supplies the new record's number.
            return OldestSent(answer.table,
                              [](const Entry& x) { return x.action == TableCmd::NetAddDataDatabase; });
        }
        case CommandAnswer::Kind::Refused:
            // A refusal names no action, so the oldest sent entry on the table takes it.
            return OldestSent(answer.table, [](const Entry&) { return true; });
        case CommandAnswer::Kind::Updated: {
            Entry* edit = OldestSent(answer.table, editOf);
            if (edit != nullptr) {
                // The edit's confirmation may still arrive. The echo lets it be consumed above
                // instead of settling an addition.
                echoed_.emplace_back(answer.table, answer.n_abs);
                // At most kEchoesKept are held. Past that the oldest is forgotten, and a
                // confirmation still arriving for it would then be matched as an addition's.
                if (echoed_.size() > kEchoesKept) {
                    echoed_.pop_front();
                }
            }
            return edit;
        }
        case CommandAnswer::Kind::Deleted:
            break;
    }
    return nullptr;
}

// Only a leading run is removed. A settled entry behind an open one stays in memory and on disk
// until everything before it settles. Entries that never reached disk are not counted, so the
// backlog drops only records it holds.
void Outbox::DropSettledFront() {
    int32_t onDisk = 0;
    while (!entries_.empty() && entries_.front().state == State::Settled) {
        onDisk += entries_.front().onDisk ? 1 : 0;
        entries_.pop_front();
    }
    if (onDisk > 0) {
        disk_.DeleteSoobMore(onDisk);
    }
}

// A full recount, because Settle and SessionEnded can change entries anywhere in the deque.
void Outbox::CountUnsent() {
    unsent_ = int32_t(std::count_if(entries_.begin(), entries_.end(),
                                    [](const Entry& e) { return e.state == State::Unsent; }));
}

int32_t Outbox::Open() const {
    const std::lock_guard guard(lock_);
    return int32_t(std::count_if(entries_.begin(), entries_.end(),
                                 [](const Entry& e) { return e.state != State::Settled; }));
}

// Delivered entries are excluded: they reached the server and only await an answer.
int32_t Outbox::Waiting() const {
    const std::lock_guard guard(lock_);
    return int32_t(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) {
        return e.state == State::Unsent || e.state == State::Queued;
    }));
}

// In deque order, the order they were handed over.
std::vector<OutboxEntry> Outbox::OpenEntries() const {
    const std::lock_guard guard(lock_);
    std::vector<OutboxEntry> open;
    for (const Entry& e : entries_) {
        if (e.state != State::Settled) {
            open.push_back({e.text, e.mark});
        }
    }
    return open;
}
