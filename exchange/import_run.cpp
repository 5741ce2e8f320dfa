/*
 * Drives an import as a window of table Add/Post calls and settles each line from session answers
 * matched by command mark. The constructor copies only valid lines, each with a Waiting result.
 * Step sends while fewer than the window are in flight; Send writes the values and Posts,
 * HandedOver, called during that Post, files the line under its mark, and Take moves a marked line
 * to Confirmed or Refused. Lines handed over without a usable mark count in unmarked_, which holds
 * the window and End until a time-out clears it.
 */
#include "import_run.h"

#include <algorithm>

#include "infra/session_texts.h"
#include "tables/replica_table.h"

ImportRun::ImportRun(ReplicaTable& table, const std::vector<ImportLine>& lines, Clock::duration timeout,
                     int window)
    : table_(table), timeout_(timeout), window_(std::max(window, 1)) {
    for (const ImportLine& line : lines) {
        if (line.Valid()) {
            lines_.push_back(line);
            results_.push_back({line.line, State::Waiting, 0, {}});
        }
    }
    sentAt_.resize(lines_.size());
    // With no valid line the run is finished from the start and Step returns false at once.
    finished_ = lines_.empty();
}

bool ImportRun::Step(Clock::time_point now) {
    if (finished_) {
        return false;
    }
    // oldest_ only moves forward past lines no longer Sent, so the time-out is measured from the
    // earliest line still awaiting an answer.
    while (oldest_ < next_ && results_[oldest_].state != State::Sent) {
        ++oldest_;
    }
    // With a 30 s time-out and the oldest line sent at 10 s, a Step at 40 s turns every line still
    // Sent into Unconfirmed; clearing the in-flight bookkeeping lets End finish at once and mark
    // Waiting lines NotSent.
    if (oldest_ < next_ && now - sentAt_[oldest_] >= timeout_) {
        for (size_t i = oldest_; i < next_; ++i) {
            if (results_[i].state == State::Sent) {
                results_[i].state = State::Unconfirmed;
            }
        }
        inFlight_.clear();
        unmarked_ = 0;
        stopping_ = true;
        End();
        return false;
    }
    // After Stop or once every line is sent, only End runs; it finishes when nothing is in flight,
    // and Step returns true until then.
    if (stopping_ || next_ >= lines_.size()) {
        End();
        return !finished_;
    }
    const auto guard = table_.Guard();
    // The operator is adding or editing a record of this table: the run waits, it does not take over.
    if (table_.inEditMode) {
        return true;
    }
    // A line whose hand-over is refused settles as NotSent and takes no window place, so the loop
    // goes on sending.
    while (InFlight() < window_ && next_ < lines_.size()) {
        Send(next_++, now);
    }
    return true;
}

void ImportRun::Send(size_t index, Clock::time_point now) {
    table_.Add();
    for (const auto& [name, value] : lines_[index].values) {
        // A value whose column is not found is skipped; the line's other values are still written.
        if (TableColumn* column = table_.FindColumn(name, true)) {
            WriteCell(*column, value);
        }
    }
    results_[index].state = State::Sent;
    sentAt_[index] = now;
    // Set before Post so HandedOver, called from inside Post, knows which line was handed over; a
    // report outside Post finds it empty and is ignored.
    posting_ = index;
    table_.Post();
    if (posting_) {
        // Nobody reported the hand-over: no answer can be told apart as this line's.
        posting_.reset();
        ++unmarked_;
    }
}

void ImportRun::HandedOver(const QString& command, bool kept) {
    if (!posting_) {
        return;
    }
    const size_t index = *posting_;
    posting_.reset();
    const QString mark = MarkOf(command);
    // A refused hand-over settles the line at once as NotSent; it never enters the in-flight
    // count.
    if (!kept) {
        results_[index].state = State::NotSent;
    } else if (mark.isEmpty()) {
        // A kept command without a mark still holds a window place, since no answer can be matched
        // to it.
        ++unmarked_;
    } else {
        inFlight_.insert(mark, index);
    }
}

bool ImportRun::Take(const SessionEvent& event) {
    if (event.kind != SessionEvent::Kind::Confirmed && event.kind != SessionEvent::Kind::Refused) {
        return false;
    }
    // An empty event mark is never looked up, so unmarked answers never settle a line.
    const auto line = event.mark.isEmpty() ? inFlight_.end() : inFlight_.find(event.mark);
    if (line == inFlight_.end()) {
        return false;
    }
    Result& result = results_[line.value()];
    if (event.kind == SessionEvent::Kind::Confirmed) {
        result.state = State::Confirmed;
        result.n_abs = event.record;
    } else {
        result.state = State::Refused;
        result.note = event.reason;
    }
    inFlight_.erase(line);
    return true;
}

int ImportRun::InFlight() const {
    return int(inFlight_.size()) + unmarked_;
}

void ImportRun::Stop() {
    // Lines in flight keep being settled by Take; End finishes now only if none remain, otherwise
    // a later Step does.
    stopping_ = true;
    End();
}

void ImportRun::End() {
    // Nothing changes while any line is in flight, so Waiting lines turn NotSent only when the run
    // really ends.
    if (InFlight() > 0) {
        return;
    }
    for (Result& result : results_) {
        if (result.state == State::Waiting) {
            result.state = State::NotSent;
        }
    }
    finished_ = true;
}

int ImportRun::Count(State state) const {
    return int(std::count_if(results_.begin(), results_.end(),
                             [state](const Result& r) { return r.state == state; }));
}

int ImportRun::Settled() const {
    // With 10 results, 3 Waiting and 2 Sent, 5 are settled.
    return int(results_.size()) - Count(State::Waiting) - Count(State::Sent);
}

QString ImportStateText(ImportRun::State state) {
    switch (state) {
        case ImportRun::State::Waiting:
            return QStringLiteral("ожидает");
        case ImportRun::State::Sent:
            return QStringLiteral("отправлена");
        case ImportRun::State::Confirmed:
            return QStringLiteral("подтверждена сервером");
        case ImportRun::State::Refused:
            return QStringLiteral("отклонена сервером");
        case ImportRun::State::Unconfirmed:
            return QStringLiteral("не подтверждена сервером");
        case ImportRun::State::NotSent:
            return QStringLiteral("не отправлена");
    }
    return {};
}
