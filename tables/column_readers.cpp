// The typed readers of a column: the selected record's value in each type (field.h).
#include <algorithm>
#include <cmath>

#include "infra/byte_codec.h"
#include "infra/bytes.h"
#include "infra/codepage.h"
#include "tables/column.h"
#include "tables/regional.h"
#include "tables/replica_table.h"
#include "tables/table_error.h"

namespace {

// AsString returns this text in place of a value when no record is selected or the table is empty.
const QString kNoRecord = QStringLiteral("Запись не найдена");

}  // namespace

// Reads only the stored arrays. Unlike the typed readers it neither consults the edit buffer nor
// goes through ReadRecord, so it tests the selection and the record count itself.
QString TableColumn::AsString() {
    const auto guard = ownerTable->Guard();
    const int32_t rec = ownerTable->RecNoTemp;
    if (rec < 1 || ownerTable->CountRecord < 1) {
        return kNoRecord;
    }
    const int64_t i = rec - 1;
    switch (TypeField) {
        case FieldCode::Integer:
            return QString::number(At(Data.DataInteger, i));
        case FieldCode::Byte:
            return QString::number(At(Data.DataByte, i));
        case FieldCode::Word:
            return QString::number(At(Data.DataWord, i));
        case FieldCode::Int64:
            return QString::number(At(Data.DataInt64, i));
        case FieldCode::FixedText:
            return FixedTextOf(rec);
        case FieldCode::Boolean:
            return At(Data.DataBoolean, i) ? QStringLiteral("T") : QStringLiteral("F");
        case FieldCode::Float:
            return RegionalFloatText(At(Data.DataFloat, i));
        case FieldCode::Double:
            return RegionalFloatText(At(Data.DataDouble, i));
        case FieldCode::Cardinal:
            // A Cardinal column named r_dt holds a time stamp and is shown as a date-time; any
            // other Cardinal shows its number.
            if (name == QLatin1String("r_dt")) {
                return RegionalDateTimeText(Stamp2000ToDateTime(At(Data.DataCardinal, i)));
            }
            return QString::number(At(Data.DataCardinal, i));
        case FieldCode::DateTime: {
            const TDateTime v = At(Data.DataDateTime, i);
            // A date-time of zero or less shows as empty text.
            return v > 0 ? RegionalDateTimeText(v) : QString();
        }
        case FieldCode::ByteArray: {
            // Each of the record's Size bytes becomes a decimal followed by a space: Size 3 with
            // bytes 1, 20 and 255 gives "1 20 255 ". A record whose slice runs past DataByte gives
            // empty text.
            if (Size < 1 || int64_t(rec) * Size > int64_t(Data.DataByte.size())) {
                return {};
            }
            QString s;
            for (int64_t k = i * Size; k < int64_t(rec) * Size; ++k) {
                s += QString::number(Data.DataByte[size_t(k)]) + QLatin1Char(' ');
            }
            return s;
        }
        case FieldCode::Dict16:
        case FieldCode::Dict8: {
            const uint32_t key = TypeField == FieldCode::Dict16 ? At(Data.DataWord, i) : At(Data.DataByte, i);
            // Key 0 means no value; any other key shows the text of the first dictionary entry
            // with that key.
            return key == 0 ? QString() : At(Data.DataStringN, SprIndexOfKey(key));
        }
        case FieldCode::Color:
            // The value is printed as unsigned upper-case hex padded to four digits: 255 gives
            // "00FF" and -1 gives "FFFFFFFF".
            return QString::number(uint32_t(At(Data.DataInteger, i)), 16).toUpper().rightJustified(4, u'0');
        case FieldCode::VarText:
            return VarTextOf(rec);
        case FieldCode::Stamp2000:
            return RegionalDateTimeText(Stamp2000ToDateTime(At(Data.DataCardinal, i)));
        default:
            return {};
    }
}

