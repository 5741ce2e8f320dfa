/*
 * Implements PostgresDatabase on libpq. Connections are made without blocking: reconnect()
 * advances one attempt as far as the socket allows, and open() loops over it until the first
 * connection succeeds. Each batch goes out as one pipeline of prepared statements with binary
 * parameters. Their names are cached in statements_ for the connection, and drop() forgets them.
 * Writes wrap a batch in BEGIN and the advisory lock and retry when the lock times out.
 * commitBatch adds the pending pg_notify before COMMIT, and takeAnnouncements reads the notices of
 * other backends from the same connection.
 */
#include "postgres_database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <QtEndian>
#include <chrono>
#include <cstring>

#include "postgres_row.h"

namespace {

// Used both as the format of every parameter and, as the last argument of PQsendQueryPrepared, as
// the format of every result.
constexpr int kBinary = 1;
constexpr const char* kChannel = "mobcfg_changes";
// PostgreSQL's error code for a lock not obtained in time.
constexpr const char* kLockNotAvailable = "55P03";

// A steady clock, so deadlines do not move when the wall clock is set.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits until the socket is ready for `events`, at most until deadlineMs; false on time-out.
bool waitSocket(int fd, short events, int64_t deadlineMs) {
    // The time left is recomputed on each pass, so an EINTR does not extend the wait. A deadline
    // already passed gives a zero timeout, which only checks readiness.
    pollfd p{fd, events, 0};
    for (;;) {
        const int64_t left = std::max<int64_t>(deadlineMs - nowMs(), 0);
        const int ready = ::poll(&p, 1, int(left));
        if (ready > 0) {
            return true;
        }
        // Zero ready descriptors means the time ran out; any error other than an interruption ends
        // the wait as well.
        if (ready == 0 || errno != EINTR || nowMs() > deadlineMs) {
            return false;
        }
    }
}

// The OIDs given to PQsendPrepare, so the server reads each binary parameter in the layout
// BinaryParams writes. The return after the switch covers values outside the enumerators.
Oid typeOf(const SqlValue& v) {
    switch (v.type) {
        case SqlValue::Type::Integer:
            return PgType::Int8;
        case SqlValue::Type::Real:
            return PgType::Float8;
        case SqlValue::Type::Text:
            return PgType::Text;
        case SqlValue::Type::Bytes:
            return PgType::Bytea;
    }
    return PgType::Text;
}

// The parameters in binary: big-endian integers and doubles, texts and bytes as they are.
struct BinaryParams {
    // store is reserved up front so no push_back reallocates it while pointers into its elements
    // are handed out in values.
    explicit BinaryParams(const SqlParams& params) : values(params.size()), lengths(params.size()) {
        store.reserve(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const SqlValue& p = params[i];
            if (p.type == SqlValue::Type::Integer || p.type == SqlValue::Type::Real) {
                // A double's bits are copied unchanged and then byte-swapped like an integer: the
                // integer 1 goes out as 00 00 00 00 00 00 00 01, the int8 and float8 binary form.
                quint64 bits;
                if (p.type == SqlValue::Type::Integer) {
                    bits = quint64(p.integer);
                } else {
                    std::memcpy(&bits, &p.real, sizeof bits);
                }
                QByteArray b(8, Qt::Uninitialized);
                qToBigEndian(bits, b.data());
                store.push_back(b);
            } else {
                store.push_back(p.bytes);
            }
            values[i] = store.back().constData();
            lengths[i] = int(store.back().size());
        }
        formats.assign(params.size(), kBinary);
    }
    std::vector<QByteArray> store;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

// Installed by reconnect so server notices are dropped instead of printed.
void ignoreNotice(void*, const char*) {}

}  // namespace

PostgresDatabase::~PostgresDatabase() {
    drop();
}

bool PostgresDatabase::IsUri(const QString& text) {
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}

const SqlTypes& PostgresDatabase::types() const {
    static const SqlTypes kTypes{"BIGINT", "DOUBLE PRECISION", "BYTEA", "BIGINT"};
    return kTypes;
}

// lastAttemptMs_ is set back by kRetryEveryMs so the first reconnect is not held off by the retry
// interval. connectTimeoutMs_ is raised for this loop only and then restored. Each pass waits on
// the socket for at most 100 ms and then lets reconnect advance the attempt.
bool PostgresDatabase::open(const QString& uri) {
    uri_ = uri;
    lastAttemptMs_ = nowMs() - kRetryEveryMs;
    connectTimeoutMs_ = kFirstConnectTimeoutMs;
    const int64_t deadline = nowMs() + kFirstConnectTimeoutMs;
    bool ok = true;
    while (ok && !reconnect()) {
        // When reconnect dropped the attempt (failure or its timeout), connecting_ is false and
        // open gives up at once instead of waiting out the retry interval.
        ok = connecting_ && nowMs() <= deadline;
        const int fd = ok ? PQsocket(conn_) : -1;
        if (fd >= 0) {
            waitSocket(fd, connectEvents_, std::min(deadline, nowMs() + 100));
        }
    }
    connectTimeoutMs_ = kConnectTimeoutMs;
    if (!ok) {
        drop();
    }
    return ok;
}

// Prepared statement names belong to the connection, so statements_ is cleared with it and a new
// connection prepares everything again.
void PostgresDatabase::drop() {
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
    connecting_ = false;
    inTransaction_ = false;
    statements_.clear();
}

// A connection still being set up is left alone; reconnect's own timeout ends it.
bool PostgresDatabase::fail(const QString& why) {
    error_ = why.trimmed();
    // A connection left inside a pipeline has answers nobody will read: it cannot be used again.
    if (conn_ && !connecting_ &&
        (PQstatus(conn_) == CONNECTION_BAD || PQpipelineStatus(conn_) != PQ_PIPELINE_OFF)) {
        drop();
    }
    return false;
}

// Returns true only once connected and configured. A new attempt starts at most once per
// kRetryEveryMs, and a pending one is advanced by PQconnectPoll for as long as its socket is
// ready.
bool PostgresDatabase::reconnect() {
    if (connected()) {
        return true;
    }
    const int64_t now = nowMs();
    if (!connecting_) {
        if (now - lastAttemptMs_ < kRetryEveryMs) {
            return false;
        }
        lastAttemptMs_ = now;
        drop();
        const QByteArray uri = uri_.toUtf8();
        // The whole URI goes in as dbname; with expand_dbname set to 1, libpq parses a URI there
        // as the full connection string.
        const char* const keys[] = {"dbname", nullptr};
        const char* const values[] = {uri.constData(), nullptr};
        conn_ = PQconnectStartParams(keys, values, 1);
        if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
            error_ =
                conn_ ? QString::fromUtf8(PQerrorMessage(conn_)).trimmed() : QStringLiteral("out of memory");
            drop();
            return false;
        }
        PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
        connecting_ = true;
        connectStartedMs_ = now;
    }
    for (;;) {
        const int fd = PQsocket(conn_);
        const PostgresPollingStatusType status = PQconnectPoll(conn_);
        if (status == PGRES_POLLING_OK) {
            connecting_ = false;
            if (!configure()) {
                drop();
                return false;
            }
            return true;
        }
        if (status == PGRES_POLLING_FAILED) {
            error_ = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
            drop();
            return false;
        }
        // Go on only while the socket is ready; otherwise come back at the next step.
        connectEvents_ = status == PGRES_POLLING_WRITING ? POLLOUT : POLLIN;
        // A deadline of now makes waitSocket a readiness check that never blocks.
        if (fd < 0 || !waitSocket(fd, connectEvents_, nowMs())) {
            // Measured from when the attempt started, across every call: an attempt still not
            // connected after connectTimeoutMs_ is dropped, and the next waits kRetryEveryMs.
            if (nowMs() - connectStartedMs_ > connectTimeoutMs_) {
                error_ = QStringLiteral("no connection to the database within %1 ms").arg(connectTimeoutMs_);
                drop();
            }
            return false;
        }
    }
}

