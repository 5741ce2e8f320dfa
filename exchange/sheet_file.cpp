/*
 * Opens the file and refuses it when it is larger than kMaxSheetFileBytes. Otherwise it reads the
 * whole file and hands it, with the default limits, to the XLSX reader when it starts like a zip
 * archive, or to the CSV reader.
 */
#include "sheet_file.h"

#include <QFile>

#include "exchange/csv_reader.h"
#include "exchange/xlsx_reader.h"

SheetRead ReadSheetFile(const QString& path, const SheetProgress& progress) {
    SheetRead read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.error = QStringLiteral("Не удалось открыть файл %1: %2").arg(path, file.errorString());
        return read;
    }
    if (file.size() > kMaxSheetFileBytes) {
        read.error = QStringLiteral("Файл больше %1 МБ").arg(kMaxSheetFileBytes >> 20);
        return read;
    }
    // Reads one byte past the limit, so a file that grew after the size check is still refused.
    const QByteArray bytes = file.read(kMaxSheetFileBytes + 1);
    if (bytes.size() > kMaxSheetFileBytes) {
        read.error = QStringLiteral("Файл больше %1 МБ").arg(kMaxSheetFileBytes >> 20);
        return read;
    }
    return LooksLikeZip(bytes) ? ReadXlsx(bytes, {}, progress) : ReadCsv(bytes, {}, progress);
}
