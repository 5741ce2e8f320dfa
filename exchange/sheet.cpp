/*
 * Helpers shared by the sheet readers: the memory count of one read, the text given when it is
 * refused, and the step that turns the lines read into a header and data lines.
 */
#include "sheet.h"

#include <algorithm>

namespace {

bool Blank(const SheetLine& line) {
    return std::all_of(line.cells.begin(), line.cells.end(),
                       [](const QString& cell) { return cell.trimmed().isEmpty(); });
}

}  // namespace

QString SheetReadStopped() {
    return QStringLiteral("Чтение файла остановлено");
}

// The bytes are added even when they pass the budget, so after one call has gone over, the count
// stays over it.
bool SheetMemory::Take(qint64 bytes) {
    used_ += bytes;
    return used_ <= budget_;
}

bool SheetMemory::Places(qint64 places) {
    return Take(places * qint64(sizeof(QString)));
}

// A text's characters with the header of its allocation and the allocator's own share.
bool SheetMemory::Text(qsizetype chars) {
    // An empty text counts nothing. For example, 10 characters count 32 + 20 = 52 bytes.
    return Take(chars > 0 ? 32 + 2 * qint64(chars) : 0);
}

bool SheetMemory::Line() {
    return Take(qint64(sizeof(SheetLine)) + 32);
}

QString SheetMemory::Refusal(int line) const {
    // budget_ >> 20 gives whole MiB, so the default budget shows as 256.
    const QString what = QStringLiteral("Значения файла заняли бы в памяти больше %1 МБ").arg(budget_ >> 20);
    return (line > 0 ? QStringLiteral("Строка %1: ").arg(line) + what : what) +
           QStringLiteral("; разделите файл на части");
}

SheetRead SheetFromLines(std::vector<SheetLine> lines) {
    // Blank lines are removed before the header is chosen, so a leading blank line never becomes
    // the header. The lines that stay keep their file numbers.
    std::erase_if(lines, Blank);
    SheetRead read;
    if (lines.empty()) {
        read.error = QStringLiteral("В файле нет ни заголовка, ни строк данных");
        return read;
    }
    if (lines.size() == 1) {
        read.error = QStringLiteral("В файле только строка заголовка, строк данных нет");
        return read;
    }
    for (const QString& cell : lines.front().cells) {
        read.sheet.header << cell.trimmed();
    }
    read.sheet.lines.assign(std::make_move_iterator(lines.begin() + 1), std::make_move_iterator(lines.end()));
    return read;
}
