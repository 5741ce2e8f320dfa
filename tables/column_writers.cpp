// The typed writers of a column: into the edit buffer of the record being added or edited
// (field.h).
#include <algorithm>
#include <cmath>

#include "infra/byte_codec.h"
#include "infra/bytes.h"
#include "infra/codepage.h"
#include "tables/column.h"
#include "tables/column_text.h"
#include "tables/regional.h"
#include "tables/replica_table.h"
#include "tables/table_error.h"

namespace {

// Out-of-range values map to `below` or `above`, not to the nearer bound. SetAsInteger passes 255
// for both sides, so -3 stores 255 in a Byte, while SetAsInt64 passes 0 below, so -3 stores 0.
int64_t ClampToRange(int64_t v, int64_t lo, int64_t hi, int64_t below, int64_t above) {
    return v < lo ? below : (v > hi ? above : v);
}

// A decimal number in the 32 bits (a negative one wraps around), or the date-time of a column named
// "r_dt", whose values are time stamps; 0 for anything else.
uint32_t CardinalOfText(const QString& text, bool stamp) {
    TDateTime days = 0;
    // A blank text never reaches the date parser. A text the date parser rejects is still read as
    // a decimal number below.
    if (stamp && !text.trimmed().isEmpty() && ParseRegionalDateTime(text, days)) {
        return DateTimeToStamp2000(days);
    }
    int64_t v = 0;
    // Values from INT32_MIN up to UINT32_MAX are kept, and negatives wrap. For example, -1 stores
    // 4294967295, while 5000000000 or a non-number stores 0.
    return WholeOfText(text, v) && v >= INT32_MIN && v <= int64_t(UINT32_MAX) ? uint32_t(v) : 0;
}

}  // namespace

void TableColumn::SetAsInteger(int32_t value) {
    // Each writer holds the owning table's lock for the whole write and leaves the buffer
    // untouched when BeginWrite returns false.
    const auto guard = ownerTable->Guard();
    if (!BeginWrite()) {
        return;
    }
    switch (TypeField) {
        case FieldCode::Integer:
        case FieldCode::Color:
            Temp.DataInteger = value;
            break;
        case FieldCode::FixedText:
            Temp.DataString = QString::number(value);
            break;
        case FieldCode::Byte:
            Temp.DataByte = uint8_t(ClampToRange(value, 0, 255, 255, 255));
            break;
        case FieldCode::Boolean:
            // Only exactly 1 gives true; 2 or -1 give false.
            Temp.DataBoolean = value == 1;
            break;
        case FieldCode::Word:
            Temp.DataWord = uint16_t(ClampToRange(value, 0, 65535, 65535, 65535));
            break;
        case FieldCode::Float:
            Temp.DataFloat = float(value);
            break;
        case FieldCode::Double:
            Temp.DataDouble = value;
            break;
        case FieldCode::Cardinal:
        case FieldCode::Stamp2000:
            // Negative values store 0 instead of wrapping.
            Temp.DataCardinal = uint32_t(std::max(value, 0));
            break;
        case FieldCode::DateTime:
            Temp.DataDateTime = value;
            break;
        // Codes not listed here, such as Int64, ByteArray and VarText, keep their pending value
        // unchanged.
        default:
            break;
    }
}

void TableColumn::SetAsInt64(int64_t value) {
    const auto guard = ownerTable->Guard();
    if (!BeginWrite()) {
        return;
    }
    switch (TypeField) {
        case FieldCode::Integer:
            // The value is cut to its low 32 bits, so 4294967295 stores -1.
            Temp.DataInteger = int32_t(uint32_t(uint64_t(value)));
            break;
        case FieldCode::Cardinal:
        case FieldCode::Stamp2000:
            // This wraps modulo 2^32, so -1 stores 4294967295.
            Temp.DataCardinal = uint32_t(uint64_t(value));
            break;
        case FieldCode::FixedText:
            Temp.DataString = QString::number(value);
            break;
        case FieldCode::Byte:
            // A value below 0 stores 0 and one above 255 stores 255, so 300 gives 255.
            Temp.DataByte = uint8_t(ClampToRange(value, 0, 255, 0, 255));
            break;
        case FieldCode::Boolean:
            Temp.DataBoolean = value == 1;
            break;
        case FieldCode::Word:
            Temp.DataWord = uint16_t(ClampToRange(value, 0, 65535, 0, 65535));
            break;
        case FieldCode::Float:
            Temp.DataFloat = float(value);
            break;
        case FieldCode::Double:
            Temp.DataDouble = double(value);
            break;
        case FieldCode::DateTime:
            Temp.DataDateTime = double(value);
            break;
        case FieldCode::Int64:
            Temp.DataInt64 = value;
            break;
        default:
            break;
    }
}

