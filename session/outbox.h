// Outbox: the operator's commands from the moment a table hands one over until the server has
// answered it. Each is written to the backlog on disk (dd8) before it is queued for sending, in the
// order handed over, and leaves the backlog only once it is settled: confirmed or refused by the
// server, its record update or deletion applied, or, for a file to send, the upload done or given
// up. Closing the program, a signal or a crash therefore loses nothing: the next start reads the
// backlog and sends what it holds after login. After every login each command not yet settled is
// sent again; it carries a mark (a GUID given at hand-over and kept on disk with it), so a server
// that stored it already answers with what it stored instead of storing it twice.
//
// Answers are matched by the mark the server names in them. A server that names none is matched by
// order (docs/protocol.md says what is guessed then).
//
// A refusal that names the command's mark and says the server's database was busy or unavailable
// does not settle it: whether it was stored is not known, or it was not stored for a passing reason,
// and its mark keeps a copy from being stored twice. The command goes out again after a pause that
// doubles with each such refusal (from 1 s to 10 s), unless a later command of the operator's
// changes or deletes the same record meanwhile: sent again after that one, it would undo it, so it
// is then settled as refused. Nothing handed over later is queued before it.
//
// Thread-safety: Add runs on the thread that edits a table, everything else on the client thread;
// one lock covers the entries and the client's two send queues, so that a command handed over while
// a session ends is neither lost nor queued twice.
#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class CommandBacklog;
class TextQueue;

// What the server said about a command, or what of it the client applied.
struct CommandAnswer {
    enum class Kind {
        Confirmed,  // "netyesadddatadatabase"
        Refused,    // "neterrordatadatabase"
        Updated,    // a record update (the text one names the mark of the change that caused it)
        Deleted,    // a record deletion
    };
    Kind kind = Kind::Confirmed;
    QString table;
    int32_t n_abs = 0;
    QString mark;  // empty when the server named none
    QString reason;
};

// A command an answer settled.
struct SettledCommand {
    QString mark;
    QString table;
    QString action;  // the table command's word, or "putfile"
    int32_t n_abs = 0;
    bool refused = false;
    QString reason;
    // Not 0: the refusal was for a passing reason; the command is kept and sent again after this
    // many milliseconds.
    int64_t sendAgainInMs = 0;
};

// One open command, as the journal lists it at start.
struct OutboxEntry {
    QString text;
    QString mark;
};

class Outbox {
  public:
    // texts and files are the client's send queues of JSON commands and of files.
    Outbox(CommandBacklog& disk, TextQueue& texts, TextQueue& files);

    // Takes in what the backlog holds from an earlier run; call before the client thread starts.
    void Load();

    // A table handed a command over: it gets its mark, goes to disk and, when nothing older waits
    // to be queued, into the send queue. The command as kept (with its mark), or an empty text when
    // the disk did not take it (then it is not kept and not sent). A text that is no table edit
    // command only goes into the send queue (empty when that refused it).
    QString Add(const QString& command);

    // Whether a queued text is one the outbox keeps: table edit commands and files to send.
    static bool Keeps(const QString& entry);

    // Puts the entries not yet queued in this session into the send queues, oldest first, as far as
    // the queues take them and up to one whose pause after a passing refusal lasts beyond nowMs (a
    // millisecond clock). Returns how many went.
    int32_t QueueUnsent(uint64_t nowMs);
    // A session ended or a new one begins: the send queues are emptied, an entry the outbox does not
    // hold yet that it keeps (a file to send, an edit put straight into the queue) is kept, and every
    // entry not settled is sent again once the next session has loaded its tables.
    void SessionEnded();
    // Every packet of a text reached the server, or a file was sent or given up (which settles it).
    // True when that was a text the outbox keeps.
    bool Sent(const QString& text, bool file);
    // Settles the command an answer belongs to: by mark, else by order. Nothing when none matches.
    // nowMs is the clock QueueUnsent is given.
    std::optional<SettledCommand> Settle(const CommandAnswer& answer, uint64_t nowMs);

    // Entries not settled.
    int32_t Open() const;
    // Entries not yet delivered to the server.
    int32_t Waiting() const;
    std::vector<OutboxEntry> OpenEntries() const;

  private:
    enum class State { Unsent, Queued, Delivered, Settled };
    struct Entry {
        QString text;
        QString mark;
        QString table;
        QString action;
        int32_t n_abs = 0;
        bool file = false;
        bool onDisk = true;
        State state = State::Unsent;
        // Refusals for a passing reason so far, and when the command may go out again.
        int32_t passingRefusals = 0;
        uint64_t sendAfterMs = 0;
    };
    static Entry Describe(const QString& text, bool onDisk);
    Entry* Find(const QString& mark);
    // Whether a command handed over after `entry` changes or deletes the record it changes.
    bool Overtaken(const Entry& entry) const;
    // The oldest entry sent in this session that an answer without a mark may belong to.
    Entry* OldestSent(const QString& table, const std::function<bool(const Entry&)>& match);
    // The entry an answer without a mark belongs to, from a server that names no marks.
    Entry* ByOrder(const CommandAnswer& answer);
    bool Put(Entry& entry);
    // Settled entries at the front leave memory and the disk.
    void DropSettledFront();
    void CountUnsent();

    CommandBacklog& disk_;
    TextQueue& texts_;
    TextQueue& files_;
    mutable std::mutex lock_;
    std::deque<Entry> entries_;
    // Edits settled by their record update from a server that names no marks; their confirmation
    // may still come and must not settle an addition.
    std::deque<std::pair<QString, int32_t>> echoed_;
    // The server named a mark in an answer during this session.
    bool marksSeen_ = false;
    // Entries not yet queued in this session.
    int32_t unsent_ = 0;
};
