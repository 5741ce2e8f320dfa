/*
 * Converts between a workbook's day numbers and the fixed text "yyyy-MM-ddTHH:mm:ss.zzz", and
 * tells from a style's number format whether a cell holds a date. DateTextOfDayNumber splits the
 * number through WholeDays and MillisecondsOfDay: the whole days are added to 1899-12-30 and the
 * rest becomes the time of day. DaysOfDateText parses that text back and passes a UTC date-time to
 * DaysFromDateTime.
 */
#include "xlsx_dates.h"

#include <QDate>
#include <QTime>
#include <cmath>

#include "tables/regional.h"

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd");
const QString kTimeFormat = QStringLiteral("HH:mm:ss.zzz");

// Days from 1899-12-30 to 0100-01-01 and to 9999-12-31.
constexpr double kFirstDay = -657434;
constexpr double kLastDay = 2958465;

}  // namespace

bool IsDateFormat(int formatId, const QString& code) {
    // Ids in these ranges are dates whatever the code says. An id under 164 outside them is not a
    // date, and its code is never looked at.
    if ((formatId >= 14 && formatId <= 22) || (formatId >= 45 && formatId <= 47)) {
        return true;
    }
    if (formatId < 164) {
        return false;
    }
    bool quoted = false;
    bool bracket = false;
    // Quoted texts are skipped. Inside brackets, only an h, m or s right after the "[" counts. The
    // escapes \, _ and * skip the character after them. For example, "[Red]0.00" is no date, while
    // "[h]:mm" and "dd.mm.yyyy" are.
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            quoted = c != u'"';
        } else if (bracket) {
            // "[h]" and "[mm]" are elapsed times; colours and conditions say nothing.
            if (QStringLiteral("hHmMsS").contains(c) && code[i - 1] == u'[') {
                return true;
            }
            bracket = c != u']';
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'[') {
            bracket = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (QStringLiteral("dDmMyYhHsS").contains(c)) {
            return true;
        }
    }
    return false;
}

QString DateTextOfDayNumber(const QString& number) {
    bool ok = false;
    const double days = number.trimmed().toDouble(&ok);
    // The upper bound is one day past kLastDay, so a time within the last day passes.
    if (!ok || !std::isfinite(days) || days < kFirstDay || days > kLastDay + 1) {
        return {};
    }
    // Date and time of day apart: a local date-time would move a time inside a daylight-saving gap.
    const QDate date = QDate(1899, 12, 30).addDays(int64_t(WholeDays(days)));
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(MillisecondsOfDay(days)));
    return date.toString(kDateFormat) + u'T' + time.toString(kTimeFormat);
}

bool DaysOfDateText(const QString& text, double& days) {
    // The only accepted form is exactly 23 characters with the T at index 10.
    if (text.size() != 23 || text[10] != u'T') {
        return false;
    }
    const QDate date = QDate::fromString(text.left(10), kDateFormat);
    const QTime time = QTime::fromString(text.mid(11), kTimeFormat);
    if (!date.isValid() || !time.isValid()) {
        return false;
    }
    // Reading the date-time as UTC keeps a daylight-saving change from shifting the time.
    days = DaysFromDateTime(QDateTime(date, time, Qt::UTC));
    return true;
}
