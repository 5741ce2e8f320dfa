/*
 * Builds the storage's SQL as byte strings, one function per statement. Record-table statements
 * are generated from a TableDef's column list, and the dictionary, change-log, applied-mark and
 * user statements are fixed text. Identifiers are put in double quotes, and column types come from
 * SqlTypes except TEXT. MigrationTo returns the steps of one schema version, which callers run in
 * turn from their database's version upwards.
 */
#include "storage_sql.h"

#include <QStringList>

namespace StorageSql {
namespace {

// Double quotes keep names that are SQL keywords, or that have mixed case, as they are.
QByteArray quoted(const QString& name) {
    return '"' + name.toUtf8() + '"';
}

// Columns follow TableDef order, the positions row readers use.
QByteArray columnList(const TableDef& table) {
    QByteArrayList names;
    for (const ColumnDef& c : table.columns) {
        names << quoted(c.name);
    }
    return names.join(',');
}

// Real codes are checked first, then text, then byte arrays; every other code is stored as an
// integer.
const char* typeOf(uint8_t code, const SqlTypes& types) {
    if (IsRealCode(code)) {
        return types.real;
    }
    if (IsTextCode(code)) {
        return "TEXT";
    }
    if (code == FieldCode::ByteArray) {
        return types.bytes;
    }
    return types.integer;
}

QByteArray createRecordTable(const TableDef& table, const SqlTypes& types) {
    QByteArrayList columns;
    for (const ColumnDef& c : table.columns) {
        // The n_abs column gets the key type and PRIMARY KEY whatever its field code.
        columns << quoted(c.name) + ' ' +
                       (c.name == QLatin1String("n_abs") ? QByteArray(types.key) + " PRIMARY KEY"
                                                         : QByteArray(typeOf(c.code, types)));
    }
    return "CREATE TABLE IF NOT EXISTS " + quoted(table.name) + " (" + columns.join(',') + ')';
}

}  // namespace

QByteArray CreateVersionTable() {
    return "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";
}

QByteArray SelectVersion() {
    return "SELECT version FROM schema_version";
}

QByteArray InsertVersion() {
    return "INSERT INTO schema_version (version) VALUES ($1)";
}

QByteArray UpdateVersion() {
    return "UPDATE schema_version SET version = $1";
}

// A version outside 1..4 yields no steps.
std::vector<QByteArray> MigrationTo(int version, const SqlTypes& types) {
    std::vector<QByteArray> steps;
    if (version == 1) {
        steps.push_back(QByteArray("CREATE TABLE IF NOT EXISTS users (name TEXT PRIMARY KEY, salt ") +
                        types.bytes + " NOT NULL, hash " + types.bytes + " NOT NULL, iterations " +
                        types.integer + " NOT NULL)");
        steps.push_back(
            QByteArray("CREATE TABLE IF NOT EXISTS dictionary (tbl TEXT NOT NULL, col TEXT NOT NULL, "
                       "key ") +
            types.integer + " NOT NULL, text TEXT NOT NULL, PRIMARY KEY (tbl, col, key))");
        for (const TableDef& t : ServerTables()) {
            steps.push_back(createRecordTable(t, types));
        }
    } else if (version == 2) {
        // Unlike the other tables, "changes" is created without IF NOT EXISTS.
        steps.push_back(QByteArray("CREATE TABLE changes (seq ") + types.integer +
                        " PRIMARY KEY, tbl TEXT NOT NULL, kind INTEGER NOT NULL, item " + types.integer +
                        " NOT NULL, col TEXT NOT NULL)");
        steps.push_back("ALTER TABLE users ADD COLUMN origin TEXT NOT NULL DEFAULT ''");
        steps.push_back(QByteArray("CREATE TABLE IF NOT EXISTS user_ids (id ") + types.key +
                        " PRIMARY KEY, name TEXT UNIQUE NOT NULL)");
        // Only names without an id are numbered, continuing after the largest id. With ids up to 5
        // and new names alice and bob, they get 6 and 7.
        steps.push_back(
            "INSERT INTO user_ids (id, name) SELECT (SELECT COALESCE(MAX(id), 0) FROM user_ids) + "
            "ROW_NUMBER() OVER (ORDER BY name), name FROM users "
            "WHERE name NOT IN (SELECT name FROM user_ids)");
    } else if (version == 3) {
        steps.push_back(QByteArray("CREATE TABLE IF NOT EXISTS additions (seq ") + types.integer +
                        " PRIMARY KEY, mark TEXT UNIQUE NOT NULL, tbl TEXT NOT NULL, n_abs " + types.integer +
                        " NOT NULL)");
    } else if (version == 4) {
        // The rename keeps the rows and the columns of "additions".
        steps.push_back("ALTER TABLE additions RENAME TO applied");
    }
    return steps;
}

QByteArray SelectRecordPage(const TableDef& table) {
    // Paged by key: the caller passes the last n_abs of the previous page, so 0 yields 1..10000
    // when those keys exist, and 10000 the next page.
    return "SELECT " + columnList(table) + " FROM " + quoted(table.name) +
           " WHERE \"n_abs\" > $1 ORDER BY \"n_abs\" LIMIT " + QByteArray::number(kRecordPage);
}

QByteArray SelectRecord(const TableDef& table) {
    return "SELECT " + columnList(table) + " FROM " + quoted(table.name) + " WHERE \"n_abs\" = $1";
}

QByteArray UpsertRecord(const TableDef& table) {
    QByteArrayList marks;
    QByteArrayList updates;
    // Parameters are numbered from 1, and the first column is left out of the update list. For
    // columns n_abs, a, b the statement ends with SET "a" = excluded."a","b" = excluded."b".
    for (size_t i = 0; i < table.columns.size(); ++i) {
        marks << '$' + QByteArray::number(qulonglong(i + 1));
        if (i > 0) {
            const QByteArray name = quoted(table.columns[i].name);
            updates << name + " = excluded." + name;
        }
    }
    return "INSERT INTO " + quoted(table.name) + " (" + columnList(table) + ") VALUES (" + marks.join(',') +
           ") ON CONFLICT (\"n_abs\") DO UPDATE SET " + updates.join(',');
}

QByteArray NextRecordId(const TableDef& table) {
    // 1 on an empty table; a largest n_abs of 41 gives 42.
    return "SELECT COALESCE(MAX(\"n_abs\"), 0) + 1 FROM " + quoted(table.name);
}

QByteArray SelectDictionaries() {
    return "SELECT col, key, text FROM dictionary WHERE tbl = $1 ORDER BY col, key";
}

QByteArray SelectDictionaryEntry() {
    return "SELECT text FROM dictionary WHERE tbl = $1 AND col = $2 AND key = $3";
}

QByteArray UpsertDictionaryEntry() {
    return "INSERT INTO dictionary (tbl, col, key, text) VALUES ($1, $2, $3, $4) "
           "ON CONFLICT (tbl, col, key) DO UPDATE SET text = excluded.text";
}

QByteArray SelectLastChange() {
    // Two subqueries: SQLite reads a lone MAX or MIN from the index, but scans the whole log for
    // both in one.
    return "SELECT COALESCE((SELECT MAX(seq) FROM changes), 0), COALESCE((SELECT MIN(seq) FROM changes), 0)";
}

QByteArray SelectChanges() {
    // With ORDER BY seq and the limit, successive pages are consecutive runs of the log.
    return "SELECT seq, tbl, kind, item, col FROM changes WHERE seq > $1 ORDER BY seq LIMIT " +
           QByteArray::number(qulonglong(kChangesPage));
}

QByteArray InsertChange() {
    return "INSERT INTO changes (seq, tbl, kind, item, col) VALUES ($1, $2, $3, $4, $5)";
}

QByteArray PruneChanges() {
    return "DELETE FROM changes WHERE seq <= $1";
}

QByteArray SelectApplied() {
    return "SELECT tbl, n_abs FROM applied WHERE mark = $1";
}

QByteArray InsertApplied() {
    // seq is taken as the largest plus one, 1 on an empty table, inside the insert itself. Because
    // mark is UNIQUE, a mark inserted twice makes the second insert fail.
    return "INSERT INTO applied (seq, mark, tbl, n_abs) SELECT COALESCE(MAX(seq), 0) + 1, $1, $2, $3 "
           "FROM applied";
}

QByteArray PruneApplied() {
    // Example: with the largest seq at 500 and $1 at 100, seq up to 400 is deleted, leaving
    // 401..500.
    return "DELETE FROM applied WHERE seq <= (SELECT COALESCE(MAX(seq), 0) FROM applied) - $1";
}

QByteArray SelectUser() {
    return "SELECT salt, hash, iterations FROM users WHERE name = $1";
}

QByteArray SelectUserNames() {
    return "SELECT name FROM users WHERE origin = $1 ORDER BY name";
}

QByteArray CountUsers() {
    return "SELECT COUNT(*) FROM users";
}

QByteArray UpsertUser() {
    return "INSERT INTO users (name, salt, hash, iterations, origin) VALUES ($1, $2, $3, $4, $5) "
           "ON CONFLICT (name) DO UPDATE SET salt = excluded.salt, hash = excluded.hash, "
           "iterations = excluded.iterations, origin = excluded.origin";
}

QByteArray DeleteUser() {
    return "DELETE FROM users WHERE name = $1";
}

QByteArray DeleteAllUsers() {
    return "DELETE FROM users";
}

QByteArray SelectUserId() {
    return "SELECT id FROM user_ids WHERE name = $1";
}

QByteArray InsertUserId() {
    // The WHERE clause lets SQLite tell the upsert's ON from a join's.
    return "INSERT INTO user_ids (id, name) SELECT COALESCE(MAX(id), 0) + 1, $1 FROM user_ids WHERE true "
           "ON CONFLICT (name) DO NOTHING";
}

}  // namespace StorageSql