bool PostgresDatabase::configure() {
    if (PQsetClientEncoding(conn_, "UTF8") != 0) {
        return fail(QString::fromUtf8(PQerrorMessage(conn_)));
    }
    // Pipeline mode here relies on non-blocking sends, and PQflush can then return 1 with data
    // still unsent, which awaitResult handles.
    if (PQsetnonblocking(conn_, 1) != 0) {
        return fail(QString::fromUtf8(PQerrorMessage(conn_)));
    }
    const auto setting = [](const char* name, int ms) {
        return SqlStatement{"SELECT set_config($1, $2, false)",
                            {SqlValue::Text(QByteArray(name)), SqlValue::Text(QByteArray::number(ms) + "ms")},
                            {}};
    };
    // set_config with false makes the limits last for the session, given as text such as "250ms".
    // LISTEN lets takeAnnouncements receive other servers' notices.
    return runBatch({setting("lock_timeout", kLockTimeoutMs),
                     setting("idle_in_transaction_session_timeout", kIdleInTransactionMs),
                     {QByteArray("LISTEN ") + kChannel, {}, {}}});
}

// While PQflush reports unsent data it waits for writability too, and it reads input between
// flushes so neither side stalls on a full buffer. The deadline is shared by the whole batch.
bool PostgresDatabase::awaitResult(int64_t deadlineMs) {
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed < 0) {
            return fail(QString::fromUtf8(PQerrorMessage(conn_)));
        }
        if (flushed == 0 && !PQisBusy(conn_)) {
            return true;
        }
        const short events = flushed == 1 ? short(POLLIN | POLLOUT) : short(POLLIN);
        if (!waitSocket(PQsocket(conn_), events, deadlineMs)) {
            const QString why =
                QStringLiteral("no answer from the database within %1 ms").arg(kQueryTimeoutMs);
            // A query still pending cannot be abandoned on a live connection, so the connection is
            // given up and the reason set after drop.
            drop();
            error_ = why;
            return false;
        }
        if (PQconsumeInput(conn_) == 0) {
            return fail(QString::fromUtf8(PQerrorMessage(conn_)));
        }
    }
}

