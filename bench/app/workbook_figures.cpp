/*
 * Splits the time of an XLSX export into three figures, all measured on the same cells. First,
 * ExportRecords reads every row into CollectedCells, a sink that only stores them. Next,
 * libxlsxwriter writes those stored cells directly, once in constant-memory mode and once in
 * memory. Finally, XlsxSheetWriter writes them after they are rebuilt as ExportCell lines. Because
 * every writer gets the same input, the differences between the printed times separate reading
 * cost, library cost and our writer's own overhead per cell.
 */
#include "workbook_figures.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

#include "exchange/sheet_writer.h"
#include "exchange/table_export.h"
#include "exchange/xlsx_writer.h"

namespace {

// Keeps the cells a workbook export reads, as the library takes them.
class CollectedCells final : public SheetWriter {
  public:
    // Text is stored already as UTF-8, so the library pass converts nothing per cell.
    struct Cell {
        ExportCell::Kind kind;
        double number;
        QByteArray text;
    };
    bool NeedsTexts() const override { return false; }
    void Header(const QStringList& header) override { captions = header; }
    void Line(const std::vector<ExportCell>& cells) override {
        std::vector<Cell>& line = lines.emplace_back();
        line.reserve(cells.size());
        for (const ExportCell& c : cells) {
            // Only Text cells keep their text; every other kind is later written from number.
            line.push_back(
                {c.kind, c.number, c.kind == ExportCell::Kind::Text ? c.text.toUtf8() : QByteArray()});
        }
    }
    // Writes nothing and reports no error.
    QString Finish() override { return {}; }

    QStringList captions;
    std::vector<std::vector<Cell>> lines;
};

double Ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// The library with the options and formats our writer uses, and nothing of ours per cell; the time
// of workbook_close (which packs the sheet into the archive) separately.
void LibraryAlone(const CollectedCells& cells, const QByteArray& path, bool constantMemory) {
    QElapsedTimer t;
    t.start();
    lxw_workbook_options options{};
    // Only constant_memory is set on the zeroed options. In that mode libxlsxwriter writes rows
    // out as they are completed, so rows must come in ascending order, as they do here from row 1.
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(path.constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* dateTime = workbook_add_format(book);
    format_set_num_format(dateTime, "dd.mm.yyyy hh:mm:ss");
    // Row 0 holds the bold captions; the data starts at row 1.
    for (qsizetype c = 0; c < cells.captions.size(); ++c) {
        worksheet_write_string(sheet, 0, lxw_col_t(c), cells.captions[c].toUtf8().constData(), bold);
    }
    lxw_row_t row = 1;
    for (const auto& line : cells.lines) {
        for (size_t c = 0; c < line.size(); ++c) {
            const CollectedCells::Cell& cell = line[c];
            if (cell.kind == ExportCell::Kind::Text) {
                // Empty texts are skipped, leaving a blank cell rather than an empty string cell.
                if (!cell.text.isEmpty()) {
                    worksheet_write_string(sheet, row, lxw_col_t(c), cell.text.constData(), nullptr);
                }
            } else {
                // Every kind other than Text is written as a number; only DateTime gets the
                // date-time format.
                worksheet_write_number(sheet, row, lxw_col_t(c), cell.number,
                                       cell.kind == ExportCell::Kind::DateTime ? dateTime : nullptr);
            }
        }
        ++row;
    }
    // Taken before workbook_close, so the close time is the total minus this value.
    const double written = Ms(t);
    workbook_close(book);
    std::printf(
        "  xlsx: libxlsxwriter alone writing those cells, %s %8.2f ms (cells %.0f, close %.0f)  %.1f MB\n",
        constantMemory ? "constant memory" : "in memory      ", Ms(t), written, Ms(t) - written,
        double(QFile(QFile::decodeName(path)).size()) / 1e6);
}

}  // namespace

void WorkbookFigures(ReplicaTable& table, const std::vector<int32_t>& positions, const QString& folder) {
    CollectedCells cells;
    QElapsedTimer t;
    t.start();
    ExportRecords(table, positions, cells);
    std::printf("  xlsx: our side reading the cells into memory      %8.2f ms\n", Ms(t));

    // Both modes write alone.xlsx; the in-memory pass overwrites the constant-memory file.
    for (const bool constantMemory : {true, false}) {
        LibraryAlone(cells, QFile::encodeName(QDir(folder).filePath(QStringLiteral("alone.xlsx"))),
                     constantMemory);
    }

    XlsxSheetWriter writer(QDir(folder).filePath(QStringLiteral("ours.xlsx")));
    // Restarting the timer here keeps the writer's construction out of the figure.
    t.start();
    writer.Header(cells.captions);
    std::vector<ExportCell> line;
    for (const auto& collected : cells.lines) {
        line.clear();
        for (const CollectedCells::Cell& c : collected) {
            // Converts back from UTF-8 for every cell; this conversion counts toward our writer's
            // time.
            line.push_back({QString::fromUtf8(c.text), c.kind, c.number});
        }
        writer.Line(line);
    }
    writer.Finish();
    std::printf("  xlsx: our writer writing those cells                %8.2f ms\n", Ms(t));
}
