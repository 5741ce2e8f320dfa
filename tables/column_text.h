// The text form of a column's values: what a text given for a column (by the command-line client or a
// page's edit box; import files are read more leniently, cell_values.h) means, and whether the column
// can store it as given.
//
// A column takes back the text its AsString shows (the grids, the dumps and the exports show it):
// whole numbers in decimal, code 21 in hexadecimal, byte arrays as numbers separated by blanks,
// Booleans as "T" and "F", floating-point numbers and date-times in the regional format (a date-time
// also with a four-digit year where the region writes two), texts as they are. An empty text is the
// column's empty value (0, false, no date, an empty text). A text that the column would store otherwise
// than given (cut, rounded into a range, turned into 0, or with characters outside the code page
// turned into "?") does not fit, and CheckColumnText says why.
//
// Stateless; the caller holds the table's Guard() when the column belongs to a live table.
#pragma once

#include <QString>
#include <cstdint>

class TableColumn;

struct TextFit {
    enum class Problem {
        None,
        NotWhole,         // not a whole number in decimal
        OutOfRange,       // a whole number outside [low, high]
        NotNumber,        // not a number in the regional format
        NotDateTime,      // not a date-time in the regional format
        StampRange,       // a date-time outside the 32-bit seconds from 2000-01-01
        NotFlag,          // neither "T" nor "F"
        NotHex,           // not a hexadecimal number of at most 8 digits
        NotBytes,         // not at most `high` numbers from 0 to 255 separated by blanks
        TooLong,          // more than `high` characters
        OutsideCodePage,  // a character the code page does not hold
        NotWritable,      // a column without stored values
    };
    Problem problem = Problem::None;
    int64_t low = 0;
    int64_t high = 0;
    bool ok() const { return problem == Problem::None; }
};

TextFit CheckColumnText(const TableColumn& column, const QString& text);

// The selected record's value as text for files and scripts: AsString, except that date-times have
// four-digit years whatever the region writes, so that the text reads back as the same date.
QString ColumnText(TableColumn& column);

// The widest text a text column holds: code 2 its Size less the length byte, codes 15, 16 and 24
// 255 characters; 0 for other codes.
int32_t TextWidth(const TableColumn& column);

// Parsers shared by the check and the column's writers; false when the text is no such value.
bool WholeOfText(const QString& text, int64_t& value);
bool HexOfText(const QString& text, uint32_t& value);
bool BytesOfText(const QString& text, int32_t size, QByteArray& bytes);
// Regional date-time (see ParseRegionalDateTime); an empty text is no date (0).
bool DateTimeOfText(const QString& text, double& days);
