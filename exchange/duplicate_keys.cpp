/*
 * Turns column values into comparison keys and finds which visible records of a table already hold
 * a key. DuplicateKey picks the normalisation by column name. EachKey walks the filtered records
 * under the table's guard, reading the value through the column found by name and the identifier
 * through field index 0, and hands each non-empty key to a visitor. KeyHolders keeps the first
 * holder of every key, while FindKeyHolder stops at the first match whose identifier differs from
 * the excluded one.
 */
#include "duplicate_keys.h"

#include <functional>

#include "exchange/column_captions.h"
#include "tables/replica_table.h"

namespace {

// Keeps only the characters QChar::isDigit accepts, in their order; "+7 (912) 345" gives
// "7912345".
QString Digits(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit()) {
            digits += c;
        }
    }
    return digits;
}

// Upper-case letters and digits, Latin letters that look like Cyrillic ones read as those.
QString Plate(const QString& text) {
    static const QString latin = QStringLiteral("ABEKMHOPCTYX");
    static const QString cyrillic = QStringLiteral("АВЕКМНОРСТУХ");
    QString key;
    for (const QChar c : text.toUpper()) {
        if (!c.isLetterOrNumber()) {
            continue;
        }
        // The two strings pair letters by position, so a Latin letter found at index i becomes the
        // Cyrillic letter at the same index; "a 123 bc" upper-cases to "A 123 BC", drops the
        // spaces and yields Cyrillic А, 1, 2, 3, В, С.
        const qsizetype at = latin.indexOf(c);
        key += at >= 0 ? cyrillic[at] : c;
    }
    return key;
}

// Walks the visible records with the column's key and the record's identifier and title, until
// `visit` returns false.
void EachKey(ReplicaTable& table, const QString& column,
             const std::function<bool(const QString& key, int32_t n_abs, int32_t position)>& visit) {
    const auto guard = table.Guard();
    TableColumn* values = table.FindColumn(column, true);
    TableColumn* ids = table.GetFieldIndex(0);
    if (values == nullptr || ids == nullptr) {
        return;
    }
    // Positions run from 1 to CountRecordFilter, and the column objects are read only after
    // GetFieldNumber(1, p) for that position.
    for (int32_t p = 1; p <= table.CountRecordFilter; ++p) {
        table.GetFieldNumber(1, p);
        const QString key = DuplicateKey(column, values->AsString());
        // Empty keys never reach visit, so a record with nothing to compare is never a holder.
        if (!key.isEmpty() && !visit(key, ids->AsInteger(), p)) {
            return;
        }
    }
}

QString TitleAt(ReplicaTable& table, int32_t position) {
    const QString column = TitleColumn(table.NameTableS);
    // A table without a TitleColumn gives an empty title and no field lookup.
    TableColumn* title = column.isEmpty() ? nullptr : table.GetField(column, position);
    return title != nullptr ? title->AsString() : QString();
}

}  // namespace

QString DuplicateKey(const QString& column, const QString& text) {
    const QString t = text.trimmed();
    // An IMEI is keyed by its integer value, so " 0012" and "12" both give "12"; text that does
    // not parse, or parses to 0, gives an empty key.
    if (column == QLatin1StringView("imei")) {
        bool ok = false;
        const qlonglong number = t.toLongLong(&ok);
        return ok && number != 0 ? QString::number(number) : QString();
    }
    if (column == QLatin1StringView("gosnum")) {
        return Plate(t);
    }
    if (column == QLatin1StringView("sim") || column == QLatin1StringView("tel")) {
        return Digits(t);
    }
    // Any other column compares its trimmed text case-folded.
    return t.toCaseFolded();
}

QHash<QString, KeyHolder> KeyHolders(ReplicaTable& table, const QString& column) {
    QHash<QString, KeyHolder> holders;
    const auto guard = table.Guard();
    EachKey(table, column, [&](const QString& key, int32_t n_abs, int32_t position) {
        // Only the first record in walk order keeps a key; later holders of the same key are
        // ignored.
        if (!holders.contains(key)) {
            holders.insert(key, {n_abs, TitleAt(table, position)});
        }
        return true;
    });
    return holders;
}

KeyHolder FindKeyHolder(ReplicaTable& table, const QString& column, const QString& key, int32_t except) {
    KeyHolder found;
    // EachKey never passes an empty key, so an empty key could never match and the walk is
    // skipped.
    if (key.isEmpty()) {
        return found;
    }
    const auto guard = table.Guard();
    EachKey(table, column, [&](const QString& k, int32_t n_abs, int32_t position) {
        // The excluded identifier lets a record being edited not count as holding its own value;
        // returning false stops the walk at the first other match.
        if (k != key || n_abs == except) {
            return true;
        }
        found = {n_abs, TitleAt(table, position)};
        return false;
    });
    return found;
}
