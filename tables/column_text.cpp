/*
 * Checks text typed for a column against the column's code before it is written, and turns a
 * column's value into display text. CheckColumnText picks a rule for each code and answers with a
 * TextFit that is either empty, meaning the text fits, or names the problem with the allowed
 * bounds. The parsing helpers it relies on are exported as well. ColumnText formats date-time-like
 * values with four-digit years and leaves everything else to AsString.
 */
#include "tables/column_text.h"

#include <limits>

#include "infra/codepage.h"
#include "tables/column.h"
#include "tables/regional.h"

namespace {

TextFit Fits() {
    return {};
}

TextFit Refused(TextFit::Problem problem, int64_t low = 0, int64_t high = 0) {
    return {problem, low, high};
}

// Blank text always fits. Otherwise it must be a decimal whole number within low..high: for code
// 3, "300" is OutOfRange 0..255 and "2.5" is NotWhole.
TextFit WholeIn(const QString& text, int64_t low, int64_t high) {
    if (text.trimmed().isEmpty()) {
        return Fits();
    }
    int64_t value = 0;
    if (!WholeOfText(text, value)) {
        return Refused(TextFit::Problem::NotWhole, low, high);
    }
    return value < low || value > high ? Refused(TextFit::Problem::OutOfRange, low, high) : Fits();
}

TextFit TextUpTo(const QString& text, int32_t width) {
    if (text.size() > width) {
        return Refused(TextFit::Problem::TooLong, 0, width);
    }
    // The length counts UTF-16 units; the text must then come back unchanged from a round trip
    // through the single-byte code page.
    return fromAnsi(toAnsi(text)) == text ? Fits() : Refused(TextFit::Problem::OutsideCodePage);
}

// A time stamp counts seconds from 2000-01-01 in 32 bits.
TextFit StampFits(double days) {
    // kDays2000 is the day number of 2000-01-01, so one day after it is 86400 seconds. Anything
    // before 2000, or at 2^32 seconds or beyond, is refused.
    const double seconds = (days - kDays2000) * 86400.0;
    return seconds >= 0 && seconds < 4294967296.0 ? Fits() : Refused(TextFit::Problem::StampRange);
}

}  // namespace

bool WholeOfText(const QString& text, int64_t& value) {
    bool ok = false;
    // On failure value keeps what it held.
    const int64_t v = text.trimmed().toLongLong(&ok, 10);
    if (ok) {
        value = v;
    }
    return ok;
}

bool HexOfText(const QString& text, uint32_t& value) {
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        t = t.mid(2);
    }
    bool ok = false;
    const qulonglong v = t.toULongLong(&ok, 16);
    // At most eight hex digits may follow an optional 0x prefix, and no sign is allowed: "0xff"
    // gives 255, while nine digits are refused.
    if (!ok || t.size() > 8 || t.startsWith(u'-') || t.startsWith(u'+')) {
        return false;
    }
    value = uint32_t(v);
    return true;
}

bool BytesOfText(const QString& text, int32_t size, QByteArray& bytes) {
    // Reads the format AsString writes for code 11. Spaces separate decimals 0..255, empty parts
    // such as the trailing one are skipped, and fewer than size items are allowed.
    const QStringList items = text.split(u' ', Qt::SkipEmptyParts);
    if (items.size() > size) {
        return false;
    }
    QByteArray parsed;
    for (const QString& item : items) {
        bool ok = false;
        const uint v = item.toUInt(&ok, 10);
        if (!ok || v > 255) {
            return false;
        }
        parsed.append(char(v));
    }
    bytes = parsed;
    return true;
}

bool DateTimeOfText(const QString& text, double& days) {
    // Blank text stands for no date and yields 0 days.
    if (text.trimmed().isEmpty()) {
        days = 0;
        return true;
    }
    return ParseRegionalDateTime(text, days);
}

int32_t TextWidth(const TableColumn& column) {
    switch (column.TypeField) {
        case FieldCode::FixedText:
            // A Size of 16 allows 15 characters.
            return std::max(column.Size - 1, 0);
        case FieldCode::VarText:
        case FieldCode::Dict16:
        case FieldCode::Dict8:
            return 255;
        default:
            return 0;
    }
}

TextFit CheckColumnText(const TableColumn& column, const QString& text) {
    double days = 0;
    switch (column.TypeField) {
        case FieldCode::Integer:
            return WholeIn(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        case FieldCode::Byte:
            return WholeIn(text, 0, 255);
        case FieldCode::Word:
            return WholeIn(text, 0, 65535);
        case FieldCode::Int64:
            return WholeIn(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
        case FieldCode::Cardinal:
            // For r_dt, text that parses as a date-time must fit a time stamp; any other text is
            // checked as an unsigned 32-bit number.
            if (column.name == QLatin1String("r_dt") && !text.trimmed().isEmpty() &&
                ParseRegionalDateTime(text, days)) {
                return StampFits(days);
            }
            return WholeIn(text, 0, std::numeric_limits<uint32_t>::max());
        case FieldCode::FixedText:
        case FieldCode::VarText:
        case FieldCode::Dict16:
        case FieldCode::Dict8:
            return TextUpTo(text, TextWidth(column));
        case FieldCode::Boolean:
            // The text is compared exactly, without trimming, so " T" is refused.
            return text.isEmpty() || text == QLatin1String("T") || text == QLatin1String("F")
                       ? Fits()
                       : Refused(TextFit::Problem::NotFlag);
        case FieldCode::Float:
        case FieldCode::Double:
            return text.trimmed().isEmpty() || ParseRegionalFloat(text, days)
                       ? Fits()
                       : Refused(TextFit::Problem::NotNumber);
        case FieldCode::DateTime:
            return DateTimeOfText(text, days) ? Fits() : Refused(TextFit::Problem::NotDateTime);
        case FieldCode::Stamp2000:
            if (!DateTimeOfText(text, days)) {
                return Refused(TextFit::Problem::NotDateTime);
            }
            // Blank text parses to 0 days, which StampFits would refuse as falling before 2000, so
            // it is accepted here first.
            return text.trimmed().isEmpty() ? Fits() : StampFits(days);
        case FieldCode::Color: {
            uint32_t value = 0;
            return text.trimmed().isEmpty() || HexOfText(text, value) ? Fits()
                                                                      : Refused(TextFit::Problem::NotHex);
        }
        case FieldCode::ByteArray: {
            QByteArray bytes;
            return BytesOfText(text, column.Size, bytes)
                       ? Fits()
                       : Refused(TextFit::Problem::NotBytes, 0, column.Size);
        }
        default:
            return Refused(TextFit::Problem::NotWritable);
    }
}

QString ColumnText(TableColumn& column) {
    double stored = 0;
    const bool stamp = column.TypeField == FieldCode::Stamp2000 ||
                       (column.TypeField == FieldCode::Cardinal && column.name == QLatin1String("r_dt"));
    // Columns that do not hold dates, and the case with no selected record, fall back to AsString.
    if ((!stamp && column.TypeField != FieldCode::DateTime) || !column.StoredNumber(stored)) {
        return column.AsString();
    }
    // StoredNumber has already converted code 25 but hands back r_dt's raw stamp, which is
    // converted here.
    if (column.TypeField == FieldCode::Cardinal) {
        stored = Stamp2000ToDateTime(uint32_t(stored));
    }
    // Stamps are always shown; a code 9 value of zero or less shows as empty text.
    return stamp || stored > 0 ? RegionalDateTimeText(stored, Year::FourDigits) : QString();
}