// Like AsString, it reads storage only. A Cardinal is returned as its raw number even when the
// column is named r_dt, which leaves the conversion to the caller.
bool TableColumn::StoredNumber(double& value) {
    const auto guard = ownerTable->Guard();
    value = 0;
    const int32_t rec = ownerTable->RecNoTemp;
    if (rec < 1 || ownerTable->CountRecord < 1) {
        return false;
    }
    const int64_t i = rec - 1;
    switch (TypeField) {
        case FieldCode::Integer:
            value = At(Data.DataInteger, i);
            return true;
        case FieldCode::Byte:
            value = At(Data.DataByte, i);
            return true;
        case FieldCode::Word:
            value = At(Data.DataWord, i);
            return true;
        case FieldCode::Float:
            value = At(Data.DataFloat, i);
            return true;
        case FieldCode::Double:
            value = At(Data.DataDouble, i);
            return true;
        case FieldCode::Cardinal:
            value = At(Data.DataCardinal, i);
            return true;
        case FieldCode::DateTime:
            value = At(Data.DataDateTime, i);
            return true;
        case FieldCode::Stamp2000:
            value = Stamp2000ToDateTime(At(Data.DataCardinal, i));
            return true;
        default:
            return false;
    }
}

int32_t TableColumn::AsInteger() {
    const auto guard = ownerTable->Guard();
    // A pending mark from an edit that has ended is dropped first, so a stale buffer value is not
    // mistaken for the record's value.
    ClearStalePending();
    const int32_t rec = ReadRecord(true);
    if (rec < 1) {
        return 0;
    }
    const int64_t i = rec - 1;
    // Any nonzero Temp.TypeField means a value is waiting in the edit buffer, and that value wins
    // over storage.
    const bool pending = Temp.TypeField != 0;
    switch (TypeField) {
        case FieldCode::Integer:
            // For Integer, the buffer is read only while the table also has EditRecord set.
            return pending && ownerTable->EditRecord ? Temp.DataInteger : At(Data.DataInteger, i);
        case FieldCode::FixedText:
            return IntegerOfText(FixedTextOf(rec));
        case FieldCode::Byte:
            return pending ? Temp.DataByte : At(Data.DataByte, i);
        case FieldCode::Boolean:
            return pending ? Temp.DataBoolean : At(Data.DataBoolean, i) != 0;
        case FieldCode::Word:
            return pending ? Temp.DataWord : At(Data.DataWord, i);
        case FieldCode::Cardinal:
            // Values above 2147483647 wrap: 4294967295 gives -1.
            return int32_t(pending ? Temp.DataCardinal : At(Data.DataCardinal, i));
        case FieldCode::Float:
            return TruncToInt32(pending ? Temp.DataFloat : At(Data.DataFloat, i));
        case FieldCode::Double:
            return TruncToInt32(pending ? Temp.DataDouble : At(Data.DataDouble, i));
        case FieldCode::DateTime:
            // Date-times, dictionaries and text read storage only; the dictionary codes give the
            // key, not its text.
            return TruncToInt32(At(Data.DataDateTime, i));
        case FieldCode::Dict16:
            return At(Data.DataWord, i);
        case FieldCode::Dict8:
            return At(Data.DataByte, i);
        case FieldCode::VarText: {
            const QString text = VarTextOf(rec);
            // Empty text reads as 0. Otherwise the trimmed text must be an int32, so " 42 " gives
            // 42 while "4x" throws.
            if (text.isEmpty()) {
                return 0;
            }
            bool ok = false;
            const int32_t v = text.trimmed().toInt(&ok);
            if (!ok) {
                throw TableConversionError("not an integer: " + text.toStdString());
            }
            return v;
        }
        default:
            return 0;
    }
}

