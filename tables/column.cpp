/*
 * Maps field codes to their element width, and gives a TableColumn its per-record reads,
 * dictionary lookups and byte-array edits over the typed arrays in Data. The record read is the
 * owner table's RecNoTemp, counted from 1. Edits go to Temp, which is only written while the owner
 * table is in edit mode. A nonzero Temp.TypeField marks a pending value that byte-array reads take
 * instead of Data. The accessors from the dictionary section on take the owner table's guard; the
 * helpers above them do not.
 */
#include "tables/column.h"

#include <algorithm>
#include <cmath>

#include "infra/byte_codec.h"
#include "infra/bytes.h"
#include "infra/codepage.h"
#include "tables/regional.h"
#include "tables/replica_table.h"
#include "tables/table_error.h"

// Bytes per record for codes stored as a fixed-width array. FixedText, ByteArray (whose width is
// the column's Size) and unknown codes give 0; VarText gives 4 for its offset array.
int32_t FieldElementWidth(uint8_t code) {
    switch (code) {
        case FieldCode::Byte:
        case FieldCode::Boolean:
        case FieldCode::Dict8:
            return 1;
        case FieldCode::Word:
        case FieldCode::Dict16:
            return 2;
        case FieldCode::Integer:
        case FieldCode::Float:
        case FieldCode::Cardinal:
        case FieldCode::Color:
        case FieldCode::VarText:
        case FieldCode::Stamp2000:
            return 4;
        case FieldCode::Double:
        case FieldCode::DateTime:
        case FieldCode::Int64:
            return 8;
        default:
            return 0;
    }
}

bool FieldHasStorage(uint8_t code) {
    return FieldElementWidth(code) > 0 || code == FieldCode::FixedText || code == FieldCode::ByteArray;
}

bool FieldIsDictionary(uint8_t code) {
    return code == FieldCode::Dict16 || code == FieldCode::Dict8;
}

TableColumn::TableColumn(ReplicaTable* owner) : ownerTable(owner) {}

// --- helpers for the table's units ---

QString TableColumn::BlobText(int64_t at, int64_t limit) const {
    // The byte at `at` is a length prefix and the text follows it; the length is cut to limit and
    // to the bytes left. With size 10, at 6, prefix 9 and limit 255: len = min(9, 255, 3) = 3.
    const int64_t size = int64_t(Data.DataByte.size());
    if (at < 0 || at >= size) {
        return {};
    }
    const int64_t len = std::min({int64_t(Data.DataByte[size_t(at)]), limit, size - at - 1});
    return fromAnsi(QByteArrayView(reinterpret_cast<const char*>(Data.DataByte.data()) + at + 1, len));
}

QString TableColumn::FixedTextOf(int32_t rec) const {
    if (Size < 1 || rec < 1) {
        return {};
    }
    // Record rec takes Size bytes from (rec-1)*Size: one length byte and at most Size-1 text
    // bytes. With Size 21, record 3 starts at byte 42.
    return BlobText(int64_t(rec - 1) * Size, Size - 1);
}

QString TableColumn::VarTextOf(int32_t rec) const {
    const int64_t i = rec - 1;
    // When both arrays are filled, the record's DataInteger entry is the offset of its
    // length-prefixed text in DataByte, capped at 255 bytes. Otherwise the text comes from
    // DataStringN at index rec-1.
    if (!Data.DataInteger.empty() && !Data.DataByte.empty()) {
        return i >= 0 && i < int64_t(Data.DataInteger.size()) ? BlobText(Data.DataInteger[size_t(i)], 255)
                                                              : QString();
    }
    return At(Data.DataStringN, i);
}

// Dict16 keys are searched in DataCardinal and Dict8 keys in DataWord. The result is the 0-based
// position of the first match, or -1.
int32_t TableColumn::SprIndexOfKey(uint32_t key) const {
    if (TypeField == FieldCode::Dict16) {
        const auto it = std::find(Data.DataCardinal.begin(), Data.DataCardinal.end(), key);
        return it == Data.DataCardinal.end() ? -1 : int32_t(it - Data.DataCardinal.begin());
    }
    if (TypeField == FieldCode::Dict8) {
        for (size_t i = 0; i < Data.DataWord.size(); ++i) {
            if (Data.DataWord[i] == key) {
                return int32_t(i);
            }
        }
    }
    return -1;
}

