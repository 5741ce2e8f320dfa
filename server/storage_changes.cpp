// The change log and what other servers committed: catching up, reading tables again when the log
// does not continue, and the connection's outages.
#include <algorithm>

#include "change_notice.h"
#include "infra/codepage.h"
#include "storage.h"
#include "storage_sql.h"

namespace {

// The change log keeps this many entries; a server that was away for more reads the tables again.
constexpr int64_t kKeptChanges = 100000;
// Pruning is tried only on every kPruneEvery-th change and only once the log holds more than
// kKeptChanges entries. At change 101000, for example, the entries up to 1000 are deleted, which
// leaves 1001..101000.
constexpr int64_t kPruneEvery = 1000;

}  // namespace

// The sequence number is taken by incrementing lastSeq_ when the insert is appended to the batch,
// not when the batch runs. The prune, if any, is queued behind the insert in the same batch.
void Storage::logChange(SqlBatch& batch, const QString& table, int kind, int64_t item,
                        const QString& column) {
    const int64_t seq = ++lastSeq_;
    batch.push_back({StorageSql::InsertChange(),
                     {SqlValue::Int(seq), SqlValue::Text(table), SqlValue::Int(kind), SqlValue::Int(item),
                      SqlValue::Text(column)},
                     {}});
    if (seq % kPruneEvery == 0 && seq > kKeptChanges) {
        batch.push_back({StorageSql::PruneChanges(), {SqlValue::Int(seq - kKeptChanges)}, {}});
    }
}

// One row of the change log, in the column order of SelectChanges: seq, tbl, kind, item, col.
struct Storage::LogEntry {
    int64_t seq;
    QString table;
    int kind;
    int64_t item;
    QString column;
};

// Filled by the callbacks of readLog and selectChanges. newest and oldest are both 0 when the log
// is empty.
struct Storage::LogRead {
    int64_t newest = 0;
    int64_t oldest = 0;
    std::vector<LogEntry> entries;  // a page from the last change applied on
};

// The callback holds `read` by reference, so `read` must outlive the run of the returned
// statement. Rows arrive in seq order, at most kChangesPage of them.
SqlStatement Storage::selectChanges(int64_t after, LogRead& read) {
    return {StorageSql::SelectChanges(), {SqlValue::Int(after)}, [&read](const SqlRow& r) {
                read.entries.push_back({r.integer(0), QString::fromUtf8(r.bytes(1)), int(r.integer(2)),
                                        r.integer(3), QString::fromUtf8(r.bytes(4))});
            }};
}

// The first page starts after lastSeq_ as it stands when the batch is built, and it is read in the
// same batch as the log's bounds.
SqlBatch Storage::readLog(LogRead& read) const {
    return {{StorageSql::SelectLastChange(),
             {},
             [&read](const SqlRow& r) {
                 read.newest = r.integer(0);
                 read.oldest = r.integer(1);
             }},
            selectChanges(lastSeq_, read)};
}

// The log is read ahead of the caller's statements in one batch passed to beginWrite. It is
// applied only after that succeeds, and either failure is reported through failed().
bool Storage::lockAndCatchUp(const SqlBatch& also) {
    if (!db_->connected()) {
        lastError_ = QStringLiteral("database unavailable");
        return false;
    }
    LogRead read;
    SqlBatch batch = readLog(read);
    batch.insert(batch.end(), also.begin(), also.end());
    if (!db_->beginWrite(batch) || !applyLog(read)) {
        return failed();
    }
    return true;
}

// Same log read as lockAndCatchUp, but through runBatch and without further statements.
bool Storage::catchUp() {
    LogRead read;
    return db_->runBatch(readLog(read)) && applyLog(read);
}

