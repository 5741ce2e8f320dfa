// The record view: which stored records are visible, in which order (the sort is view_sort.cpp's),
// and which one is current; navigation and search.
//
// A rebuild runs after every record update, so on a large table it must stay one pass over the flag
// column when nothing is filtered or sorted.
#include <algorithm>
#include <cstring>
#include <optional>

#include "infra/byte_codec.h"
#include "infra/bytes.h"
#include "tables/regional.h"
#include "tables/replica_table.h"
#include "tables/table_error.h"
#include "tables/view_sort.h"

namespace {

// The bit RefreshData's filtered path tests to leave a record out.
bool Deleted(uint8_t flags) {
    return GetBit(flags, 1);
}

// Writes the storage numbers of the records whose deleted bit (the lowest) is clear; returns how
// many. Deletions are rare, so eight flag bytes are tested at once.
int32_t ListUndeleted(const uint8_t* flags, int32_t records, int32_t* out) {
    // One bit per byte, the lowest, so a single AND tests eight flags; memcpy reads the eight
    // bytes without needing them aligned.
    constexpr uint64_t kDeletedBits = 0x0101010101010101;
    int32_t made = 0;
    int32_t r = 0;
    for (; r + 8 <= records; r += 8) {
        uint64_t word;
        std::memcpy(&word, flags + r, sizeof word);
        if ((word & kDeletedBits) == 0) {
            for (int32_t k = 0; k < 8; ++k) {
                out[made + k] = r + k + 1;
            }
            made += 8;
            continue;
        }
        // Each number is written to out[made] and made only advances when the record is not
        // deleted, so a deleted record's number is overwritten by the next one. Example: flags
        // 0,1,0 write 1, then 2, then 3 over the 2, and return 2. out must have room for `records`
        // entries.
        for (int32_t k = r; k < r + 8; ++k) {
            out[made] = k + 1;
            made += flags[k] & 1 ? 0 : 1;
        }
    }
    // The last records % 8 flags are tested one by one.
    for (; r < records; ++r) {
        out[made] = r + 1;
        made += flags[r] & 1 ? 0 : 1;
    }
    return made;
}

// Compares by the filter operator; an unknown operator is never satisfied.
template <typename T>
bool Satisfies(const T& v, const T& o, uint8_t u) {
    // Operator codes: 0 equal, 1 not equal, 2 less, 3 greater, 4 less or equal, 5 greater or
    // equal; T only needs == and <.
    switch (u) {
        case 0:
            return v == o;
        case 1:
            return !(v == o);
        case 2:
            return v < o;
        case 3:
            return o < v;
        case 4:
            return !(o < v);
        case 5:
            return !(v < o);
        default:
            return false;
    }
}

enum class FilterVerdict { None, Match, Mismatch };

// FFilterZ comes from where SetFilter found wildcards: 0 contains, 1 ends with, 2 starts with, 3
// equals. FFilterO is already lower-cased, so matching ignores case.
FilterVerdict TextFilter(const TableColumn& f, int32_t rec) {
    const QString t = f.FixedTextOf(rec).toLower();
    const QString& o = f.FFilterO;
    if ((f.FFilterZ == 1 || f.FFilterZ == 2) && t.size() < o.size()) {
        return FilterVerdict::Mismatch;
    }
    bool ok;
    // Operators 0 and 1 are pattern matches (1 negates); higher codes order the text against the
    // pattern.
    if (f.FFilterU <= 1) {
        bool matches;
        switch (f.FFilterZ) {
            case 0:
                matches = t.contains(o);
                break;
            case 1:
                matches = t.endsWith(o);
                break;
            case 2:
                matches = t.startsWith(o);
                break;
            default:
                matches = t == o;
                break;
        }
        ok = f.FFilterU == 0 ? matches : !matches;
    } else {
        // compare() gives a negative, zero or positive number, which is tested against 0 with the
        // same operator: with 2 the record passes when its text sorts before the pattern.
        ok = Satisfies(QStringView(t).compare(o), 0, f.FFilterU);
    }
    return ok ? FilterVerdict::Match : FilterVerdict::Mismatch;
}

FilterVerdict ColumnFilter(const TableColumn& f, int32_t rec) {
    switch (f.TypeField) {
        case FieldCode::Integer:
            // rec is a 1-based storage number, so the value sits at rec - 1.
            return Satisfies(At(f.Data.DataInteger, rec - 1), f.FFilterI, f.FFilterU)
                       ? FilterVerdict::Match
                       : FilterVerdict::Mismatch;
        case FieldCode::Byte:
            return Satisfies(At(f.Data.DataByte, rec - 1), f.FFilterB, f.FFilterU) ? FilterVerdict::Match
                                                                                   : FilterVerdict::Mismatch;
        case FieldCode::FixedText:
            return TextFilter(f, rec);
        // Any other code, Boolean included, gives None, so that filter counts neither as a match
        // nor as a mismatch.
        default:
            return FilterVerdict::None;
    }
}

// Operator 0 needs every counted filter to match, operator 1 any one of them, and any other value
// lets every record through. When no filter gave a verdict the record passes.
bool PassesFilters(const std::vector<const TableColumn*>& filters, uint8_t oper, int32_t rec) {
    int matches = 0;
    int mismatches = 0;
    for (const TableColumn* f : filters) {
        switch (ColumnFilter(*f, rec)) {
            case FilterVerdict::Match:
                ++matches;
                break;
            case FilterVerdict::Mismatch:
                ++mismatches;
                break;
            case FilterVerdict::None:
                break;
        }
    }
    if (matches + mismatches == 0) {
        return true;
    }
    if (oper == 0) {
        return mismatches == 0 && matches > 0;
    }
    if (oper == 1) {
        return matches > 0;
    }
    return true;
}

// The master's current value of its link column, read under the master's own lock only.
std::optional<int32_t> MasterValue(ReplicaTable* master, const QString& field) {
    if (master == nullptr) {
        return std::nullopt;
    }
    auto guard = master->Guard();
    TableColumn* column = master->GetFieldCurrent(field);
    if (column == nullptr) {
        return std::nullopt;
    }
    try {
        return column->AsInteger();
    } catch (const TableConversionError&) {
        return 0;
    }
}

}  // namespace