void TableColumn::SetAsString(const QString& value) {
    const auto guard = ownerTable->Guard();
    if (!BeginWrite()) {
        return;
    }
    bool ok = false;
    switch (TypeField) {
        case FieldCode::Integer:
            Temp.DataInteger = IntegerOfText(value);
            break;
        case FieldCode::Cardinal:
            // Only a Cardinal column named "r_dt" tries the regional date-time first and stores it
            // as seconds since 2000.
            Temp.DataCardinal = CardinalOfText(value, name == QLatin1String("r_dt"));
            break;
        case FieldCode::Int64: {
            int64_t v = 0;
            Temp.DataInt64 = WholeOfText(value, v) ? v : 0;
            break;
        }
        case FieldCode::Color: {
            uint32_t v = 0;
            // Up to eight hex digits fill all 32 bits, so "FFFFFFFF" stores -1. A text that is not
            // hex stores 0.
            Temp.DataInteger = HexOfText(value, v) ? int32_t(v) : 0;
            break;
        }
        case FieldCode::Stamp2000: {
            TDateTime v = 0;
            Temp.DataCardinal =
                !value.trimmed().isEmpty() && ParseRegionalDateTime(value, v) ? DateTimeToStamp2000(v) : 0;
            break;
        }
        case FieldCode::ByteArray: {
            QByteArray bytes;
            BytesOfText(value, Size, bytes);
            // The buffer always gets Size bytes (held to 0..65535): the parsed bytes go to the
            // front and the rest stay zero. For example, Size 4 with "1 2" gives 01 02 00 00, and
            // extra bytes beyond Size are dropped.
            Temp.DataArrayByte = QByteArray(std::clamp(Size, 0, 65535), '\0');
            Temp.DataArrayByte.replace(0, std::min(bytes.size(), Temp.DataArrayByte.size()),
                                       bytes.left(Temp.DataArrayByte.size()));
            break;
        }
        case FieldCode::FixedText:
        case FieldCode::VarText:
            // Both text codes keep at most 255 characters of the given text.
            Temp.DataString = value.left(255);
            break;
        case FieldCode::Byte: {
            // The trimmed text is read as a decimal integer. " 300" stores 255, "-5" stores 0, and
            // "abc" stores 0.
            const int64_t v = value.trimmed().toLongLong(&ok);
            Temp.DataByte = ok ? uint8_t(ClampToRange(v, 0, 255, 0, 255)) : 0;
            break;
        }
        case FieldCode::Boolean:
            // The match is exact and case-sensitive: "t" or "True" store false.
            Temp.DataBoolean = value == QLatin1String("T");
            break;
        case FieldCode::Word: {
            const int64_t v = value.trimmed().toLongLong(&ok);
            Temp.DataWord = ok ? uint16_t(ClampToRange(v, 0, 65535, 0, 65535)) : 0;
            break;
        }
        case FieldCode::Float: {
            double v = 0;
            Temp.DataFloat = ParseRegionalFloat(value, v) ? float(v) : 0.0f;
            break;
        }
        case FieldCode::Double: {
            double v = 0;
            // A blank text stores 0.0. An unreadable text instead clears the pending mark, so Post
            // skips this column and sends no value for it.
            if (value.trimmed().isEmpty() || ParseRegionalFloat(value, v)) {
                Temp.DataDouble = v;
            } else {
                Temp.TypeField = 0;
            }
            break;
        }
        case FieldCode::DateTime: {
            TDateTime v = 0;
            Temp.DataDateTime = ParseRegionalDateTime(value, v) ? v : 0;
            break;
        }
        case FieldCode::Dict16:
        case FieldCode::Dict8: {
            // A dictionary column starts with key 0 and the typed text. That is what stays when
            // the text is empty or matches no entry.
            Temp.DataWord = 0;
            Temp.DataByte = 0;
            Temp.DataString = value.left(255);
            if (value.isEmpty()) {
                break;
            }
            const QString lower = value.toLower();
            // Matching ignores case and the first equal entry wins. Its key comes from the
            // parallel key array (DataCardinal for Dict16, DataWord for Dict8), and the stored
            // text takes the dictionary's own spelling.
            for (size_t k = 0; k < Data.DataStringN.size(); ++k) {
                if (Data.DataStringN[k].toLower() != lower) {
                    continue;
                }
                if (TypeField == FieldCode::Dict16) {
                    Temp.DataWord = uint16_t(At(Data.DataCardinal, int64_t(k)));
                } else {
                    Temp.DataByte = uint8_t(At(Data.DataWord, int64_t(k)));
                }
                Temp.DataString = Data.DataStringN[k].left(255);
                break;
            }
            break;
        }
        default:
            break;
    }
}

