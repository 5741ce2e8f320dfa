/*
 * Builds the import profile of a table, maps file headers to table columns and checks every sheet
 * line before anything is written. MapColumns turns the header into a mapping, CheckMapping judges
 * the mapping as a whole, and CheckLines then parses each mapped cell and applies the form rules
 * of record_rules, the required and unique columns and, for terminals, the stationary-object rule.
 * Existing keys and object numbers are gathered once before the line loop, while the file's own
 * keys accumulate line by line, so a repeat is always reported against the first line that held
 * the key.
 */
#include "import_check.h"

#include <QHash>
#include <QSet>

#include "exchange/column_captions.h"
#include "exchange/duplicate_keys.h"
#include "exchange/record_rules.h"
#include "infra/bytes.h"
#include "tables/replica_table.h"

namespace {

const QString kStationaryWithoutObject = QStringLiteral("Не введен объект в стационарном режиме");

QString Caption(const ImportProfile& profile, const QString& column) {
    return ColumnCaption(profile.table, column);
}

// Linear search of the line's stored pairs; null when the column was not mapped, failed its checks
// or was empty (Kind::None), which is what the required check below relies on.
const CellValue* ValueOf(const ImportLine& line, const QString& column) {
    for (const auto& [name, value] : line.values) {
        if (name == column) {
            return &value;
        }
    }
    return nullptr;
}

// The numbers of the objects the table shows, gathered once for all lines of a file.
QSet<int64_t> ObjectNumbers(ReplicaTable& objects) {
    const auto guard = objects.Guard();
    QSet<int64_t> numbers;
    // Object numbers are read through field index 6; if that column is missing the set stays empty
    // and every stationary line then fails the check.
    TableColumn* column = objects.GetFieldIndex(6);
    for (int32_t p = 1; column != nullptr && p <= objects.CountRecordFilter; ++p) {
        objects.GetFieldNumber(1, p);
        numbers.insert(column->AsInteger());
    }
    return numbers;
}

// The terminals page's rule before it saves: a stationary terminal needs an existing object, and
// its number may not be "0". `objects` is null when there is no table of objects.
void CheckStationary(const QSet<int64_t>* objects, ImportLine& line) {
    const CellValue* rez = ValueOf(line, QStringLiteral("rez"));
    // Only a line whose rez is an integer for which GetBit(..., 1) holds is stationary; any other
    // rez, or none, skips the check.
    if (rez == nullptr || rez->kind != CellValue::Kind::Integer || !GetBit(uint8_t(rez->integer), 1)) {
        return;
    }
    const CellValue* number = ValueOf(line, QStringLiteral("number"));
    bool ok = false;
    // A missing number leaves ok false, and the check below tests !ok first, so number is never
    // dereferenced when null.
    const int64_t n = number != nullptr ? number->text.trimmed().toLongLong(&ok) : 0;
    // The literal "0" is refused even if an object numbered 0 exists; " 12 " trims to 12 and
    // passes only when 12 is among the object numbers.
    if (!ok || number->text.trimmed() == QLatin1StringView("0") || objects == nullptr ||
        !objects->contains(n)) {
        line.errors << kStationaryWithoutObject;
    }
}

// The value as the text its column shows, for the checks of form and repetition.
QString TextOf(const CellValue* value) {
    // Integers are printed back in decimal, so an integer value 12345 is checked as the text
    // "12345".
    return value == nullptr                          ? QString()
           : value->kind == CellValue::Kind::Integer ? QString::number(value->integer)
                                                     : value->text;
}

// What is wrong with the form of a value the table asks a form of (an IMEI, a plate); empty when
// nothing is.
QString FormError(const QString& table, const QString& column, const CellValue& value) {
    // Filling a RuleBreach lets BreachText word the error the same way as CheckRecord; kind None
    // gives an empty result.
    RuleBreach breach;
    breach.column = column;
    breach.text = TextOf(&value);
    breach.kind = FormBreach(table, column, breach.text);
    return breach.ok() ? QString() : BreachText(table, breach);
}

}  // namespace

std::optional<ImportProfile> ImportProfileOf(const QString& table) {
    // Only gps and gpeople get a profile, and stationaryNeedsObject is true only for gpeople.
    if (table != QLatin1StringView("gps") && table != QLatin1StringView("gpeople")) {
        return std::nullopt;
    }
    const RecordRules rules = RulesOf(table);
    return ImportProfile{table, rules.required, rules.unique, table == QLatin1StringView("gpeople")};
}