void ReplicaTable::RefreshData() {
    ReplicaTable* master;
    QString masterField;
    {
        // Master and field are copied out so the master can be read without this table's lock.
        auto guard = Guard();
        master = FMasterTable;
        masterField = FMasterField;
    }
    const std::optional<int32_t> masterValue = MasterValue(master, masterField);

    TNotifyEvent onRefresh;
    {
        auto guard = Guard();
        // The flag column is expected at index 1; without flags the view is left as it was.
        if (Fields.size() < 2 || Fields[1]->Data.DataByte.empty()) {
            return;
        }
        const ColumnArray<uint8_t>& flags = Fields[1]->Data.DataByte;
        // CountRecord is clamped to 0 and to the flag column's length, so a count larger than the
        // stored flags never reads past them.
        const int32_t records = int32_t(std::min<int64_t>(std::max(CountRecord, 0), int64_t(flags.size())));

        TableColumn* sortColumn = FindColumn(FSort, false);
        // A sort column that no longer exists switches sorting off, so SortView never gets a null
        // column.
        if (sortColumn == nullptr) {
            FSorted = false;
        }
        TableColumn* slave = FindColumn(FSlaveField, false);
        const bool linked = master != nullptr && masterValue.has_value() && slave != nullptr;
        if (linked && CountRecordFilter > 0) {
            RecNoTemp = RecNo;
        }
        std::vector<const TableColumn*> filters;
        if (FFiltered) {
            for (const auto& f : Fields) {
                if (f->FilterYes) {
                    filters.push_back(f.get());
                }
            }
        }

        // Sized for every record first so both paths can write straight into it, then shrunk to
        // what was kept.
        SortData.resize(size_t(records));
        int32_t made = 0;
        // The fast path; filters or a master link force the per-record loop below.
        if (filters.empty() && !linked) {
            made = ListUndeleted(flags.data(), records, SortData.data());
        } else {
            for (int32_t r = 1; r <= records; ++r) {
                if (Deleted(flags[size_t(r - 1)]) || !PassesFilters(filters, FFilterOper, r)) {
                    continue;
                }
                // A linked record is kept only when its slave integer equals the master's current
                // value.
                if (linked && At(slave->Data.DataInteger, r - 1) != *masterValue) {
                    continue;
                }
                SortData[size_t(made++)] = r;
            }
        }
        SortData.resize(size_t(made));
        // SortView needs SortData in ascending storage order, which both paths produce; its cache
        // is created once and reused on later rebuilds so unchanged records keep their keys.
        if (FSorted && made > 1) {
            if (!FSortCache) {
                FSortCache = std::make_shared<ViewSortCache>();
            }
            SortView(*FSortCache, *sortColumn, SortData, RecNoTemp);
        }
        CountRecordFilter = made;
        if (made == 0) {
            // An empty view leaves no record selected for reading.
            RecNoTemp = -1;
        }
        // The callback is copied under the lock and called after the lock is released.
        onRefresh = OnRefresh;
    }
    if (onRefresh) {
        onRefresh(this);
    }
}