void TableColumn::SetAsFloat(float value) {
    const auto guard = ownerTable->Guard();
    if (!BeginWrite()) {
        return;
    }
    // The whole part is computed once and then cut to each width by wrapping. 300.0 gives 300,
    // which a Byte keeps as 300 mod 256 = 44.
    const int64_t whole = TruncToInt64(value);
    switch (TypeField) {
        case FieldCode::Integer:
            Temp.DataInteger = TruncToInt32(value);
            break;
        case FieldCode::Byte:
            Temp.DataByte = uint8_t(uint64_t(whole));
            break;
        case FieldCode::Word:
            Temp.DataWord = uint16_t(uint64_t(whole));
            break;
        case FieldCode::Cardinal:
            Temp.DataCardinal = uint32_t(uint64_t(whole));
            break;
        case FieldCode::FixedText:
            Temp.DataString = RegionalFloatText(value);
            break;
        case FieldCode::Boolean:
            // Only exactly 1.0 is true; 0.999f is false.
            Temp.DataBoolean = value == 1.0f;
            break;
        case FieldCode::Float:
            Temp.DataFloat = value;
            break;
        case FieldCode::Double:
            Temp.DataDouble = value;
            break;
        case FieldCode::DateTime:
            Temp.DataDateTime = value;
            break;
        default:
            break;
    }
}

void TableColumn::SetAsDateTime(TDateTime value) {
    const auto guard = ownerTable->Guard();
    if (!BeginWrite()) {
        return;
    }
    if (TypeField == FieldCode::DateTime) {
        // A DateTime keeps the whole value and its date and time parts side by side. SetAsDate and
        // SetAsTime rebuild the whole value from the part they did not receive.
        Temp.DataDateTime = value;
        Temp.DataDate = WholeDays(value);
        Temp.DataTime = DayFraction(value);
    } else if (TypeField == FieldCode::Stamp2000) {
        Temp.DataCardinal = DateTimeToStamp2000(value);
    }
}

void TableColumn::SetAsDate(TDateTime value) {
    const auto guard = ownerTable->Guard();
    if (!BeginWrite()) {
        return;
    }
    if (TypeField == FieldCode::DateTime) {
        Temp.DataDate = value;
        // The new date's whole days are added to the kept time's fraction. A date of 45000.9 with
        // a stored time of 0.25 gives 45000.25.
        Temp.DataDateTime = WholeDays(value) + DayFraction(Temp.DataTime);
    } else if (TypeField == FieldCode::Stamp2000) {
        // Only the whole days are stored, so the time of day becomes midnight.
        Temp.DataCardinal = DateTimeToStamp2000(WholeDays(value));
    }
}

void TableColumn::SetAsTime(TDateTime value) {
    const auto guard = ownerTable->Guard();
    if (!BeginWrite()) {
        return;
    }
    if (TypeField == FieldCode::DateTime) {
        Temp.DataTime = value;
        Temp.DataDateTime = WholeDays(Temp.DataDate) + DayFraction(value);
    } else if (TypeField == FieldCode::Stamp2000) {
        // Only the seconds into the day are stored, replacing any date. 06:00 gives 21600000 ms /
        // 1000 = 21600.
        Temp.DataCardinal = uint32_t(MillisecondsOfDay(value) / 1000);
    }
}

void TableColumn::SetAsBoolean(bool value) {
    const auto guard = ownerTable->Guard();
    if (!BeginWrite()) {
        return;
    }
    // Only Integer, FixedText, Byte and Boolean columns take a Boolean; every other code is left
    // unchanged.
    switch (TypeField) {
        case FieldCode::Integer:
            Temp.DataInteger = value ? 1 : 0;
            break;
        case FieldCode::FixedText:
            Temp.DataString = value ? QStringLiteral("T") : QStringLiteral("F");
            break;
        case FieldCode::Byte:
            Temp.DataByte = value ? 1 : 0;
            break;
        case FieldCode::Boolean:
            Temp.DataBoolean = value;
            break;
        default:
            break;
    }
}

void TableColumn::SetAsCardinal(uint32_t value) {
    const auto guard = ownerTable->Guard();
    // Only a Cardinal column takes the value; a Stamp2000 column, which shares DataCardinal, is
    // left unchanged.
    if (BeginWrite() && TypeField == FieldCode::Cardinal) {
        Temp.DataCardinal = value;
    }
}

void TableColumn::SetAsColor(int32_t value) {
    const auto guard = ownerTable->Guard();
    // Only a Color column is written, even though Integer columns share DataInteger.
    if (BeginWrite() && TypeField == FieldCode::Color) {
        Temp.DataInteger = value;
    }
}
