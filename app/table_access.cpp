/*
 * Locked accessors over a ReplicaTable for UI code. Each public function returns empty or zero, or
 * does nothing, for a null table; otherwise it holds the table's guard for the whole call.
 * Positional reads map a 1-based position through SortData into RecNoTemp. Current reads need
 * filtered records and a RecNo of at least 1, and writes need the table in edit mode. FlagChanges
 * gathers bit changes and writes them together into one flag column.
 */
#include "table_access.h"

#include <algorithm>
#include <exception>

#include "infra/bytes.h"
#include "tables/replica_table.h"

namespace {

bool ValidPosition(const ReplicaTable& table, int32_t position) {
    // Example: with CountRecordFilter 10 but only 8 SortData entries, positions 9 and 10 are
    // rejected, as are 0 and 11.
    return position >= 1 && position <= table.CountRecordFilter && position <= int32_t(table.SortData.size());
}

TableColumn* AtPosition(ReplicaTable& table, TableColumn* column, int32_t position) {
    if (column == nullptr || !ValidPosition(table, position)) {
        return nullptr;
    }
    // Position 1 reads SortData[0]. The column pointer is returned unchanged; only RecNoTemp moves
    // to the chosen record.
    table.RecNoTemp = table.SortData[size_t(position - 1)];
    return column;
}

TableColumn* Current(ReplicaTable& table, TableColumn* column) {
    // The column is used only when the filtered view has records and RecNo is at least 1.
    return table.CountRecordFilter > 0 && table.RecNo >= 1 ? column : nullptr;
}

QString Text(TableColumn* column) {
    return column != nullptr ? column->AsString() : QString();
}

int32_t Integer(TableColumn* column) {
    if (column == nullptr) {
        return 0;
    }
    // A value that AsInteger throws on reads as 0, the same as a missing column.
    try {
        return column->AsInteger();
    } catch (const std::exception&) {
        return 0;
    }
}

// The column to write into, or null when the table is not being edited.
TableColumn* Writable(ReplicaTable& table, TableColumn* column) {
    return table.inEditMode ? column : nullptr;
}

}  // namespace

QString TextAt(ReplicaTable* table, int32_t column, int32_t position) {
    if (table == nullptr) {
        return {};
    }
    auto guard = table->Guard();
    // Column numbers here are 1-based, and GetFieldIndex gets column - 1.
    return Text(AtPosition(*table, table->GetFieldIndex(column - 1), position));
}

std::vector<QString> TextsAt(ReplicaTable* table, int32_t column, const std::vector<int32_t>& positions) {
    // The result always has one entry per position; invalid positions and a null table give empty
    // strings.
    std::vector<QString> texts(positions.size());
    if (table == nullptr) {
        return texts;
    }
    auto guard = table->Guard();
    // The column is looked up once and the lock is held for the whole batch, so all texts come
    // from one state of the table.
    TableColumn* field = table->GetFieldIndex(column - 1);
    for (size_t i = 0; i < positions.size(); ++i) {
        texts[i] = Text(AtPosition(*table, field, positions[i]));
    }
    return texts;
}

QString TextAt(ReplicaTable* table, const QString& column, int32_t position) {
    if (table == nullptr) {
        return {};
    }
    auto guard = table->Guard();
    return Text(AtPosition(*table, table->FindColumn(column, true), position));
}

int32_t IntegerAt(ReplicaTable* table, int32_t column, int32_t position) {
    if (table == nullptr) {
        return 0;
    }
    auto guard = table->Guard();
    return Integer(AtPosition(*table, table->GetFieldIndex(column - 1), position));
}

int32_t IntegerAt(ReplicaTable* table, const QString& column, int32_t position) {
    if (table == nullptr) {
        return 0;
    }
    auto guard = table->Guard();
    return Integer(AtPosition(*table, table->FindColumn(column, true), position));
}

QString CurrentText(ReplicaTable* table, int32_t column) {
    if (table == nullptr) {
        return {};
    }
    auto guard = table->Guard();
    return Text(Current(*table, table->GetFieldNumberCurrent(column)));
}

int32_t CurrentInteger(ReplicaTable* table, int32_t column) {
    if (table == nullptr) {
        return 0;
    }
    auto guard = table->Guard();
    return Integer(Current(*table, table->GetFieldNumberCurrent(column)));
}

int32_t CurrentInteger(ReplicaTable* table, const QString& column) {
    if (table == nullptr) {
        return 0;
    }
    auto guard = table->Guard();
    return Integer(Current(*table, table->GetFieldCurrent(column)));
}