// Example of the gap case: lastSeq_ 500 and oldest 1200 means 1200 > 501, so the tables are read
// again. An empty log (newest 0) with lastSeq_ above 0 takes the same path through newest <
// lastSeq_.
bool Storage::applyLog(LogRead& read) {
    if (read.newest == lastSeq_) {
        return true;
    }
    // The log is behind this server (the database was replaced) or no longer reaches back to the last
    // change seen (pruned while the server was away): only the tables themselves can tell.
    if (read.newest < lastSeq_ || read.oldest > lastSeq_ + 1) {
        if (log_) {
            log_(QStringLiteral("change log does not continue from change %1: reading every table again")
                     .arg(lastSeq_));
        }
        if (!resyncAll()) {
            return false;
        }
        // lastSeq_ moves to the newest change seen before the tables were read.
        lastSeq_ = read.newest;
        return true;
    }
    // applyEntries advances lastSeq_, so each further page starts after the last applied change. A
    // full page always causes one more read, which may come back empty and end the loop.
    for (;;) {
        if (!applyEntries(read.entries)) {
            return false;
        }
        if (read.entries.size() < StorageSql::kChangesPage) {
            return true;
        }
        read.entries.clear();
        if (!db_->runBatch({selectChanges(lastSeq_, read)})) {
            return false;
        }
    }
}

bool Storage::applyEntries(const std::vector<LogEntry>& entries) {
    // The records and dictionary entries of a run of changes are read in one batch; a table read
    // again ends the run.
    SqlBatch batch;
    // batchEnd is the last change queued. lastSeq_ is moved to it only inside flush, after the
    // batch ran, so a failed read leaves lastSeq_ at the end of the last run that succeeded.
    int64_t batchEnd = lastSeq_;
    const auto flush = [&] {
        if (!batch.empty() && !db_->runBatch(batch)) {
            return false;
        }
        batch.clear();
        lastSeq_ = batchEnd;
        return true;
    };
    for (const LogEntry& e : entries) {
        TableData* t = table(e.table);
        // A Table entry for a table this server does not hold goes to readChange, which ignores it
        // because t is null. Its seq still counts.
        if (t && e.kind == int(StorageSql::ChangeKind::Table)) {
            // Reads queued for earlier entries run before the table is read again, keeping the
            // log's order.
            if (!flush() || !resyncTable(*t)) {
                return false;
            }
        } else {
            readChange(e, t, batch);
        }
        batchEnd = e.seq;
    }
    return flush();
}

// With `values` (a row carried in a notice) each callback runs at once on that row. Without it,
// the statement is queued in `batch` and its callback runs when the batch does.
void Storage::readChange(const LogEntry& e, TableData* t, SqlBatch& batch, const SqlRow* values) {
    using StorageSql::ChangeKind;
    const auto take = [&batch, values](SqlStatement&& read) {
        if (values) {
            read.eachRow(*values);
        } else {
            batch.push_back(std::move(read));
        }
    };
    // A change to the users only bumps usersVersion_, whatever table it names.
    if (e.kind == int(ChangeKind::Users)) {
        ++usersVersion_;
        return;
    }
    if (!t) {
        return;
    }
    // The item is cut to 32 bits for the dictionary key.
    const uint32_t key = uint32_t(e.item);
    if (e.kind == int(ChangeKind::Dictionary)) {
        const int col = t->def().indexOf(e.column);
        // An entry is read only for a column this table has and whose field code is a dictionary
        // one; anything else is dropped.
        if (col >= 0 && FieldIsDictionary(t->def().columns[size_t(col)].code)) {
            take({StorageSql::SelectDictionaryEntry(),
                  {SqlValue::Text(e.table), SqlValue::Text(e.column), SqlValue::Int(e.item)},
                  [t, col, key](const SqlRow& r) {
                      t->putDictionaryEntry(col, key, toAnsi(QString::fromUtf8(r.bytes(0))));
                  }});
        }
        return;
    }
    if (e.kind != int(ChangeKind::Record) && e.kind != int(ChangeKind::Deleted)) {
        return;
    }
    const bool deleted = e.kind == int(ChangeKind::Deleted);
    take(
        {StorageSql::SelectRecord(t->def()), {SqlValue::Int(e.item)}, [this, t, e, deleted](const SqlRow& r) {
             bool changed = false;
             const int32_t row = putRow(*t, r, changed);
             // A negative row from putRow means the record was not stored; it is logged, and
             // nothing is reported in applied_.
             if (row >= 0) {
                 applied_.push_back({t, row, deleted, {}});
             } else if (log_) {
                 log_(QStringLiteral("change %1: record %2 of %3 comes before the last one held, left out")
                          .arg(e.seq)
                          .arg(e.item)
                          .arg(e.table));
             }
         }});
}