// Uses the same conversions as AsInteger but reads storage only and never the edit buffer. Code 24
// gives 0 rather than being parsed or throwing.
int32_t TableColumn::AsIntegerA() {
    const auto guard = ownerTable->Guard();
    ClearStalePending();
    const int32_t rec = ReadRecord(true);
    if (rec < 1) {
        return 0;
    }
    const int64_t i = rec - 1;
    switch (TypeField) {
        case FieldCode::Integer:
            return At(Data.DataInteger, i);
        case FieldCode::FixedText:
            return IntegerOfText(FixedTextOf(rec));
        case FieldCode::Byte:
        case FieldCode::Dict8:
            return At(Data.DataByte, i);
        case FieldCode::Boolean:
            return At(Data.DataBoolean, i) != 0;
        case FieldCode::Word:
        case FieldCode::Dict16:
            return At(Data.DataWord, i);
        case FieldCode::Cardinal:
            return int32_t(At(Data.DataCardinal, i));
        case FieldCode::Float:
            return TruncToInt32(At(Data.DataFloat, i));
        case FieldCode::Double:
            return TruncToInt32(At(Data.DataDouble, i));
        case FieldCode::DateTime:
            return TruncToInt32(At(Data.DataDateTime, i));
        default:
            return 0;
    }
}

// Answers only for code 8; code 25, though also kept in DataCardinal, gives 0. The edit buffer
// wins whenever a value is pending.
uint32_t TableColumn::AsCardinal() {
    const auto guard = ownerTable->Guard();
    ClearStalePending();
    const int32_t rec = ReadRecord(true);
    if (rec < 1 || TypeField != FieldCode::Cardinal) {
        return 0;
    }
    return Temp.TypeField != 0 ? Temp.DataCardinal : At(Data.DataCardinal, rec - 1);
}

// Reads storage only. Cardinal widens without wrapping, so 4294967295 stays positive. Code 24 text
// that is not a whole number gives 0 instead of throwing as AsInteger does.
int64_t TableColumn::AsInt64() {
    const auto guard = ownerTable->Guard();
    const int32_t rec = ReadRecord(true);
    if (rec < 1) {
        return 0;
    }
    const int64_t i = rec - 1;
    switch (TypeField) {
        case FieldCode::Integer:
            return At(Data.DataInteger, i);
        case FieldCode::FixedText:
            return IntegerOfText(FixedTextOf(rec));
        case FieldCode::Byte:
            return At(Data.DataByte, i);
        case FieldCode::Boolean:
            return At(Data.DataBoolean, i) != 0;
        case FieldCode::Word:
            return At(Data.DataWord, i);
        case FieldCode::Cardinal:
            return At(Data.DataCardinal, i);
        case FieldCode::Float:
            return TruncToInt64(At(Data.DataFloat, i));
        case FieldCode::Double:
            return TruncToInt64(At(Data.DataDouble, i));
        case FieldCode::DateTime:
            return TruncToInt64(At(Data.DataDateTime, i));
        case FieldCode::Int64:
            return At(Data.DataInt64, i);
        case FieldCode::VarText: {
            bool ok = false;
            const int64_t v = VarTextOf(rec).trimmed().toLongLong(&ok);
            return ok ? v : 0;
        }
        default:
            return 0;
    }
}

// Only code 6 may answer from the edit buffer. Code 2 text is parsed with the regional decimal
// rules and throws when it is not a number.
float TableColumn::AsFloat() {
    const auto guard = ownerTable->Guard();
    const int32_t rec = ReadRecord(true);
    if (rec < 1) {
        return 0;
    }
    const int64_t i = rec - 1;
    switch (TypeField) {
        case FieldCode::Integer:
            return float(At(Data.DataInteger, i));
        case FieldCode::Byte:
            return float(At(Data.DataByte, i));
        case FieldCode::Boolean:
            return At(Data.DataBoolean, i) != 0 ? 1.0f : 0.0f;
        case FieldCode::Word:
            return float(At(Data.DataWord, i));
        case FieldCode::Cardinal:
            return float(At(Data.DataCardinal, i));
        case FieldCode::FixedText: {
            const QString text = FixedTextOf(rec);
            double v = 0;
            if (!ParseRegionalFloat(text, v)) {
                throw TableConversionError("not a number: " + text.toStdString());
            }
            return float(v);
        }
        case FieldCode::Float:
            return Temp.TypeField != 0 ? Temp.DataFloat : At(Data.DataFloat, i);
        case FieldCode::Double:
            return float(At(Data.DataDouble, i));
        case FieldCode::DateTime:
            return float(At(Data.DataDateTime, i));
        default:
            return 0;
    }
}

