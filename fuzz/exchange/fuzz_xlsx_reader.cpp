// Any bytes as an import file read as an XLSX workbook: the archive, its XML parts and the cell
// references are all outside input. An input that starts like a zip archive is read as it is;
// anything else is the XML of the shared texts and of the first sheet (split at the first NUL byte,
// the sheet alone when there is none), zipped here, so that mutations reach the XML reader and the
// guard in front of it. Budgets smaller than the program's bound each input's time and memory.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "exchange/xlsx_reader.h"

namespace {

constexpr SheetLimits kLimits{64 * 1024 * 1024, 16 * 1024 * 1024};

// A zip archive in memory with the given parts, stored as they are.
QByteArray Zip(const std::vector<std::pair<const char*, QByteArray>>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_source_keep(buffer);
    for (const auto& [name, bytes] : parts) {
        zip_source_t* part = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name, part, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    zip_close(archive);
    QByteArray out;
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        out.resize(qsizetype(zip_source_tell(buffer)));
        zip_source_seek(buffer, 0, SEEK_SET);
        zip_source_read(buffer, out.data(), zip_uint64_t(out.size()));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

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
        workbook = Zip(parts);
    }
    const SheetRead read = ReadXlsx(workbook, kLimits);
    if (read.ok() == read.sheet.lines.empty()) {
        std::abort();
    }
    return 0;
}