uint32_t CurrentCardinal(ReplicaTable* table, int32_t column) {
    if (table == nullptr) {
        return 0;
    }
    auto guard = table->Guard();
    TableColumn* field = Current(*table, table->GetFieldNumberCurrent(column));
    return field != nullptr ? field->AsCardinal() : 0;
}

QString TextOfRecord(ReplicaTable* table, const QString& column, int32_t n_abs) {
    if (table == nullptr) {
        return {};
    }
    auto guard = table->Guard();
    return Text(table->GetFieldInAbs(column, n_abs));
}

bool InAddOrEdit(ReplicaTable* table) {
    if (table == nullptr) {
        return false;
    }
    auto guard = table->Guard();
    return table->inEditMode;
}

void WriteText(ReplicaTable* table, int32_t column, const QString& text) {
    if (table == nullptr) {
        return;
    }
    auto guard = table->Guard();
    if (TableColumn* field = Writable(*table, table->GetFieldNumberCurrent(column))) {
        field->SetAsString(text);
    }
}

void WriteText(ReplicaTable* table, const QString& column, const QString& text) {
    if (table == nullptr) {
        return;
    }
    auto guard = table->Guard();
    if (TableColumn* field = Writable(*table, table->GetFieldCurrent(column))) {
        field->SetAsString(text);
    }
}

void WriteInteger(ReplicaTable* table, int32_t column, int32_t value) {
    if (table == nullptr) {
        return;
    }
    auto guard = table->Guard();
    if (TableColumn* field = Writable(*table, table->GetFieldNumberCurrent(column))) {
        field->SetAsInteger(value);
    }
}

void WriteInteger(ReplicaTable* table, const QString& column, int32_t value) {
    if (table == nullptr) {
        return;
    }
    auto guard = table->Guard();
    if (TableColumn* field = Writable(*table, table->GetFieldCurrent(column))) {
        field->SetAsInteger(value);
    }
}

void WriteCardinal(ReplicaTable* table, int32_t column, uint32_t value) {
    if (table == nullptr) {
        return;
    }
    auto guard = table->Guard();
    if (TableColumn* field = Writable(*table, table->GetFieldNumberCurrent(column))) {
        field->SetAsCardinal(value);
    }
}

void WriteInt64IfChanged(ReplicaTable* table, const QString& column, int64_t value) {
    if (table == nullptr) {
        return;
    }
    auto guard = table->Guard();
    TableColumn* field = Writable(*table, table->GetFieldCurrent(column));
    // The column is written only when the value differs, so writing the current value leaves it
    // untouched.
    if (field != nullptr && field->AsInt64() != value) {
        field->SetAsInt64(value);
    }
}

void WriteFlagBits(ReplicaTable* table, const QString& column, const std::vector<FlagBit>& bits) {
    if (table == nullptr) {
        return;
    }
    auto guard = table->Guard();
    if (!table->inEditMode) {
        return;
    }
    // Starts from the record's stored flags, not the value being edited, and overlays each listed
    // bit; a table without EditRecord starts from 0.
    uint8_t flags = StoredFlags(table, column);
    for (const auto& [bit, on] : bits) {
        SetBit(flags, bit, on ? 1 : 0);
    }
    if (TableColumn* field = table->FindColumn(column, true)) {
        field->SetAsInteger(flags);
    }
}

uint8_t StoredFlags(ReplicaTable* table, const QString& column) {
    if (table == nullptr) {
        return 0;
    }
    auto guard = table->Guard();
    if (!table->inEditMode || !table->EditRecord) {
        return 0;
    }
    TableColumn* stored = table->GetFieldInAbs(column, table->editedRecordId);
    // A RecNoTemp below 1 means the edited record was not found and also gives 0; the cast keeps
    // only the low 8 bits of AsIntegerA.
    return stored != nullptr && table->RecNoTemp >= 1 ? uint8_t(stored->AsIntegerA()) : 0;
}

bool FlagChanges::Changed(uint8_t bit) const {
    return std::any_of(bits_.begin(), bits_.end(), [bit](const FlagBit& b) { return b.first == bit; });
}

void FlagChanges::Change(ReplicaTable* table, uint8_t bit, bool on) {
    // Changes made outside adding or editing are dropped.
    if (!InAddOrEdit(table)) {
        return;
    }
    // A later change to the same bit replaces the earlier one, so each bit appears once, with its
    // last value.
    std::erase_if(bits_, [bit](const FlagBit& b) { return b.first == bit; });
    bits_.emplace_back(bit, on);
}

void FlagChanges::Write(ReplicaTable* table) {
    // bits_ is cleared even when WriteFlagBits writes nothing, for example when the table has left
    // edit mode, so changes never carry over to the next write.
    if (!bits_.empty()) {
        WriteFlagBits(table, column_, bits_);
    }
    bits_.clear();
}