// Dictionaries are read first, then every record row. Only rows that putRow reports as changed go
// to applied_. Their deleted flag is set only when the row turned deleted in this read, not when
// it was deleted already.
bool Storage::resyncTable(TableData& t) {
    return readDictionaries(t) && eachRecordRow(t, [&](const SqlRow& r) {
               const int32_t known = t.rowOf(int32_t(r.integer(0)));
               const bool wasDeleted = known >= 0 && t.isDeleted(known);
               bool changed = false;
               const int32_t row = putRow(t, r, changed);
               if (row >= 0 && changed) {
                   applied_.push_back({&t, row, !wasDeleted && t.isDeleted(row), {}});
               }
           });
}

// The users may have changed too, so their version is bumped. The first table that fails stops the
// whole read.
bool Storage::resyncAll() {
    ++usersVersion_;
    for (TableData& t : tables_) {
        if (!resyncTable(t)) {
            return false;
        }
    }
    return true;
}

// ---- other servers' changes, outages

int Storage::announcementSocket() const {
    // -1 when there is no database.
    return db_ ? db_->announcementSocket() : -1;
}

bool Storage::available() const {
    return db_ && db_->connected();
}

void Storage::refresh() {
    if (!db_ || !db_->connected()) {
        return;
    }
    // A database that announces nothing (SQLite) is not shared: nothing changes behind this server.
    std::vector<QByteArray> notices;
    // A false result is either a database with no announcements or a lost connection; the
    // connection state tells them apart.
    if (db_->takeAnnouncements(notices)) {
        // Notices come in commit order: once one cannot be applied, the log tells the rest.
        const bool applied = std::all_of(notices.begin(), notices.end(),
                                         [this](const QByteArray& n) { return applyNotice(n); });
        if (!applied && !catchUp()) {
            failed();
        }
    } else if (!db_->connected()) {
        failed();
    }
}

bool Storage::applyNotice(QByteArrayView text) {
    using StorageSql::ChangeKind;
    ChangeNotice notice;
    if (!DecodeChangeNotice(text, notice)) {
        return false;
    }
    // A notice whose changes are all at or below lastSeq_ was already applied and counts as done.
    if (notice.last() <= lastSeq_) {
        return true;
    }
    const bool known = std::all_of(notice.entries.begin(), notice.entries.end(), [](const auto& e) {
        return e.kind == int(ChangeKind::Record) || e.kind == int(ChangeKind::Deleted) ||
               e.kind == int(ChangeKind::Dictionary);
    });
    // Example: with lastSeq_ 40, a notice starting at 41 is applied and its three entries bring
    // lastSeq_ to 43. One starting at 43 is refused, and so is any notice holding a Users or Table
    // entry, so the log is read instead.
    if (notice.first != lastSeq_ + 1 || !known) {
        return false;
    }
    SqlBatch none;
    for (const ChangeNotice::Entry& n : notice.entries) {
        const ParamsRow values(n.values);
        // The row carried in the notice is used, so no database read is made.
        readChange({lastSeq_ + 1, n.table, n.kind, n.item, n.column}, table(n.table), none, &values);
        ++lastSeq_;
    }
    return true;
}

void Storage::upkeep() {
    // Acts only when a database exists, is disconnected and reconnect succeeds.
    if (!db_ || db_->connected() || !db_->reconnect()) {
        return;
    }
    if (log_) {
        log_(QStringLiteral("database connection restored"));
    }
    down_ = false;
    if (!catchUp()) {
        failed();
    }
}

std::vector<Storage::Applied> Storage::takeApplied() {
    // Hands the list over and leaves applied_ empty in the same step.
    return std::exchange(applied_, {});
}