// Example: "SELECT $1" with one parameter gives "SELECT $1", a NUL and one digit for its type. The
// same SQL with other parameter types is prepared separately, since typeOf gives those types other
// OIDs.
QByteArray PostgresDatabase::statementKey(const QByteArray& sql, const SqlParams& params) {
    QByteArray key = sql;
    key.append('\0');
    for (const SqlValue& p : params) {
        key.append(char('0' + int(p.type)));
    }
    return key;
}

bool PostgresDatabase::run(const QByteArray& sql, const SqlParams& params, const EachRow& eachRow) {
    return runBatch({SqlStatement{sql, params, eachRow}});
}

bool PostgresDatabase::runBatch(const SqlBatch& batch) {
    // An earlier reason, such as a failed connection attempt, is kept in place of the generic one.
    if (!connected()) {
        error_ = error_.isEmpty() ? QStringLiteral("not connected to the database") : error_;
        return false;
    }
    if (batch.empty()) {
        return true;
    }
    const int64_t deadline = nowMs() + kQueryTimeoutMs;
    // Reset so only this batch's failure can report a lock time-out to lockedBatch.
    lockTimedOut_ = false;
    if (PQenterPipelineMode(conn_) != 1) {
        return fail(QString::fromUtf8(PQerrorMessage(conn_)));
    }
    // What was sent, in order: a statement to run, or one to prepare (its key) first.
    struct Sent {
        const SqlStatement* statement = nullptr;
        QByteArray prepareKey;
    };
    std::vector<Sent> sent;
    QHash<QByteArray, QByteArray> preparing;
    for (const SqlStatement& st : batch) {
        const QByteArray key = statementKey(st.sql, st.params);
        // Looks in what this connection prepared before, then in what this batch prepares, so a
        // statement repeated in one batch is prepared once.
        QByteArray name = statements_.value(key, preparing.value(key));
        if (name.isEmpty()) {
            // Unique within the connection: with 3 statements known and 1 preparing, the next is
            // "s5".
            name = "s" + QByteArray::number(statements_.size() + preparing.size() + 1);
            std::vector<Oid> types(st.params.size());
            for (size_t i = 0; i < st.params.size(); ++i) {
                types[i] = typeOf(st.params[i]);
            }
            if (!PQsendPrepare(conn_, name.constData(), st.sql.constData(), int(st.params.size()),
                               types.data())) {
                return fail(QString::fromUtf8(PQerrorMessage(conn_)));
            }
            preparing.insert(key, name);
            // The preparation's result arrives before the query's, so it takes its own place in
            // sent.
            sent.push_back({nullptr, key});
        }
        const BinaryParams binary(st.params);
        if (!PQsendQueryPrepared(conn_, name.constData(), int(st.params.size()), binary.values.data(),
                                 binary.lengths.data(), binary.formats.data(), kBinary)) {
            return fail(QString::fromUtf8(PQerrorMessage(conn_)));
        }
        sent.push_back({&st, {}});
    }
    // The sync ends the pipeline; after an error the server skips to it, aborting what lies
    // between.
    if (PQpipelineSync(conn_) != 1) {
        return fail(QString::fromUtf8(PQerrorMessage(conn_)));
    }
    // Every result is taken, also after a failure: the statements after it come back aborted.
    bool ok = true;
    QString why;
    for (const Sent& item : sent) {
        for (;;) {
            if (!awaitResult(deadline)) {
                return false;
            }
            PGresult* r = PQgetResult(conn_);
            if (!r) {
                break;
            }
            const ExecStatusType status = PQresultStatus(r);
            // Rows go to the callback only while nothing has failed; one PostgresRow is moved from
            // row to row with at().
            if (status == PGRES_TUPLES_OK && item.statement && item.statement->eachRow && ok) {
                PostgresRow row(r);
                const int n = PQntuples(r);
                for (int i = 0; i < n; ++i) {
                    row.at(i);
                    item.statement->eachRow(row);
                }
            } else if (status == PGRES_COMMAND_OK && !item.prepareKey.isEmpty()) {
                // A name joins statements_ only once its preparation succeeded.
                statements_.insert(item.prepareKey, preparing.value(item.prepareKey));
            } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
                // Only the first real error gives the reason and decides lockTimedOut_ (SQLSTATE
                // 55P03); the aborted results after it carry none.
                if (ok && status != PGRES_PIPELINE_ABORTED) {
                    why = QString::fromUtf8(PQresultErrorMessage(r));
                    const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                    lockTimedOut_ = code != nullptr && std::strcmp(code, kLockNotAvailable) == 0;
                }
                ok = false;
            }
            PQclear(r);
        }
    }
    if (!awaitResult(deadline)) {
        return false;
    }
    PGresult* sync = PQgetResult(conn_);
    const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    // The sync result must come last before pipeline mode can be left; otherwise fail drops the
    // connection.
    if (!synced || PQexitPipelineMode(conn_) != 1) {
        return fail(QString::fromUtf8(PQerrorMessage(conn_)));
    }
    // After leaving the pipeline, a statement error keeps the connection: fail only records why.
    return ok || fail(why);
}

