/*
 * Sets up and writes the in-memory tables through SqlDatabase, and the shared state ties the steps
 * together. open picks the database from the name, migrates its schema under the write lock, reads
 * the change log position and then every table. Writes take three paths: a bulk run between
 * begin() and commit(), single own writes, and a client's change (beginChange, then nextId or
 * appliedBefore, then commitChange or abandonChange). All of them finish through endWrite or
 * failed(). lastSeq_ is put back to where the write began whenever it does not commit;
 * inBulk_/bulkFailed_, prefetched_ and atOnce_/raced_ carry state from one call to the next.
 */
#include "storage.h"

#include <QElapsedTimer>
#include <algorithm>
#include <utility>

#include "change_notice.h"
#include "infra/codepage.h"
#include "postgres_database.h"
#include "sqlite_database.h"
#include "storage_sql.h"

namespace {

// How long a server starting waits for its turn at the write lock.
constexpr int64_t kStartWaitMs = 30000;

// Equal values, or both NaN (a != a holds only for NaN), so rereading a NaN is not taken as a
// change; 0.0 and -0.0 also count as the same.
bool sameReal(double a, double b) {
    return a == b || (a != a && b != b);
}

}  // namespace

Storage::Storage() {
    // One TableData per schema table, in the order ServerTables() gives them.
    for (const TableDef& def : ServerTables()) {
        tables_.emplace_back(def);
    }
}

Storage::~Storage() = default;

bool Storage::open(const QString& database, QString& error) {
    // A PostgreSQL URI selects the shared database; anything else is opened as an SQLite file. If
    // opening fails, db_ is left unset and the reason comes from the object that failed.
    if (PostgresDatabase::IsUri(database)) {
        auto pg = std::make_unique<PostgresDatabase>();
        if (!pg->open(database)) {
            error = pg->error();
            return false;
        }
        db_ = std::move(pg);
        shared_ = true;
    } else {
        auto lite = std::make_unique<SqliteDatabase>();
        if (!lite->open(database)) {
            error = lite->error();
            return false;
        }
        db_ = std::move(lite);
    }
    // The schema must be current before the log and record tables are read.
    if (!migrate(error)) {
        return false;
    }
    // The log position is read before the tables: a change committed in between is applied once
    // more, which changes nothing, rather than not at all.
    if (!db_->run(StorageSql::SelectLastChange(), {}, [this](const SqlRow& r) { lastSeq_ = r.integer(0); })) {
        error = db_->error();
        return false;
    }
    for (TableData& t : tables_) {
        if (!readTable(t)) {
            error = db_->error();
            return false;
        }
    }
    return true;
}

bool Storage::migrate(QString& error) {
    // At start nothing waits on this server: it waits its turn while another holds the write lock
    // (another server starting, or filling its tables).
    QElapsedTimer waited;
    waited.start();
    // The start is retried for up to kStartWaitMs, but only while the failure is busy(). Any other
    // failure leaves locked false, so ok is false and the error below reports it.
    bool locked = db_->beginWrite();
    while (!locked && db_->busy() && waited.elapsed() < kStartWaitMs) {
        locked = db_->beginWrite();
    }
    // -1 stands for "no version row", which is a fresh database; it is given row 0 and then
    // migrated through every version.
    int version = -1;
    bool ok = locked && db_->run(StorageSql::CreateVersionTable()) &&
              db_->run(StorageSql::SelectVersion(), {},
                       [&version](const SqlRow& r) { version = int(r.integer(0)); });
    if (ok && version < 0) {
        version = 0;
        ok = db_->run(StorageSql::InsertVersion(), {SqlValue::Int(0)});
    }
    // A newer schema than this build knows is refused, and nothing is changed.
    if (ok && version > StorageSql::kSchemaVersion) {
        db_->rollback();
        error = QStringLiteral("the database has schema version %1, newer than this server's %2")
                    .arg(version)
                    .arg(StorageSql::kSchemaVersion);
        return false;
    }
    // Each step is followed by its version update, all inside one transaction. For example, from
    // version 2 with kSchemaVersion 4 it runs MigrationTo(3), sets 3, runs MigrationTo(4), sets 4;
    // any failure undoes all of it.
    for (int v = version + 1; ok && v <= StorageSql::kSchemaVersion; ++v) {
        for (const QByteArray& step : StorageSql::MigrationTo(v, db_->types())) {
            ok = ok && db_->run(step);
        }
        ok = ok && db_->run(StorageSql::UpdateVersion(), {SqlValue::Int(v)});
    }
    if (!ok || !db_->commit()) {
        error = db_->error();
        db_->rollback();
        return false;
    }
    return true;
}

