/*
 * Selects one record as the table's current record, by visible position, by stored number or by
 * identifier, and then reads every column of that current record. All three entry points end in
 * CurrentRecordPairs, so each one leaves the table's current record moved.
 */
#include "record_json.h"

#include "cli/output.h"
#include "tables/column_text.h"
#include "tables/replica_table.h"

namespace {

// Reads every column of the record the table has selected as current (RecNo).
QString CurrentRecordPairs(ReplicaTable& table) {
    const QString idName = QStringLiteral("n_abs");
    QString pairs = QStringLiteral("\"n_abs\":%1").arg(table.GetFieldCurrentAsInteger(idName));
    const int32_t count = table.GetCountFields();
    for (int32_t number = 1; number <= count; ++number) {
        TableColumn* column = table.GetFieldNumberCurrent(number);
        // n_abs is skipped here because it was already written first as a bare number, not a
        // quoted text. Null columns and columns of type 0 give no pair.
        if (column == nullptr || column->TypeField == 0 || column->name == idName) {
            continue;
        }
        pairs += u',' + JsonString(column->name) + u':' + JsonString(ColumnText(*column));
    }
    return pairs;
}

}  // namespace

QString RecordPairsAt(ReplicaTable& table, int32_t pos) {
    table.SetRecordIndex(pos);
    return CurrentRecordPairs(table);
}

QString RecordPairsOfStored(ReplicaTable& table, int32_t record, int32_t& n_abs) {
    n_abs = 0;
    // A number outside 1 to CountRecord gives empty pairs and leaves n_abs at 0.
    if (record < 1 || record > table.CountRecord) {
        return {};
    }
    table.RecNo = record;
    table.RecNoTemp = record;
    // The identifier is read before the p_d check, so a caller still learns which n_abs a record
    // with the lowest bit of p_d set had, even though its pairs come back empty.
    n_abs = table.GetFieldCurrentAsInteger(QStringLiteral("n_abs"));
    if (table.GetFieldCurrentAsInteger(QStringLiteral("p_d")) & 1) {
        return {};
    }
    return CurrentRecordPairs(table);
}

QString RecordPairsOf(ReplicaTable& table, int32_t n_abs) {
    // An n_abs that GotoAbs cannot reach gives empty pairs; the current record is then wherever
    // GotoAbs left it.
    if (!table.GotoAbs(n_abs)) {
        return {};
    }
    return CurrentRecordPairs(table);
}
