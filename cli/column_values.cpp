/*
 * ParseColumnValues turns COL=VALUE words into ordered pairs. WriteColumnValues then works in
 * three passes. First it checks every name against the table. Then CheckRecord checks the values
 * against the table's rules. Only then does SetAsString write each column. Unfit and Broken turn a
 * TextFit or RuleBreach into a single English line for the user.
 */
#include "column_values.h"

#include "exchange/record_rules.h"
#include "tables/column_text.h"
#include "tables/replica_table.h"
#include "tables/table_error.h"

namespace {

// Why a column cannot store a text as given, for people.
QString Unfit(const TextFit& fit) {
    switch (fit.problem) {
        case TextFit::Problem::None:
            break;
        case TextFit::Problem::NotWhole:
            return QStringLiteral("is not a whole number");
        case TextFit::Problem::OutOfRange:
            return QStringLiteral("is outside %1 to %2").arg(fit.low).arg(fit.high);
        case TextFit::Problem::NotNumber:
            return QStringLiteral("is not a number in the regional format");
        case TextFit::Problem::NotDateTime:
            return QStringLiteral("is not a date-time in the regional format");
        case TextFit::Problem::StampRange:
            return QStringLiteral("is not a date-time from 2000 to 2135");
        case TextFit::Problem::NotFlag:
            return QStringLiteral("is neither T nor F");
        case TextFit::Problem::NotHex:
            return QStringLiteral("is not a hexadecimal number of at most 8 digits");
        case TextFit::Problem::NotBytes:
            return QStringLiteral("is not at most %1 numbers from 0 to 255 separated by blanks")
                .arg(fit.high);
        case TextFit::Problem::TooLong:
            return QStringLiteral("is longer than %1 characters").arg(fit.high);
        case TextFit::Problem::OutsideCodePage:
            return QStringLiteral("holds characters the tables cannot store (Windows-1251)");
        case TextFit::Problem::NotWritable:
            return QStringLiteral("cannot be written: the column stores no values");
    }
    // Also the result for Problem::None: an empty string.
    return {};
}

QString Broken(const RuleBreach& breach) {
    const QString column = QStringLiteral("column %1: ").arg(breach.column);
    const QString value = QStringLiteral("\"%1\" ").arg(breach.text);
    switch (breach.kind) {
        case RuleBreach::Kind::None:
            break;
        case RuleBreach::Kind::Unfit:
            // For example, value "abc" failing as NotNumber in column x gives: column x: "abc" is
            // not a number in the regional format.
            return column + value + Unfit(breach.fit);
        case RuleBreach::Kind::Missing:
            // No quoted value here, since the breach is that no value was given.
            return column + QStringLiteral("a value is required");
        case RuleBreach::Kind::NotImei:
            return column + value + QStringLiteral("is not an IMEI of 15 digits");
        case RuleBreach::Kind::NotPlate:
            return column + value + QStringLiteral("is not a plate of letters, digits, blanks and hyphens");
        case RuleBreach::Kind::Taken:
            return column + value +
                   QStringLiteral("is already held by record %1 (%2)")
                       .arg(breach.holder.n_abs)
                       .arg(breach.holder.title);
    }
    return {};
}

}  // namespace

QString ParseColumnValues(const QStringList& words, ColumnValues& values) {
    // Cleared first; when a later word fails, values keeps only the pairs parsed before it.
    values.clear();
    if (words.isEmpty()) {
        return QStringLiteral("give at least one COL=VALUE");
    }
    for (const QString& word : words) {
        const qsizetype equals = word.indexOf(u'=');
        // Refuses both a word with no '=' (index -1) and an empty name such as "=5" (index 0).
        // "a=" gives an empty value, and "a=b=c" gives "b=c".
        if (equals <= 0) {
            return QStringLiteral("\"%1\" is not COL=VALUE").arg(word);
        }
        values.emplace_back(word.left(equals), word.mid(equals + 1));
    }
    return {};
}

QString WriteColumnValues(ReplicaTable& table, const ColumnValues& values, bool adding) {
    for (const auto& [name, value] : values) {
        // Every name is checked before any rule check or write, so a bad name leaves the buffers
        // untouched.
        if (name == QStringLiteral("n_abs")) {
            return QStringLiteral("n_abs is given by the server and cannot be written");
        }
        if (table.FindColumn(name, /*usable=*/true) == nullptr) {
            return QStringLiteral("table %1 has no column %2").arg(table.NameTableS, name);
        }
    }
    const std::vector<RuleBreach> breaches =
        CheckRecord(table, values, adding, /*unique=*/true, adding ? 0 : table.editedRecordId);
    if (!breaches.empty()) {
        // Only the first breach is reported, even when CheckRecord finds several.
        return Broken(breaches.front());
    }
    for (const auto& [name, value] : values) {
        TableColumn* column = table.FindColumn(name, /*usable=*/true);
        try {
            column->SetAsString(value);
        } catch (const TableConversionError&) {
            return QStringLiteral("\"%1\" is not a valid value for column %2").arg(value, name);
        }
    }
    return {};
}