void ReplicaTable::First() {
    auto guard = Guard();
    // On an empty view the position is left unchanged.
    if (CountRecordFilter > 0 && !SortData.empty()) {
        RecNoI = 1;
        RecNo = SortData.front();
        RecNoTemp = RecNo;
    }
}

void ReplicaTable::Next() {
    auto guard = Guard();
    // RecNoI may go one past the last position, which eof() reports; RecNo then keeps the last
    // record. Example: with 3 visible and RecNoI 3, Next gives RecNoI 4, eof() is true and RecNo
    // stays on the third.
    if (RecNoI <= CountRecordFilter) {
        ++RecNoI;
    }
    if (RecNoI >= 1 && RecNoI <= CountRecordFilter) {
        RecNo = At(SortData, RecNoI - 1);
    }
}

void ReplicaTable::Prior() {
    auto guard = Guard();
    // Stops at position 1; moving back from past the end lands on the last record.
    if (RecNoI > 1) {
        --RecNoI;
    }
    if (RecNoI >= 1 && RecNoI <= CountRecordFilter) {
        RecNo = At(SortData, RecNoI - 1);
    }
}

void ReplicaTable::Last() {
    auto guard = Guard();
    if (CountRecordFilter > 0) {
        RecNoI = CountRecordFilter;
        RecNo = At(SortData, RecNoI - 1);
    }
}

bool ReplicaTable::eof() {
    auto guard = Guard();
    return CountRecordFilter < 1 || RecNoI > CountRecordFilter;
}

int32_t ReplicaTable::RecordIndex() {
    auto guard = Guard();
    // Position 0 is read as "not yet positioned" and becomes the first position.
    if (RecNoI == 0) {
        RecNoI = 1;
    }
    return RecNoI;
}

// A position beyond the view selects the last record rather than reading past the list.
void ReplicaTable::SetRecordIndex(int32_t Value) {
    auto guard = Guard();
    // Ignored while a record is edited or when nothing is visible. Example: Value 10 with 4
    // visible selects position 4.
    if (inEditMode || CountRecordFilter < 1) {
        return;
    }
    RecNoI = std::clamp(Value, 1, CountRecordFilter);
    RecNo = At(SortData, RecNoI - 1);
    RecNoTemp = RecNo;
}

int32_t ReplicaTable::Count() {
    auto guard = Guard();
    return CountRecordFilter;
}

void ReplicaTable::SetCount(int32_t Value) {
    auto guard = Guard();
    // The visible count is reset to the full count and stays so until the next RefreshData.
    CountRecord = std::clamp(Value, 0, kMaxRecordCount);
    CountRecordFilter = CountRecord;
}

void ReplicaTable::SetFlagRefresh(bool Value) {
    // Not locked; the value only takes effect when RefreshYes is set.
    if (RefreshYes) {
        FFlagRefresh = Value;
    }
}

bool ReplicaTable::Sorted() {
    auto guard = Guard();
    return FSorted;
}

void ReplicaTable::SetSorted(bool Value) {
    {
        auto guard = Guard();
        FSorted = Value;
    }
    // RefreshData is called after the lock is released because it takes this table's lock and the
    // master's on its own.
    RefreshData();
}

QString ReplicaTable::Sort() {
    auto guard = Guard();
    return FSort;
}

void ReplicaTable::SetSort(const QString& Value) {
    auto guard = Guard();
    // Unlike SetSorted this does not rebuild; the new column is used at the next RefreshData.
    // SetFilterOper works the same way.
    FSort = Value;
}

bool ReplicaTable::Filtered() {
    auto guard = Guard();
    return FFiltered;
}

void ReplicaTable::SetFiltered(bool Value) {
    {
        auto guard = Guard();
        FFiltered = Value;
    }
    RefreshData();
}