bool Storage::readDictionaries(TableData& t) {
    struct Entry {
        int col;
        uint32_t key;
        QByteArray text;
    };
    // Rows are gathered first and put into the table only after run() returns, since a row can
    // only be read while its callback runs. Rows naming an unknown column or a non-dictionary
    // column are skipped.
    std::vector<Entry> entries;
    const bool ok =
        db_->run(StorageSql::SelectDictionaries(), {SqlValue::Text(t.def().name)}, [&](const SqlRow& r) {
            const int col = t.def().indexOf(QString::fromUtf8(r.bytes(0)));
            if (col >= 0 && FieldIsDictionary(t.def().columns[size_t(col)].code)) {
                entries.push_back({col, uint32_t(r.integer(1)), toAnsi(QString::fromUtf8(r.bytes(2)))});
            }
        });
    for (const Entry& e : entries) {
        const std::vector<DictionaryEntry>& dict = t.column(e.col).dict;
        // Only entries not already held with the same key and text are put, so rereading a table
        // adds nothing that is already there.
        const bool known = std::any_of(dict.begin(), dict.end(), [&e](const DictionaryEntry& d) {
            return d.key == e.key && d.text == e.text;
        });
        if (!known) {
            t.putDictionaryEntry(e.col, e.key, e.text);
        }
    }
    // Entries read before a failure are still applied; ok reports only the statement's own result.
    return ok;
}

bool Storage::eachRecordRow(const TableData& t, const std::function<void(const SqlRow&)>& each) {
    const QByteArray select = StorageSql::SelectRecordPage(t.def());
    // Keyset paging: each page asks for identifiers after the last one seen. A short page ends the
    // loop; when the row count is an exact multiple of kRecordPage, one extra empty page ends it.
    for (int64_t after = 0;;) {
        int rows = 0;
        const bool ok = db_->run(select, {SqlValue::Int(after)}, [&](const SqlRow& r) {
            each(r);
            after = r.integer(0);
            ++rows;
        });
        if (!ok) {
            return false;
        }
        if (rows < StorageSql::kRecordPage) {
            return true;
        }
    }
}

bool Storage::readTable(TableData& t) {
    return readDictionaries(t) && eachRecordRow(t, [&](const SqlRow& r) {
               // During a full read, whether a row changed does not matter.
               bool changed = false;
               putRow(t, r, changed);
           });
}

int32_t Storage::putRow(TableData& t, const SqlRow& r, bool& changed) {
    const TableDef& def = t.def();
    const int64_t id = r.integer(0);
    // Identifiers must fit 1..INT32_MAX; any other value is not placed and gives -1.
    if (id <= 0 || id > INT32_MAX) {
        return -1;
    }
    int32_t row = t.rowOf(int32_t(id));
    // A new record counts as changed, so every column below is written whatever its value.
    changed = row < 0;
    if (row < 0) {
        // Rows keep identifier order: one that does not come after the last cannot be placed.
        if (t.count() > 0 && t.nAbsAt(t.count() - 1) > id) {
            return -1;
        }
        row = t.appendRecordWithId(int32_t(id));
    }
    // Column 0 is the identifier itself, so values start at column 1, read at the same index in
    // the row.
    for (size_t c = 1; c < def.columns.size(); ++c) {
        const uint8_t code = def.columns[c].code;
        const int i = int(c);
        if (IsRealCode(code)) {
            const double v = r.real(i);
            if (changed || !sameReal(t.realAt(row, i), v)) {
                t.setReal(row, i, v);
                changed = true;
            }
        } else if (IsTextCode(code) || code == FieldCode::ByteArray) {
            const QByteArray raw = r.bytes(i);
            // Text is UTF-8 in the database and kept in memory in the code page (toAnsi);
            // ByteArray columns are kept raw.
            const QByteArray v = code == FieldCode::ByteArray ? raw : toAnsi(QString::fromUtf8(raw));
            if (changed || t.bytesAt(row, i) != v) {
                t.setBytes(row, i, v);
                changed = true;
            }
        } else {
            const int64_t v = r.integer(i);
            if (changed || t.intAt(row, i) != v) {
                t.setInt(row, i, v);
                changed = true;
            }
        }
    }
    return row;
}