bool PostgresDatabase::beginWrite(const SqlBatch& then) {
    return lockedBatch(then, false);
}

bool PostgresDatabase::commit(const SqlBatch& first) {
    SqlBatch batch = first;
    return commitBatch(batch);
}

bool PostgresDatabase::writeAtOnce(const SqlBatch& batch) {
    return lockedBatch(batch, true);
}

// BEGIN and pg_advisory_xact_lock are rebuilt for every attempt; the lock ends with the
// transaction. inTransaction_ is set first so rollback sends ROLLBACK after a failed attempt. With
// 3 attempts of 250 ms, a held lock costs about 750 ms before busy_.
bool PostgresDatabase::lockedBatch(const SqlBatch& batch, bool andCommit) {
    busy_ = false;
    for (int attempt = 1;; ++attempt) {
        SqlBatch all{{"BEGIN", {}, {}},
                     {"SELECT pg_advisory_xact_lock($1)", {SqlValue::Int(kWriteLockKey)}, {}}};
        all.insert(all.end(), batch.begin(), batch.end());
        inTransaction_ = true;
        if (andCommit ? commitBatch(all) : runBatch(all)) {
            return true;
        }
        // Read before rollback, whose ROLLBACK runs another batch and resets lockTimedOut_.
        const bool waited = lockTimedOut_ && connected();
        rollback();
        if (!waited) {
            return false;
        }
        if (attempt == kLockAttempts) {
            busy_ = true;
            error_ = QStringLiteral("the write lock was held elsewhere: %1 attempts of %2 ms")
                         .arg(kLockAttempts)
                         .arg(kLockTimeoutMs);
            return false;
        }
    }
}