// FixedText and ByteArray divide the byte pool by Size, so a partial trailing record is not
// counted. Dictionary codes count their per-record key arrays, not the dictionary.
int64_t TableColumn::RecordArrayLength() const {
    switch (TypeField) {
        case FieldCode::Integer:
        case FieldCode::Color:
        case FieldCode::VarText:
            return int64_t(Data.DataInteger.size());
        case FieldCode::FixedText:
        case FieldCode::ByteArray:
            return Size > 0 ? int64_t(Data.DataByte.size()) / Size : 0;
        case FieldCode::Byte:
        case FieldCode::Dict8:
            return int64_t(Data.DataByte.size());
        case FieldCode::Boolean:
            return int64_t(Data.DataBoolean.size());
        case FieldCode::Word:
        case FieldCode::Dict16:
            return int64_t(Data.DataWord.size());
        case FieldCode::Float:
            return int64_t(Data.DataFloat.size());
        case FieldCode::Double:
            return int64_t(Data.DataDouble.size());
        case FieldCode::Cardinal:
        case FieldCode::Stamp2000:
            return int64_t(Data.DataCardinal.size());
        case FieldCode::DateTime:
            return int64_t(Data.DataDateTime.size());
        case FieldCode::Int64:
            return int64_t(Data.DataInt64.size());
        default:
            return 0;
    }
}

// Negative counts become 0. DataSelected is resized for every code and the value array only for
// the listed codes, so a dictionary is left alone. A FixedText column with Size 8 resized to 5
// records gets 40 bytes.
void TableColumn::ResizeRecords(int32_t count) {
    const size_t n = size_t(std::max(count, 0));
    Data.DataSelected.resize(n);
    switch (TypeField) {
        case FieldCode::Integer:
        case FieldCode::Color:
        case FieldCode::VarText:
            Data.DataInteger.resize(n);
            break;
        case FieldCode::FixedText:
        case FieldCode::ByteArray:
            Data.DataByte.resize(n * size_t(std::max(Size, 0)));
            break;
        case FieldCode::Byte:
        case FieldCode::Dict8:
            Data.DataByte.resize(n);
            break;
        case FieldCode::Boolean:
            Data.DataBoolean.resize(n);
            break;
        case FieldCode::Word:
        case FieldCode::Dict16:
            Data.DataWord.resize(n);
            break;
        case FieldCode::Float:
            Data.DataFloat.resize(n);
            break;
        case FieldCode::Double:
            Data.DataDouble.resize(n);
            break;
        case FieldCode::Cardinal:
        case FieldCode::Stamp2000:
            Data.DataCardinal.resize(n);
            break;
        case FieldCode::DateTime:
            Data.DataDateTime.resize(n);
            break;
        case FieldCode::Int64:
            Data.DataInt64.resize(n);
            break;
        default:
            break;
    }
}

int32_t TableColumn::ReadRecord(bool needLoad) const {
    // With needLoad, a column whose Load is false reads as record 0, which callers treat as no
    // record. A negative RecNoTemp is also raised to 0.
    if (needLoad && !Load) {
        return 0;
    }
    return std::max(ownerTable->RecNoTemp, 0);
}

bool TableColumn::InEditMode() const {
    return ownerTable->inEditMode;
}

// A Temp left behind after edit mode ended is dropped by clearing its TypeField, so reads go back
// to Data.
void TableColumn::ClearStalePending() {
    if (!InEditMode()) {
        Temp.TypeField = 0;
    }
}

// Copying TypeField into Temp marks it as holding a pending value.
bool TableColumn::BeginWrite() {
    if (!InEditMode()) {
        return false;
    }
    Temp.TypeField = TypeField;
    return true;
}

// --- dictionaries ---

int32_t TableColumn::GetSprCount() {
    const auto guard = ownerTable->Guard();
    // -1 tells a non-dictionary column apart from an empty dictionary, which counts 0.
    if (TypeField == FieldCode::Dict16) {
        return int32_t(Data.DataCardinal.size());
    }
    if (TypeField == FieldCode::Dict8) {
        return int32_t(Data.DataWord.size());
    }
    return -1;
}

QString TableColumn::GetSprString(int32_t pos) {
    const auto guard = ownerTable->Guard();
    if (TypeField != FieldCode::Dict16 && TypeField != FieldCode::Dict8) {
        return {};
    }
    return At(Data.DataStringN, int64_t(pos) - 1);
}

