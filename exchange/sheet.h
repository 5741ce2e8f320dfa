// A sheet of text cells read from or written to an import or export file: a header line naming the
// columns and the data lines below it. Each data line remembers the line number it had in the file
// (1 is the header), so that messages can point the operator at it.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// Limits that keep a damaged or hostile file from taking the program's memory or time: a file beyond
// them is refused with a message, never cut silently.
inline constexpr qint64 kMaxSheetFileBytes = 100 * 1024 * 1024;
inline constexpr int kMaxSheetColumns = 1024;
inline constexpr int kMaxSheetLines = 1'000'000;
inline constexpr int kMaxCellChars = 32767;
// Cells of all lines together, empty ones included.
inline constexpr qint64 kMaxSheetCells = 10'000'000;
// What the cells read from one file may hold in memory, as SheetMemory counts it: some 270 bytes
// for each line a sheet may have, room for the largest import a table takes. A file whose cells
// would take more is refused as soon as they do, whatever its size on disk.
inline constexpr qint64 kMaxSheetMemoryBytes = qint64(256) * 1024 * 1024;
// The XML parts of a workbook together, inflated: a little above the file limit, so that a small
// archive cannot make the reader go through gigabytes.
inline constexpr qint64 kMaxInflatedBytes = qint64(256) * 1024 * 1024;

// The budgets of one read; the program uses the defaults, tests and fuzzing smaller ones.
struct SheetLimits {
    qint64 memoryBytes = kMaxSheetMemoryBytes;
    qint64 inflatedBytes = kMaxInflatedBytes;  // XLSX only
};

// Told, on the reading thread and often, how far a read has come (`done` of `total`, in the reader's
// own units; `total` may be short of the truth); false stops the read with SheetReadStopped().
using SheetProgress = std::function<bool(qint64 done, qint64 total)>;
QString SheetReadStopped();

// Counts what the cells read so far take in memory (each place in a line, the characters of each
// text that owns them, each line) and says when that passes the budget, so that a reader stops
// before it allocates more. One per read.
class SheetMemory {
  public:
    explicit SheetMemory(qint64 budget) : budget_(budget) {}

    // Each returns false once the count is beyond the budget. A text's place in its line or list is
    // counted by Places, its characters by Text.
    bool Places(qint64 places);
    bool Text(qsizetype chars);
    bool Line();
    // The refusal to give once a call returned false; `line` of the file when known, 0 otherwise.
    QString Refusal(int line) const;

  private:
    bool Take(qint64 bytes);

    qint64 budget_;
    qint64 used_ = 0;
};

struct SheetLine {
    int line = 0;
    QStringList cells;
};

struct Sheet {
    QStringList header;
    std::vector<SheetLine> lines;
};

// A sheet read from a file, or the reason it could not be read (then the sheet is empty).
struct SheetRead {
    Sheet sheet;
    QString error;
    // How the text was read, for the operator ("UTF-8", "Windows-1251", ...); empty for XLSX.
    QString encoding;
    bool ok() const { return error.isEmpty(); }
};

// The first line becomes the header, the rest the data lines; lines whose cells are all blank are
// dropped first. An error when nothing is left, or nothing below the header.
SheetRead SheetFromLines(std::vector<SheetLine> lines);
