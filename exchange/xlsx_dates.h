// Date cells of a workbook. A workbook keeps a date-time as a day number (days since 1899-12-30, the
// fraction the time of day) in a cell whose style has a date format; the same number with another
// style is a plain number. The reader turns a date cell into one text form, so that a whole day number
// (a date at midnight, as most programs write it) and a fractional one read alike, and the import
// never takes a date for a count of seconds. Stateless; any thread.
#pragma once

#include <QString>

// Whether a number format shows a date or a time: one of the built-in date formats, or a format code
// with day, month, year, hour or second parts outside its quoted texts, escapes and colour brackets.
bool IsDateFormat(int formatId, const QString& code);

// The day number of a date cell as "yyyy-MM-ddTHH:mm:ss.zzz"; empty when it is no day number of the
// years 100 to 9999.
QString DateTextOfDayNumber(const QString& number);

// Reads the text DateTextOfDayNumber writes back into days; false when the text is not of that form.
bool DaysOfDateText(const QString& text, double& days);
