/*
 * Writes records of a ReplicaTable through a SheetWriter. The path overload opens a writer with
 * OpenSheetWriter and passes it on. The writer overload works under the table's guard: it collects
 * each named column that has storage, writes their captions as the header, writes one line per
 * valid position, and returns the writer's Finish.
 */
#include "table_export.h"

#include <numeric>

#include "exchange/cell_values.h"
#include "exchange/column_captions.h"
#include "exchange/sheet_writer.h"
#include "tables/replica_table.h"

QString ExportRecords(ReplicaTable& table, const std::vector<int32_t>& positions, const QString& path) {
    QString error;
    const std::unique_ptr<SheetWriter> writer = OpenSheetWriter(path, error);
    return writer ? ExportRecords(table, positions, *writer) : error;
}

QString ExportRecords(ReplicaTable& table, const std::vector<int32_t>& positions, SheetWriter& writer) {
    const auto guard = table.Guard();
    std::vector<TableColumn*> columns;
    QStringList captions;
    // Header and cells come from the same filtered list of columns, so the captions and the values
    // stay aligned.
    for (const auto& column : table.Fields) {
        if (!column->name.isEmpty() && FieldHasStorage(column->TypeField)) {
            columns.push_back(column.get());
            captions << ColumnCaption(table.NameTableS, column->name);
        }
    }
    writer.Header(captions);
    std::vector<ExportCell> cells(columns.size());
    const bool texts = writer.NeedsTexts();
    for (const int32_t position : positions) {
        // A position outside 1 to CountRecordFilter, or one with nothing at field 1, is skipped
        // and gets no line.
        if (position < 1 || position > table.CountRecordFilter ||
            table.GetFieldNumber(1, position) == nullptr) {
            continue;
        }
        for (size_t c = 0; c < columns.size(); ++c) {
            cells[c] = CellOf(*columns[c], texts);
        }
        writer.Line(cells);
    }
    return writer.Finish();
}

std::vector<int32_t> AllPositions(ReplicaTable& table) {
    const auto guard = table.Guard();
    // A negative count gives an empty list. A count of 3 gives 1, 2, 3.
    std::vector<int32_t> positions(size_t(std::max(table.CountRecordFilter, 0)));
    std::iota(positions.begin(), positions.end(), 1);
    return positions;
}