int32_t TableColumn::GetSprNumber(int32_t pos) {
    const auto guard = ownerTable->Guard();
    const int64_t i = int64_t(pos) - 1;
    if (TypeField == FieldCode::Dict16) {
        return i >= 0 && i < int64_t(Data.DataCardinal.size()) ? int32_t(Data.DataCardinal[size_t(i)]) : -1;
    }
    if (TypeField == FieldCode::Dict8) {
        return i >= 0 && i < int64_t(Data.DataWord.size()) ? Data.DataWord[size_t(i)] : -1;
    }
    return -1;
}

// The current record's key comes from the per-record array. The all-ones key (65535 for Dict16,
// 255 for Dict8) means no entry and returns -1, as a missing record does.
int32_t TableColumn::GetSprValueNumber() {
    const auto guard = ownerTable->Guard();
    const int32_t rec = ReadRecord(true);
    const int64_t i = rec - 1;
    if (rec < 1) {
        return -1;
    }
    if (TypeField == FieldCode::Dict16 && i < int64_t(Data.DataWord.size())) {
        const uint16_t key = Data.DataWord[size_t(i)];
        return key == 65535 ? -1 : key;
    }
    if (TypeField == FieldCode::Dict8 && i < int64_t(Data.DataByte.size())) {
        const uint8_t key = Data.DataByte[size_t(i)];
        return key == 255 ? -1 : key;
    }
    return -1;
}

// --- byte arrays ---

bool TableColumn::GetByteArrayAsBitBool(int32_t bpos, int32_t numb) {
    const auto guard = ownerTable->Guard();
    if (TypeField != FieldCode::ByteArray || bpos < 0 || numb < 1 || numb > 8) {
        return false;
    }
    if (Temp.TypeField != 0) {
        return bpos < Temp.DataArrayByte.size() && GetBit(uint8_t(Temp.DataArrayByte[bpos]), uint8_t(numb));
    }
    const int32_t rec = ReadRecord(true);
    // With Size 4, record 2 and bpos 1, the byte read is at offset 5.
    if (rec < 1 || Data.DataByte.empty() || bpos > 255 || bpos >= Size) {
        return false;
    }
    const int64_t at = int64_t(rec - 1) * Size + bpos;
    return at < int64_t(Data.DataByte.size()) && GetBit(Data.DataByte[size_t(at)], uint8_t(numb));
}

void TableColumn::GetAsArrayByte(QByteArray& bytes) {
    const auto guard = ownerTable->Guard();
    ClearStalePending();
    // The result always has Size bytes (clamped to 0..65535), zero-filled. It stays all zeros for
    // a wrong code, no current record or an empty table.
    const int32_t n = std::clamp(Size, 0, 65535);
    bytes = QByteArray(n, '\0');
    const int32_t rec = ownerTable->RecNoTemp;
    if (TypeField != FieldCode::ByteArray || rec < 1 || ownerTable->CountRecord < 1 || n == 0) {
        return;
    }
    if (Temp.TypeField != 0) {
        // A shorter pending value is padded with zeros; a longer one is cut.
        const QByteArray head = Temp.DataArrayByte.left(n);
        bytes.replace(0, head.size(), head);
        return;
    }
    const int64_t at = int64_t(rec - 1) * n;
    if (at + n <= int64_t(Data.DataByte.size())) {
        bytes = QByteArray(reinterpret_cast<const char*>(Data.DataByte.data()) + at, n);
    }
}

void TableColumn::SetAsArrayByte(const QByteArray& bytes) {
    const auto guard = ownerTable->Guard();
    if (!BeginWrite() || TypeField != FieldCode::ByteArray || Size <= 0) {
        return;
    }
    // The pending value is fitted to exactly Size bytes: with Size 4 and three input bytes, the
    // result is those three plus one zero.
    QByteArray buffer(std::min(Size, 65535), '\0');
    const QByteArray head = bytes.left(buffer.size());
    buffer.replace(0, head.size(), head);
    Temp.DataArrayByte = buffer;
}

void TableColumn::WriteTempbyteArray(const QByteArray& bytes) {
    const auto guard = ownerTable->Guard();
    // The bytes are stored as given and Temp.TypeField is left as it is.
    if (InEditMode()) {
        Temp.DataArrayByte = bytes;
    }
}

void TableColumn::WriteTempStringArray(const QStringList& texts) {
    const auto guard = ownerTable->Guard();
    if (InEditMode()) {
        Temp.DataArrayString = texts;
    }
}