uint8_t ReplicaTable::FilterOper() {
    auto guard = Guard();
    return FFilterOper;
}

void ReplicaTable::SetFilterOper(uint8_t Value) {
    auto guard = Guard();
    FFilterOper = Value;
}

ReplicaTable* ReplicaTable::MasterTable() {
    auto guard = Guard();
    return FMasterTable;
}

void ReplicaTable::SetMasterTable(ReplicaTable* Value) {
    {
        auto guard = Guard();
        FMasterTable = Value;
    }
    RefreshData();
}

QString ReplicaTable::MasterField() {
    auto guard = Guard();
    return FMasterField;
}

void ReplicaTable::SetMasterField(const QString& Value) {
    {
        auto guard = Guard();
        FMasterField = Value;
    }
    RefreshData();
}

QString ReplicaTable::SlaveField() {
    auto guard = Guard();
    return FSlaveField;
}

void ReplicaTable::SetSlaveField(const QString& Value) {
    {
        auto guard = Guard();
        FSlaveField = Value;
    }
    RefreshData();
}

// Only the column's filter state is set; it is applied once Filtered is on and RefreshData runs.
void ReplicaTable::SetFilter(const QString& name, const QString& filter, uint8_t u) {
    auto guard = Guard();
    TableColumn* column = FindColumn(name, false);
    if (column == nullptr) {
        return;
    }
    switch (column->TypeField) {
        case FieldCode::Integer:
            column->FFilterU = u;
            column->FFilterI = filter.toInt();
            column->FilterYes = true;
            break;
        case FieldCode::FixedText:
            column->FFilter = filter;
            column->FilterYes = !filter.isEmpty();
            column->FFilterU = u;
            if (!filter.isEmpty()) {
                // Where the stars stand chooses the match: "*ab" ends with, "ab*" starts with,
                // "*ab*" contains, "ab" equals. Stars inside count as further stars too, so "a*b"
                // becomes a starts-with match on "ab". An empty filter turns the column's filter
                // off and leaves the old pattern in place.
                const bool leading = filter.startsWith(u'*');
                const bool further = filter.indexOf(u'*', leading ? 1 : 0) >= 0;
                column->FFilterZ = leading ? (further ? 0 : 1) : (further ? 2 : 3);
                column->FFilterO = filter.toLower().remove(u'*');
            }
            break;
        case FieldCode::Byte:
            column->FFilterU = u;
            column->FFilterB = uint8_t(filter.toInt());
            column->FilterYes = true;
            break;
        case FieldCode::Boolean:
            column->FFilterU = u;
            column->FFilterBo = filter == QStringLiteral("T");
            column->FilterYes = true;
            break;
        default:
            break;
    }
}

void ReplicaTable::ClearAllFilter() {
    {
        auto guard = Guard();
        for (const auto& f : Fields) {
            // FFilterU, FFilterZ and FFilterO are kept; with FilterYes false RefreshData does not
            // read them.
            f->FFilter.clear();
            f->FFilterI = 0;
            f->FFilterB = 0;
            f->FFilterBo = false;
            f->FilterYes = false;
        }
    }
    SetFiltered(false);
}

// Searches the visible order, ignoring case, and moves the current record to the first hit through
// SetRecordIndex, so it has no effect in edit mode. Operators 0 and 1 both mean "contains" here;
// there is no negation as in the filter.
void ReplicaTable::FindByField(const QString& name, const QString& FindS, uint8_t u) {
    auto guard = Guard();
    const QString f = FindS.toLower();
    for (const auto& column : Fields) {
        if (column->name != name || column->TypeField != FieldCode::FixedText) {
            continue;
        }
        // Bounded by both counts so a view count set by SetCount before a rebuild never reads past
        // SortData.
        const int32_t visible = std::min(CountRecordFilter, int32_t(SortData.size()));
        for (int32_t pos = 1; pos <= visible; ++pos) {
            const QString t = column->FixedTextOf(SortData[size_t(pos - 1)]).toLower();
            bool hit;
            switch (u) {
                case 0:
                case 1:
                    hit = t.contains(f);
                    break;
                default:
                    hit = Satisfies(QStringView(t).compare(f), 0, u);
                    break;
            }
            if (hit) {
                SetRecordIndex(pos);
                break;
            }
        }
    }
}