TableData* Storage::table(const QString& name) {
    for (TableData& t : tables_) {
        if (t.def().name == name) {
            return &t;
        }
    }
    return nullptr;
}

SqlParams Storage::recordParams(const TableData& t, int32_t row) const {
    const TableDef& def = t.def();
    SqlParams params;
    params.reserve(def.columns.size());
    // Unlike putRow, this includes column 0, so there is one parameter per column in position
    // order, with texts converted back to UTF-8.
    for (size_t c = 0; c < def.columns.size(); ++c) {
        const uint8_t code = def.columns[c].code;
        const int i = int(c);
        if (IsRealCode(code)) {
            params.push_back(SqlValue::Real(t.realAt(row, i)));
        } else if (IsTextCode(code)) {
            params.push_back(SqlValue::Text(fromAnsi(t.bytesAt(row, i))));
        } else if (code == FieldCode::ByteArray) {
            params.push_back(SqlValue::Bytes(t.bytesAt(row, i)));
        } else {
            params.push_back(SqlValue::Int(t.intAt(row, i)));
        }
    }
    return params;
}

bool Storage::failed() {
    // The error is taken before rollback() so that the rollback cannot replace it. Inside a bulk
    // write, this also marks the whole bulk as failed.
    lastError_ = db_->error();
    db_->rollback();
    bulkFailed_ = bulkFailed_ || inBulk_;
    if (db_->busy()) {
        // Another server (or a session of the database's own) held the write lock too long.
        if (log_) {
            log_(
                QStringLiteral("database busy: %1; the change is refused, to be sent again").arg(lastError_));
        }
        lastError_ = Storage::kBusyReason;
    } else if (!db_->connected()) {
        // The outage is logged only on the first failure after the database was up; down_ stays
        // set.
        if (!down_ && log_) {
            log_(QStringLiteral("database unavailable: %1; changes are refused until it is back")
                     .arg(lastError_));
        }
        down_ = true;
        lastError_ = QStringLiteral("database unavailable");
    } else if (log_) {
        log_(QStringLiteral("database error: ") + lastError_);
    }
    // It always returns false, so callers can write `run(...) || failed()`.
    return false;
}

bool Storage::endWrite(bool ok, const SqlBatch& last, int64_t before, const QByteArray& notice, bool atOnce) {
    if (ok) {
        // The announcement is made inside the transaction, so the other servers hear of it only
        // when it commits.
        db_->announce(notice);
        if (atOnce ? db_->writeAtOnce(last) : db_->commit(last)) {
            return true;
        }
    }
    // The log position goes back to what it was before this write, so the next write numbers its
    // entries from the same point.
    lastSeq_ = before;
    // Written at once and still connected, the database refused the log number (another server's
    // change came first) or the mark (the command was applied before), unless the lock was not free
    // in time. Made again under the lock, a change refused for another reason is refused then.
    raced_ = ok && atOnce && db_->connected() && !db_->busy();
    // A race is not a failure: it is not logged, and raced() tells the caller to redo the change
    // under the lock.
    if (raced_) {
        lastError_ = db_->error();
        return false;
    }
    return failed();
}

bool Storage::endOwnOrBulkWrite(bool own, const SqlBatch& batch, int64_t before) {
    if (!own) {
        // Inside a bulk write the batch just runs in the open transaction, and nothing more is run
        // once the bulk has failed; the bulk commit logs the change and commits.
        return !bulkFailed_ && (db_->runBatch(batch) || failed());
    }
    return endWrite(true, batch, before);
}

// ---- writes of this process alone

void Storage::begin() {
    // The start position is kept so that commit() can restore it if anything in the bulk fails.
    bulkTables_.clear();
    bulkStartSeq_ = lastSeq_;
    inBulk_ = true;
    // The records are made while the lock is held: the transaction may stay idle meanwhile.
    bulkFailed_ = !lockAndCatchUp(db_->patientWrite());
}

