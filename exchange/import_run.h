// Applying the valid lines of an import as the page's "Сохранить" does: the table's Add, every value
// written into its column's edit buffer, Post. Up to a window of lines is in flight at once; each
// line is settled by the answer that names its command's mark: confirmed ("netyesadddatadatabase",
// with the new record's identifier) or refused ("neterrordatadatabase", with the server's reason).
// Answers without the mark of a line in flight (a command sent again after a lost link, an earlier
// save whose wait was given up) belong to someone else and change nothing. A line neither confirmed
// nor refused within the time-out ends the run: its command is still kept by the session and is
// sent again after the next login, so its outcome is not known; it is reported as not confirmed and
// nothing more is sent. Stop ends the run once the lines in flight are settled; what the server
// confirmed stays.
//
// The owner tells the run which command each Post handed over (HandedOver, from the session's
// hand-over report, during Post), feeds the session's events in (Take) and calls Step
// often; all on one thread, the one that edits the table.
#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "exchange/import_check.h"
#include "infra/session_event.h"

class ReplicaTable;

class ImportRun {
  public:
    using Clock = std::chrono::steady_clock;
    enum class State { Waiting, Sent, Confirmed, Refused, Unconfirmed, NotSent };
    struct Result {
        int line = 0;
        State state = State::Waiting;
        int32_t n_abs = 0;  // of a confirmed line
        QString note;       // the server's reason for a refused line
    };

    // Lines kept in flight at once unless the owner says otherwise.
    static constexpr int kDefaultWindow = 64;

    // Only the valid lines of `lines` are sent.
    ImportRun(ReplicaTable& table, const std::vector<ImportLine>& lines, Clock::duration timeout,
              int window = kDefaultWindow);

    // Sends lines while fewer than the window are in flight, or ends the run when the oldest line in
    // flight has waited out the time-out. False once the run has ended.
    bool Step(Clock::time_point now);
    // The session took (kept true) or refused the command the table handed over in the run's Post.
    void HandedOver(const QString& command, bool kept);
    // True when the event (the session's answer to a command) settled a line in flight.
    bool Take(const SessionEvent& event);
    void Stop();

    bool Finished() const { return finished_; }
    const std::vector<Result>& Results() const { return results_; }
    int Count(State state) const;
    // Lines that are neither waiting nor in flight.
    int Settled() const;

  private:
    void Send(size_t index, Clock::time_point now);
    int InFlight() const;
    void End();

    ReplicaTable& table_;
    std::vector<ImportLine> lines_;
    std::vector<Result> results_;
    std::vector<Clock::time_point> sentAt_;
    Clock::duration timeout_;
    int window_;
    size_t next_ = 0;
    // No line before this one is still in flight.
    size_t oldest_ = 0;
    // Lines in flight by their command's mark.
    QHash<QString, size_t> inFlight_;
    // The line whose Post runs, waiting for its hand-over report.
    std::optional<size_t> posting_;
    // Lines in flight whose hand-over was not reported: no answer can be matched to them.
    int unmarked_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
};

// How a line's state reads in reports.
QString ImportStateText(ImportRun::State state);
