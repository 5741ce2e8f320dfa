// Workbooks made part by part in memory, as other office programs write them, for the tests of the
// workbook reader and of the import, and for its fuzz target.
#pragma once

#include <zip.h>

#include <QByteArray>
#include <utility>
#include <vector>

namespace workbook_parts {

// A zip archive in memory with the given parts, compressed or stored as they are; empty when the
// archive could not be read back.
inline QByteArray Zip(const std::vector<std::pair<const char*, QByteArray>>& parts, bool compressed = true) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_source_keep(buffer);
    for (const auto& [name, bytes] : parts) {
        zip_source_t* part = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name, part, ZIP_FL_ENC_UTF_8);
        if (!compressed) {
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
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

inline QByteArray SheetXml(const QByteArray& rows) {
    return "<?xml version=\"1.0\"?><worksheet "
           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>" +
           rows + "</sheetData></worksheet>";
}

// Cell styles as another program writes them: style 0 general, 1 the built-in short date (14),
// 2 a date and time of its own (164), 3 a plain number "0.00", 4 a number whose format merely
// quotes a "d" and names a colour (165).
inline QByteArray StylesXml() {
    return "<?xml version=\"1.0\"?><styleSheet "
           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\\ hh:mm\"/>"
           "<numFmt numFmtId=\"165\" formatCode=\"[Red]0.00&quot; d&quot;\"/></numFmts>"
           "<cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/>"
           "<xf numFmtId=\"164\"/><xf numFmtId=\"2\"/><xf numFmtId=\"165\"/></cellXfs>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"22\"/></cellStyleXfs></styleSheet>";
}

}  // namespace workbook_parts