bool Storage::commit() {
    inBulk_ = false;
    SqlBatch logged;
    // A bulk write is logged as one Table change per table it touched (item 0), rather than one
    // entry per record.
    for (TableData* t : bulkTables_) {
        logChange(logged, t->def().name, int(StorageSql::ChangeKind::Table), 0, {});
    }
    bulkTables_.clear();
    // The log entries just added are dropped by putting lastSeq_ back; none of the bulk is stored.
    if (bulkFailed_) {
        lastSeq_ = bulkStartSeq_;
        return false;
    }
    return endWrite(true, logged, bulkStartSeq_);
}

bool Storage::saveRecord(const TableData& t, int32_t row) {
    if (inBulk_) {
        // Each table is recorded once. table() gives the non-const pointer to the same table by
        // its name.
        if (std::find(bulkTables_.begin(), bulkTables_.end(), &t) == bulkTables_.end()) {
            bulkTables_.push_back(table(t.def().name));
        }
        return !bulkFailed_ &&
               (db_->run(StorageSql::UpsertRecord(t.def()), recordParams(t, row)) || failed());
    }
    if (!lockAndCatchUp()) {
        return false;
    }
    const int64_t before = lastSeq_;
    // A write of its own: the upsert and its Record log entry, which names the record by nAbs,
    // commit together.
    SqlBatch batch{{StorageSql::UpsertRecord(t.def()), recordParams(t, row), {}}};
    logChange(batch, t.def().name, int(StorageSql::ChangeKind::Record), t.nAbsAt(row), {});
    return endWrite(true, batch, before);
}

bool Storage::saveDictionaries(const TableData& t) {
    const bool own = !inBulk_;
    if (own && !lockAndCatchUp()) {
        return false;
    }
    const int64_t before = lastSeq_;
    SqlBatch batch;
    for (size_t c = 0; c < t.def().columns.size(); ++c) {
        if (!FieldIsDictionary(t.def().columns[c].code)) {
            continue;
        }
        for (const DictionaryEntry& e : t.column(int(c)).dict) {
            batch.push_back({StorageSql::UpsertDictionaryEntry(),
                             {SqlValue::Text(t.def().name), SqlValue::Text(t.def().columns[c].name),
                              SqlValue::Int(e.key), SqlValue::Text(fromAnsi(e.text))},
                             {}});
            // Inside a bulk, no entry is logged one by one, since commit() logs the whole table.
            if (own) {
                logChange(batch, t.def().name, int(StorageSql::ChangeKind::Dictionary), e.key,
                          t.def().columns[c].name);
            }
        }
    }
    return endOwnOrBulkWrite(own, batch, before);
}

// ---- a client's change

bool Storage::beginChange(const TableData* adding, const QString& mark) {
    prefetched_ = {};
    // Only edits and deletions start at once, and only when connected and not right after a race;
    // raced_ is cleared here, so a race forces one locked attempt.
    atOnce_ = !adding && !raced_ && db_->connected();
    raced_ = false;
    if (atOnce_) {
        return true;
    }
    // The values are filled in by the lock exchange, and copied into prefetched_ only when that
    // succeeds; on failure prefetched_ stays empty.
    Prefetched read{adding, 0, mark, {}, 0};
    SqlBatch also;
    if (adding) {
        also.push_back({StorageSql::NextRecordId(adding->def()), {}, [&read](const SqlRow& r) {
                            read.nextId = r.integer(0);
                        }});
    }
    if (!mark.isEmpty()) {
        also.push_back({StorageSql::SelectApplied(), {SqlValue::Text(mark)}, [&read](const SqlRow& r) {
                            read.markTable = QString::fromUtf8(r.bytes(0));
                            read.applied = r.integer(1);
                        }});
    }
    if (!lockAndCatchUp(also)) {
        return false;
    }
    prefetched_ = read;
    return true;
}

int32_t Storage::nextId(const TableData& t) {
    // The value read in beginChange is used only for the same table; for any other table the
    // database is asked now.
    int64_t next = prefetched_.table == &t ? prefetched_.nextId : 0;
    if (prefetched_.table != &t &&
        !db_->run(StorageSql::NextRecordId(t.def()), {}, [&next](const SqlRow& r) { next = r.integer(0); })) {
        failed();
        return 0;
    }
    if (t.count() > 0) {
        // The result is never below the last in-memory identifier + 1: for example, database 5 and
        // last nAbs 9 give 10.
        next = std::max<int64_t>(next, int64_t(t.nAbsAt(t.count() - 1)) + 1);
    }
    return next > 0 && next <= INT32_MAX ? int32_t(next) : 0;
}