bool PostgresDatabase::commitBatch(SqlBatch& batch) {
    // NOTIFY inside the transaction is delivered only at commit, so other servers never hear of a
    // change that was rolled back.
    if (announced_) {
        batch.push_back({"SELECT pg_notify($1, $2)",
                         {SqlValue::Text(QByteArray(kChannel)), SqlValue::Text(notice_)},
                         {}});
    }
    batch.push_back({"COMMIT", {}, {}});
    // On failure the announcement stays pending until rollback clears it.
    if (!runBatch(batch)) {
        return false;
    }
    inTransaction_ = false;
    announced_ = false;
    notice_.clear();
    return true;
}

void PostgresDatabase::rollback() {
    announced_ = false;
    notice_.clear();
    if (inTransaction_ && connected()) {
        // The failure that led here stays the reported reason, even if ROLLBACK itself fails and
        // overwrites error_.
        const QString why = error_;
        run("ROLLBACK");
        error_ = why;
    }
    inTransaction_ = false;
}

SqlBatch PostgresDatabase::patientWrite() const {
    // With true, set_config lasts only for the current transaction, lifting the idle limit for
    // that one write.
    return {{"SELECT set_config('idle_in_transaction_session_timeout', '0', true)", {}, {}}};
}

void PostgresDatabase::announce(const QByteArray& notice) {
    announced_ = true;
    notice_ = notice;
}

int PostgresDatabase::announcementSocket() const {
    return connected() ? PQsocket(conn_) : -1;
}

// PQconsumeInput reads what has arrived so PQnotifies can return it.
bool PostgresDatabase::takeAnnouncements(std::vector<QByteArray>& notices) {
    if (!connected()) {
        return false;
    }
    if (PQconsumeInput(conn_) == 0) {
        fail(QString::fromUtf8(PQerrorMessage(conn_)));
        return false;
    }
    if (PQstatus(conn_) == CONNECTION_BAD) {
        fail(QString::fromUtf8(PQerrorMessage(conn_)));
        return false;
    }
    // A server hears its own announcements too; they tell it nothing new.
    const int own = PQbackendPID(conn_);
    bool any = false;
    while (PGnotify* n = PQnotifies(conn_)) {
        if (n->be_pid != own) {
            any = true;
            // The notice text is the payload given to pg_notify by the committing server.
            notices.emplace_back(n->extra);
        }
        PQfreemem(n);
    }
    return any;
}