QStringList MapColumns(ReplicaTable& table, const QStringList& header) {
    const auto guard = table.Guard();
    QStringList mapping;
    for (const QString& cell : header) {
        const QString column = ColumnOfHeader(table, cell);
        // A header naming a column already taken maps to empty, so the first file column wins:
        // headers A, A that both name one column give that column and "".
        mapping << (mapping.contains(column) ? QString() : column);
    }
    return mapping;
}

QString CheckMapping(const ImportProfile& profile, const QStringList& mapping) {
    QStringList seen;
    for (const QString& column : mapping) {
        if (column.isEmpty()) {
            continue;
        }
        // The mapping may be changed after MapColumns, so a column chosen twice is checked again
        // here; the first repeat found is reported.
        if (seen.contains(column)) {
            return QStringLiteral("Столбец «%1» выбран для двух столбцов файла")
                .arg(Caption(profile, column));
        }
        seen << column;
    }
    // Tested before the required columns, so an all-empty mapping gets this message rather than
    // one naming the first required column.
    if (seen.isEmpty()) {
        return QStringLiteral("Ни один столбец файла не сопоставлен столбцу таблицы");
    }
    for (const QString& column : profile.required) {
        if (!seen.contains(column)) {
            return QStringLiteral("Не выбран обязательный столбец «%1»").arg(Caption(profile, column));
        }
    }
    return {};
}

std::vector<ImportLine> CheckLines(ReplicaTable& table, ReplicaTable* objects, const ImportProfile& profile,
                                   const Sheet& sheet, const QStringList& mapping) {
    std::vector<ImportLine> lines;
    lines.reserve(sheet.lines.size());
    // Each KeyHolders call takes the table's lock by itself, before this function holds its own
    // guard for the line loop.
    QHash<QString, QHash<QString, KeyHolder>> inTable;
    for (const QString& column : profile.unique) {
        inTable.insert(column, KeyHolders(table, column));
    }
    // Key of each unique column to the first file line holding it.
    QHash<QString, QHash<QString, int>> inFile;
    // Stays empty when no objects table is given, which CheckStationary then treats as no object
    // existing.
    std::optional<QSet<int64_t>> objectNumbers;
    if (profile.stationaryNeedsObject && objects != nullptr) {
        objectNumbers = ObjectNumbers(*objects);
    }
    const auto guard = table.Guard();
    for (const SheetLine& source : sheet.lines) {
        ImportLine line;
        line.line = source.line;
        // Cells beyond the mapping and mapping entries beyond a short line are ignored; the
        // required check then catches what a short line left out.
        for (qsizetype c = 0; c < mapping.size() && c < source.cells.size(); ++c) {
            TableColumn* column = mapping[c].isEmpty() ? nullptr : table.FindColumn(mapping[c], true);
            if (column == nullptr) {
                continue;
            }
            CellValue value;
            // Parsing, then form, stops at the first error for the cell; a failing cell is never
            // stored, so a required cell that fails is also reported as not filled.
            if (const QString error = ParseCell(*column, source.cells[c], value); !error.isEmpty()) {
                line.errors << error;
            } else if (const QString form = FormError(profile.table, mapping[c], value); !form.isEmpty()) {
                line.errors << form;
            } else if (value.kind != CellValue::Kind::None) {
                line.values.emplace_back(mapping[c], std::move(value));
            }
        }
        for (const QString& column : profile.required) {
            if (ValueOf(line, column) == nullptr) {
                line.errors << QStringLiteral("Не заполнено: %1").arg(Caption(profile, column));
            }
        }
        for (const QString& column : profile.unique) {
            // A missing or empty value keys to empty and is skipped, so blank unique cells never
            // collide.
            const QString text = TextOf(ValueOf(line, column));
            const QString key = DuplicateKey(column, text);
            if (key.isEmpty()) {
                continue;
            }
            // A key already in the table reports its holder's title and identifier, and the line
            // is still checked against earlier file lines.
            const auto holder = inTable[column].constFind(key);
            if (holder != inTable[column].constEnd()) {
                line.errors << QStringLiteral("%1 %2 уже есть у %3 «%4» (запись %5)")
                                   .arg(Caption(profile, column), text.trimmed(), RecordNoun(profile.table),
                                        holder->title)
                                   .arg(holder->n_abs);
            }
            const auto earlier = inFile[column].constFind(key);
            if (earlier != inFile[column].constEnd()) {
                line.errors << QStringLiteral("%1 %2 повторяет строку %3")
                                   .arg(Caption(profile, column), text.trimmed())
                                   .arg(*earlier);
            } else {
                inFile[column].insert(key, line.line);
            }
        }
        if (profile.stationaryNeedsObject) {
            CheckStationary(objectNumbers ? &*objectNumbers : nullptr, line);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}