bool Storage::commitChange(TableData& t, int32_t row, bool deleted,
                           const std::vector<std::pair<int, uint32_t>>& entries, const QString& mark) {
    using StorageSql::ChangeKind;
    // before + 1 is the first log number this change writes, which the notice carries so other
    // servers can check it continues what they saw.
    const int64_t before = lastSeq_;
    const QString& name = t.def().name;
    // The record, its dictionary entries, their log entries, the mark, the announcement and the commit
    // go in one exchange: nothing of it is stored unless all of it is. The notice carries what was
    // written, so that the other servers need not read it back.
    ChangeNotice notice{before + 1, {}};
    SqlBatch batch{{StorageSql::UpsertRecord(t.def()), recordParams(t, row), {}}};
    for (const auto& [col, key] : entries) {
        const QString& column = t.def().columns[size_t(col)].name;
        // Every entry of the column holding that key is written and logged.
        for (const DictionaryEntry& e : t.column(col).dict) {
            if (e.key == key) {
                const SqlValue text = SqlValue::Text(fromAnsi(e.text));
                batch.push_back({StorageSql::UpsertDictionaryEntry(),
                                 {SqlValue::Text(name), SqlValue::Text(column), SqlValue::Int(key), text},
                                 {}});
                logChange(batch, name, int(ChangeKind::Dictionary), key, column);
                notice.entries.push_back({int(ChangeKind::Dictionary), name, key, column, {text}});
            }
        }
    }
    const int kind = int(deleted ? ChangeKind::Deleted : ChangeKind::Record);
    logChange(batch, name, kind, t.nAbsAt(row), {});
    // The record's entry in the notice carries the values being upserted (the batch's first
    // statement), in the same order as recordParams.
    notice.entries.push_back({kind, name, t.nAbsAt(row), {}, batch.front().params});
    if (!mark.isEmpty()) {
        batch.push_back({StorageSql::InsertApplied(),
                         {SqlValue::Text(mark), SqlValue::Text(name), SqlValue::Int(t.nAbsAt(row))},
                         {}});
        // The mark is stored and old marks are pruned down to kAppliedMarksKept in the same
        // transaction as the change.
        batch.push_back({StorageSql::PruneApplied(), {SqlValue::Int(kAppliedMarksKept)}, {}});
    }
    // A notice is built only for a shared database, where other servers listen for it.
    const QByteArray text = shared_ ? EncodeChangeNotice(notice) : QByteArray();
    // std::exchange passes whether the change began at once and clears atOnce_ whatever the
    // outcome.
    if (!endWrite(true, batch, before, text, std::exchange(atOnce_, false))) {
        return false;
    }
    // Only a committed change is queued for the clients.
    applied_.push_back({&t, row, deleted, mark});
    return true;
}

int32_t Storage::appliedBefore(const QString& mark, const QString& table) {
    // A change begun at once looks up no mark: the database refuses a repeated mark at commit
    // instead.
    if (mark.isEmpty() || atOnce_) {
        return 0;
    }
    const bool read = prefetched_.mark == mark;
    QString markTable = read ? prefetched_.markTable : QString();
    int64_t nAbs = read ? prefetched_.applied : 0;
    const bool ok =
        read || db_->run(StorageSql::SelectApplied(), {SqlValue::Text(mark)}, [&](const SqlRow& r) {
            markTable = QString::fromUtf8(r.bytes(0));
            nAbs = r.integer(1);
        });
    // A hit counts only for the same table and a valid n_abs: a mark stored for "gps" with n_abs
    // 42, asked about for "object", gives 0.
    return ok && markTable == table && nAbs > 0 && nAbs <= INT32_MAX ? int32_t(nAbs) : 0;
}

void Storage::abandonChange() {
    // Clears the at-once state so the next change starts fresh, and rolls back whatever
    // transaction the begin opened.
    atOnce_ = false;
    db_->rollback();
}
