/*
 * Holds a table's column list, its per-column look-ups and the tracking of which records changed
 * since a reader last asked. Every public method here takes Guard(), while FindColumn and
 * NoteRecordChanged expect it held already. NoteRecordChanged lists each record once, with a flag
 * per record in changeNoted_. TakeRecordChanges hands the list over and resets just those flags.
 * Clear resets columns, counts and tracking together.
 */
#include "tables/replica_table.h"

#include <QDir>
#include <utility>

namespace {
const QString kTempDir = QStringLiteral("temp");
}

ReplicaTable::ReplicaTable() {
    // The path is relative to the process's working directory, and a failure to create it is
    // ignored.
    QDir().mkpath(kTempDir);
}

ReplicaTable::~ReplicaTable() = default;

void ReplicaTable::Clear() {
    const auto guard = Guard();
    CountRecord = 0;
    CountRecordFilter = 0;
    Fields.clear();
    CacheReadAhead = false;
    // A default RecordChanges has all set, so the first reader after a Clear compares every
    // record.
    changes_ = {};
    changeNoted_.clear();
}

ReplicaTable::RecordChanges ReplicaTable::TakeRecordChanges() {
    const auto guard = Guard();
    for (const int32_t record : changes_.records) {
        // Only the listed records' flags were set, so resetting them returns changeNoted_ to all
        // zero without walking it.
        changeNoted_[size_t(record - 1)] = 0;
    }
    return std::exchange(changes_, RecordChanges{false, {}});
}

void ReplicaTable::NoteRecordChanged(int32_t record) {
    // Beyond this many the reader is as quick comparing every record, and the list stays small.
    constexpr size_t kMostListed = 4096;
    // Once all is set, nothing more is noted until the next take.
    if (changes_.all || record < 1) {
        return;
    }
    // Grows on demand, e.g. record 10 against a size of 3 gives size 10, with the new flags zero.
    if (changeNoted_.size() < size_t(record)) {
        changeNoted_.resize(size_t(record), 0);
    }
    if (changeNoted_[size_t(record - 1)] != 0) {
        return;
    }
    // The 4097th distinct record drops the list (its flags reset, the result discarded) and marks
    // everything changed instead.
    if (changes_.records.size() == kMostListed) {
        TakeRecordChanges();
        changes_.all = true;
        return;
    }
    changeNoted_[size_t(record - 1)] = 1;
    changes_.records.push_back(record);
}

TableColumn* ReplicaTable::FindColumn(const QString& name, bool usable) const {
    for (const auto& f : Fields) {
        if (f->name == name && (!usable || f->TypeField != 0)) {
            return f.get();
        }
    }
    return nullptr;
}

int32_t ReplicaTable::AddField(const Stru_NetFields& Fi) {
    const auto guard = Guard();
    // Names are cut to 15 characters. A name already present returns its 0-based index and leaves
    // that column's fields unchanged.
    const QString name = Fi.name.left(15);
    for (size_t i = 0; i < Fields.size(); ++i) {
        if (Fields[i]->name == name) {
            return int32_t(i);
        }
    }
    auto f = std::make_unique<TableColumn>(this);
    f->n_abs = Fi.n_abs;
    f->name = name;
    f->TypeField = Fi.TypeField;
    f->Size = Fi.Size;
    f->SprSize = Fi.SprSize;
    Fields.push_back(std::move(f));
    return int32_t(Fields.size() - 1);
}

void ReplicaTable::GetFieldN(int32_t idx, Stru_NetFields& Fi) {
    const auto guard = Guard();
    // The index is 1-based here, and one out of range leaves Fi untouched.
    if (idx < 1 || idx > int32_t(Fields.size())) {
        return;
    }
    const TableColumn& f = *Fields[size_t(idx - 1)];
    Fi.n_abs = f.n_abs;
    Fi.name = f.name;
    Fi.TypeField = f.TypeField;
    Fi.Size = f.Size;
    Fi.SprSize = f.SprSize;
}

TableColumn* ReplicaTable::GetFieldIndex(int32_t IndexF) {
    const auto guard = Guard();
    // Unlike GetFieldN, this index is 0-based.
    return IndexF >= 0 && IndexF < int32_t(Fields.size()) ? Fields[size_t(IndexF)].get() : nullptr;
}

uint8_t ReplicaTable::GetFieldType(const QString& name) {
    const auto guard = Guard();
    // Passing false here means a column of code 0 still reports its type, whereas the size
    // look-ups skip it.
    const TableColumn* f = FindColumn(name, false);
    return f ? f->TypeField : 0;
}

int32_t ReplicaTable::GetFieldSize(const QString& name) {
    const auto guard = Guard();
    const TableColumn* f = FindColumn(name, true);
    return f ? f->Size : 0;
}

int32_t ReplicaTable::GetFieldSprSize(const QString& name) {
    const auto guard = Guard();
    const TableColumn* f = FindColumn(name, true);
    return f ? f->SprSize : 0;
}

int32_t ReplicaTable::GetNumberField(const QString& name) {
    const auto guard = Guard();
    for (size_t i = 0; i < Fields.size(); ++i) {
        if (Fields[i]->name == name && Fields[i]->TypeField != 0) {
            // Gives a 1-based number, and 0 when there is no such column.
            return int32_t(i + 1);
        }
    }
    return 0;
}

bool ReplicaTable::FieldYes(const QString& name) {
    const auto guard = Guard();
    return FindColumn(name, true) != nullptr;
}

int32_t ReplicaTable::GetCountFields() {
    const auto guard = Guard();
    return int32_t(Fields.size());
}

int64_t ReplicaTable::GetAllSize() {
    const auto guard = Guard();
    int64_t total = 0;
    for (const auto& f : Fields) {
        const uint8_t code = f->TypeField;
        if (FieldHasStorage(code)) {
            // Fixed storage counts Size bytes per filtered record, e.g. Size 4 over 100 records
            // gives 400. VarText also adds its blob bytes.
            total += int64_t(f->Size) * CountRecordFilter;
        }
        if (code == FieldCode::VarText) {
            total += int64_t(f->Data.DataByte.size());
        }
    }
    return total;
}

void ReplicaTable::GetFieldSpr(const QString& name, std::vector<SprItem>& list) {
    const auto guard = Guard();
    list.clear();
    const TableColumn* f = FindColumn(name, true);
    if (!f) {
        return;
    }
    const auto& texts = f->Data.DataStringN;
    // Texts are paired with keys only up to the shorter of the two lists, and any other code
    // leaves the list empty.
    if (f->TypeField == FieldCode::Dict16) {
        for (size_t i = 0; i < texts.size() && i < f->Data.DataCardinal.size(); ++i) {
            list.push_back({texts[i], f->Data.DataCardinal[i]});
        }
    } else if (f->TypeField == FieldCode::Dict8) {
        for (size_t i = 0; i < texts.size() && i < f->Data.DataWord.size(); ++i) {
            list.push_back({texts[i], f->Data.DataWord[i]});
        }
    }
}
