// Any bytes as an import file read as an XLSX workbook: the archive, its XML parts and the cell
// references are all outside input. An input that starts like a zip archive is read as it is;
// anything else is the XML of the shared texts and of the first sheet (split at the first NUL byte,
// the sheet alone when there is none), zipped here, so that mutations reach the XML reader and the
// guard in front of it. Budgets smaller than the program's bound each input's time and memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "exchange/xlsx_reader.h"
#include "tests/exchange/workbook_parts.h"

namespace {

constexpr SheetLimits kLimits{64 * 1024 * 1024, 16 * 1024 * 1024};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray workbook = input;
    if (!LooksLikeZip(input)) {
        const qsizetype nul = input.indexOf('\0');
        std::vector<std::pair<const char*, QByteArray>> parts = {
            {"xl/worksheets/sheet1.xml", nul < 0 ? input : input.mid(nul + 1)}};
        if (nul >= 0) {
            parts.emplace_back("xl/sharedStrings.xml", input.left(nul));
        }
        workbook = workbook_parts::Zip(parts, false);
    }
    const SheetRead read = ReadXlsx(workbook, kLimits);
    if (read.ok() == read.sheet.lines.empty()) {
        std::abort();
    }
    return 0;
}