bool TableColumn::AsBoolean() {
    const auto guard = ownerTable->Guard();
    // Only a Boolean column reads the edit buffer, so only it needs the stale mark dropped.
    if (TypeField == FieldCode::Boolean) {
        ClearStalePending();
    }
    const int32_t rec = ReadRecord(true);
    if (rec < 1) {
        return false;
    }
    const int64_t i = rec - 1;
    switch (TypeField) {
        case FieldCode::Integer:
            // Numeric codes are true only for exactly 1, so 2 reads false. Code 2 text is true
            // only when it is "T", the form AsString writes.
            return At(Data.DataInteger, i) == 1;
        case FieldCode::Byte:
            return At(Data.DataByte, i) == 1;
        case FieldCode::Word:
            return At(Data.DataWord, i) == 1;
        case FieldCode::FixedText:
            return FixedTextOf(rec) == QLatin1String("T");
        case FieldCode::Boolean:
            return Temp.TypeField != 0 ? Temp.DataBoolean : At(Data.DataBoolean, i) != 0;
        default:
            return false;
    }
}

// Codes 8 and 25 hold time stamps, which Stamp2000ToDateTime turns into days. While a value is
// pending, the buffer's DataCardinal or DataDateTime is used instead.
TDateTime TableColumn::AsDateTime() {
    const auto guard = ownerTable->Guard();
    const int32_t rec = ReadRecord(true);
    if (rec < 1) {
        return 0;
    }
    const bool pending = Temp.TypeField != 0;
    switch (TypeField) {
        case FieldCode::Cardinal:
        case FieldCode::Stamp2000:
            return Stamp2000ToDateTime(pending ? Temp.DataCardinal : At(Data.DataCardinal, rec - 1));
        case FieldCode::DateTime:
            return pending ? Temp.DataDateTime : At(Data.DataDateTime, rec - 1);
        default:
            return 0;
    }
}

TDateTime TableColumn::AsDate() {
    const auto guard = ownerTable->Guard();
    // The lock is re-entrant, so holding it here while AsDateTime takes it again keeps the type
    // check and the read on one selection. A Cardinal column named r_dt gives 0 here, although
    // AsDateTime converts it.
    if (TypeField != FieldCode::DateTime && TypeField != FieldCode::Stamp2000) {
        return 0;
    }
    return WholeDays(AsDateTime());
}

TDateTime TableColumn::AsTime() {
    const auto guard = ownerTable->Guard();
    if (TypeField != FieldCode::DateTime && TypeField != FieldCode::Stamp2000) {
        return 0;
    }
    return DayFraction(AsDateTime());
}

int32_t TableColumn::AsColor() {
    const auto guard = ownerTable->Guard();
    const int32_t rec = ReadRecord(true);
    return rec < 1 || TypeField != FieldCode::Color ? 0 : At(Data.DataInteger, rec - 1);
}

bool TableColumn::Selected() {
    const auto guard = ownerTable->Guard();
    const int32_t rec = ReadRecord(true);
    // The record must also lie inside DataSelected; the mark is never taken from the edit buffer.
    return rec >= 1 && rec <= int64_t(Data.DataSelected.size()) && Data.DataSelected[size_t(rec - 1)];
}

void TableColumn::SetSelected(bool value) {
    const auto guard = ownerTable->Guard();
    const int32_t rec = ReadRecord(true);
    // The mark is stored at once, without the edit buffer and without edit mode.
    if (rec >= 1 && rec <= int64_t(Data.DataSelected.size())) {
        Data.DataSelected[size_t(rec - 1)] = value;
    }
}
