// Workbooks written by the export and workbooks as other office programs write them (shared
// strings, rich text, cells without references), and archives that are no workbook at all.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "exchange/sheet_file.h"
#include "exchange/xlsx_reader.h"
#include "exchange/xlsx_writer.h"
#include "tests/exchange/workbook_parts.h"

namespace {

using workbook_parts::SheetXml;
using workbook_parts::Zip;

// Values typed as Number or DateTime come back from their stored number, not from their display
// text. So "55,75" reads as "55.75", and day number 45323.4375 reads as 2024-02-01 at 10:30, since
// 0.4375 of 24 hours is 10.5 hours.
TEST(XlsxReader, ReadsWhatTheExportWrites) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.xlsx");
    XlsxSheetWriter writer(path);
    ASSERT_TRUE(writer.Opened());
    writer.Header({"Номер", "Наименование", "Широта", "Изменена"});
    writer.Line({{"101"},
                 {"Газель «белая»"},
                 {"55,75", ExportCell::Kind::Number, 55.75},
                 {"01.02.2024 10:30:00", ExportCell::Kind::DateTime, 45323.4375}});
    writer.Line({{""}, {"УАЗ & <Ко>"}, {"", ExportCell::Kind::Number, -1}, {""}});
    ASSERT_EQ(writer.Finish(), QString());
    // Finish reports success with an empty string, and it must then leave no temporary .part file
    // beside the workbook.
    EXPECT_FALSE(QFile::exists(path + ".part"));

    const SheetRead read = ReadSheetFile(path);
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.sheet.header, (QStringList{"Номер", "Наименование", "Широта", "Изменена"}));
    ASSERT_EQ(read.sheet.lines.size(), 2u);
    // The header takes row 1, so the first data line carries number 2.
    EXPECT_EQ(read.sheet.lines[0].line, 2);
    EXPECT_EQ(read.sheet.lines[0].cells,
              (QStringList{"101", "Газель «белая»", "55.75", "2024-02-01T10:30:00.000"}));
    // The second line keeps its leading empty cell as "" but drops its trailing one. The & and <
    // survive the trip out and back, and -1 is taken from the number although the display text is
    // empty.
    EXPECT_EQ(read.sheet.lines[1].cells, (QStringList{"", "УАЗ & <Ко>", "-1"}));
}

TEST(XlsxReader, ReadsSharedStringsRichTextAndCellsWithoutReferences) {
    const QByteArray shared =
        "<sst><si><t>ФИО</t></si><si><r><t>Ива</t></r><r><t>нов</t></r><rPh><t>いわ</t></rPh></si></sst>";
    const QByteArray sheet = SheetXml(
        "<row r=\"1\"><c t=\"s\"><v>0</v></c><c r=\"C1\" t=\"inlineStr\"><is><t>Телефон</t></is></c></row>"
        "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>1</v></c><c r=\"C3\" t=\"b\"><v>1</v></c><c "
        "t=\"e\"><v>#N/A</v></c></row>");
    // With no workbook part, the reader goes to xl/worksheets/sheet1.xml. The first cell has no
    // reference and lands in column A, and C1 leaves B as an empty header cell. The rich text runs
    // are joined into one string, and the rPh run is left out.
    const SheetRead read =
        ReadXlsx(Zip({{"xl/sharedStrings.xml", shared}, {"xl/worksheets/sheet1.xml", sheet}}));
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.sheet.header, (QStringList{"ФИО", "", "Телефон"}));
    ASSERT_EQ(read.sheet.lines.size(), 1u);
    // Row 2 is absent, so the only line keeps its sheet row number 3 rather than being renumbered.
    EXPECT_EQ(read.sheet.lines[0].line, 3);
    // The boolean reads as "1". The #N/A error cell has no reference, so it comes after C3, and it
    // does not show up among the line's cells.
    EXPECT_EQ(read.sheet.lines[0].cells, (QStringList{"Иванов", "", "1"}));
}

TEST(XlsxReader, FollowsTheWorkbookToItsFirstSheet) {
    const QByteArray workbook =
        "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Лист\" sheetId=\"1\" "
        "r:id=\"rId7\"/></sheets></workbook>";
    const QByteArray rels =
        "<Relationships><Relationship Id=\"rId7\" Target=\"worksheets/data.xml\"/></Relationships>";
    // No sheet1.xml exists here, so reading succeeds only by following rId7 through the
    // relationships part, with the target taken relative to the xl folder.
    const SheetRead read = ReadXlsx(
        Zip({{"xl/workbook.xml", workbook},
             {"xl/_rels/workbook.xml.rels", rels},
             {"xl/worksheets/data.xml", SheetXml("<row><c><v>a</v></c></row><row><c><v>1</v></c></row>")}}));
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.sheet.header, QStringList{"a"});
}

// A date is a day number in a cell with a date style; most programs write a date at midnight as a
// whole number. Whole or fractional, it reads as the same kind of text; a number in a cell of
// another style stays a number.
TEST(XlsxReader, ReadsDateCellsAsDatesWhateverTheirDayNumber) {
    const QByteArray sheet = SheetXml(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c></row>"
        "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45000</v></c><c r=\"B2\" s=\"2\" t=\"n\"><v>45000.5</v></c>"
        "<c r=\"C2\" s=\"3\"><v>45000</v></c><c r=\"D2\" s=\"4\"><v>45000</v></c><c r=\"E2\"><v>45000</v></c>"
        "<c r=\"F2\" s=\"9\"><v>7</v></c><c r=\"G2\" s=\"1\" t=\"str\"><v>15.03.2023</v></c>"
        "<c r=\"H2\" s=\"1\"><v>1e300</v></c></row>");
    // The s attributes index cellXfs of StylesXml, not its single cellStyleXfs entry. A2 and B2
    // are dates: day 45000 is 2023-03-15, and the .5 adds 12:00. C2, D2 and E2 stay numbers, D2
    // although its format quotes a d. F2 names style 9 of only five styles. G2 is text of type str
    // despite its date style. H2 is too large for a date and keeps its text.
    const SheetRead read =
        ReadXlsx(Zip({{"xl/styles.xml", workbook_parts::StylesXml()}, {"xl/worksheets/sheet1.xml", sheet}}));
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    ASSERT_EQ(read.sheet.lines.size(), 1u);
    EXPECT_EQ(read.sheet.lines[0].cells,
              (QStringList{"2023-03-15T00:00:00.000", "2023-03-15T12:00:00.000", "45000", "45000", "45000",
                           "7", "15.03.2023", "1e300"}));
}

TEST(XlsxReader, RefusesArchivesThatAreNoGoodWorkbook) {
    const QByteArray good =
        Zip({{"xl/worksheets/sheet1.xml", SheetXml("<row><c><v>a</v></c></row><row><c><v>1</v></c></row>")}});
    // Each case pairs bytes with a fragment of the expected error: a zip signature followed by
    // junk, half an archive, no sheet part, a row left open, a document that stops before its end,
    // and a shared string index with no shared strings part. The rest are a column beyond the
    // allowed count, a header with no line, and a row nested inside a cell.
    const std::vector<std::pair<QByteArray, const char*>> cases = {
        {"PK\x03\x04 not really", "архив повреждён"},
        {good.left(good.size() / 2), "архив повреждён"},
        {Zip({{"other.xml", "<a/>"}}), "нет части"},
        {Zip({{"xl/worksheets/sheet1.xml", SheetXml("<row><c><v>a</v></c>")}}), "не читается"},
        {Zip({{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c><v>a</v></c></row>"}}),
         "обрывается"},
        {Zip({{"xl/worksheets/sheet1.xml", SheetXml("<row><c t=\"s\"><v>5</v></c></row>")}}),
         "несуществующий текст"},
        {Zip({{"xl/worksheets/sheet1.xml", SheetXml("<row><c r=\"ZZZ1\"><v>1</v></c></row>")}}), "столбцов"},
        {Zip({{"xl/worksheets/sheet1.xml", SheetXml("<row><c><v>a</v></c></row>")}}),
         "только строка заголовка"},
        {Zip({{"xl/worksheets/sheet1.xml",
               SheetXml("<row><c t=\"inlineStr\"><is><t>a</t></is><row/></c></row>")}}),
         "нет ни заголовка"},
    };
    for (const auto& [bytes, message] : cases) {
        const SheetRead read = ReadXlsx(bytes);
        EXPECT_FALSE(read.ok()) << message;
        // Checking the fragment as well as the failure catches a case that is refused for some
        // reason other than the one intended.
        EXPECT_TRUE(read.error.contains(QString::fromUtf8(message))) << read.error.toStdString();
    }
}

// A sheet with a header and one line, the line's cell holding `inner` between its <v> and </v>;
// `before` goes in front of the worksheet element.
QByteArray Workbook(const QByteArray& inner, const QByteArray& before = {}) {
    // The before text goes ahead of SheetXml's own XML declaration, so a test can put a doctype, a
    // second declaration or an element in front of the root.
    return Zip({{"xl/worksheets/sheet1.xml",
                 before + SheetXml("<row><c><v>a</v></c></row><row><c><v>" + inner + "</v></c></row>")}});
}

TEST(XlsxReader, TakesShortCommentsAndInstructionsAsOfficeProgramsMightWriteThem) {
    // The short comment and the processing instruction inside the value are skipped, and the text
    // around them reads as "1".
    const SheetRead read = ReadXlsx(Workbook("1<!-- note --><?mso-app x?>"));
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.sheet.lines[0].cells, QStringList{"1"});
}

// What office programs never write and what would cost time or memory far beyond the file's size: the
// reader refuses it on sight, in whichever part it stands.
TEST(XlsxReader, RefusesDocumentTypesEntitiesAndOversizedMarkup) {
    // The doctype declares an entity of 1,000 bytes. Referenced ten times it would give 10,000,
    // yet the doctype alone gets the refusal.
    const QByteArray doctype = "<!DOCTYPE w [<!ENTITY big \"" + QByteArray(1000, 'x') + "\">]>";
    const QByteArray sheet = SheetXml("<row><c><v>a</v></c></row><row><c><v>1</v></c></row>");
    // Builds one c element with 65 attributes, a0 to a64.
    QByteArray attributes = "<c";
    for (int i = 0; i < 65; ++i) {
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    }
    // The first four cases put a doctype or an entity declaration into the sheet, the shared
    // strings or the workbook part, the last of them with no doctype at all. Then come a
    // 5,000-byte comment, CDATA section and processing instruction, the 65 attributes, and 70
    // nested elements. Last are 2 MiB of text in one value, a part with null bytes between its
    // characters, and a declared single-byte encoding.
    const std::vector<std::pair<QByteArray, const char*>> cases = {
        {Workbook(QByteArray("&big;").repeated(10), doctype), "объявление типа документа"},
        {Zip({{"xl/sharedStrings.xml", doctype + "<sst><si><t>&big;</t></si></sst>"},
              {"xl/worksheets/sheet1.xml", sheet}}),
         "объявление типа документа"},
        {Zip({{"xl/workbook.xml", doctype + "<workbook/>"}, {"xl/worksheets/sheet1.xml", sheet}}),
         "объявление типа документа"},
        {Workbook("1", "<!ENTITY e \"x\">"), "объявление типа документа"},
        {Workbook("<!--" + QByteArray(5000, 'c') + "-->1"), "комментарий длиннее"},
        {Workbook("<![CDATA[" + QByteArray(5000, 'x') + "]]>"), "CDATA длиннее"},
        {Workbook("<?pi " + QByteArray(5000, 'x') + "?>1"), "инструкция обработки длиннее"},
        {Workbook("1", attributes + "/>"), "атрибутами"},
        {Workbook(QByteArray("<i>").repeated(70) + QByteArray("</i>").repeated(70)), "вложены глубже"},
        {Workbook(QByteArray(2 * 1024 * 1024, ' ') + "1"), "текст длиннее"},
        {Zip({{"xl/worksheets/sheet1.xml", QByteArray("<\0w\0/\0>\0", 8)}}), "нулевой байт"},
        {Workbook("1", "<?xml version=\"1.0\" encoding=\"ISO-8859-5\"?>"), "в кодировке ISO-8859-5"},
    };
    for (const auto& [bytes, message] : cases) {
        const SheetRead read = ReadXlsx(bytes);
        EXPECT_FALSE(read.ok()) << message;
        EXPECT_TRUE(read.error.contains(QString::fromUtf8(message))) << read.error.toStdString();
    }
}

// The budgets hold for all parts together and stop the reading before more is taken: small budgets
// stand in for the program's, which are met the same way.
TEST(XlsxReader, StopsAtTheInflatedAndTheMemoryBudget) {
    // 3,000 shared strings of 17 bytes each make 51,000 bytes of markup, plus the sst tags.
    const QByteArray shared = "<sst>" + QByteArray("<si><t>x</t></si>").repeated(3000) + "</sst>";
    QByteArray rows = "<row><c><v>a</v></c></row>";
    // Rows 2 to 1999 each put one blank cell in column AAA, the 703rd column, so each line must be
    // filled out with empty places in front of it.
    for (int r = 2; r < 2000; ++r) {
        rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"AAA" + QByteArray::number(r) +
                "\"><v> </v></c></row>";
    }
    const QByteArray blanks = Zip({{"xl/worksheets/sheet1.xml", SheetXml(rows)}});
    // The sheet part holds 1,000 rows of 26 bytes, about 26,000 bytes, besides its first row and
    // the wrapper.
    const QByteArray two = Zip(
        {{"xl/sharedStrings.xml", shared},
         {"xl/worksheets/sheet1.xml", SheetXml("<row><c t=\"s\"><v>0</v></c></row>" +
                                               QByteArray("<row><c><v>1</v></c></row>").repeated(1000))}});
    // Each part fits in 60,000 bytes, both together do not.
    ASSERT_TRUE(ReadXlsx(two, {kMaxSheetMemoryBytes, 200'000}).ok());
    // With default limits, a progress callback that returns false stops the reading, and the error
    // is exactly SheetReadStopped().
    EXPECT_EQ(ReadXlsx(two, {}, [](qint64, qint64) { return false; }).error, SheetReadStopped());
    // The second SheetLimits field is the inflated budget: 200,000 passed above, and 60,000 fails
    // here.
    const SheetRead inflated = ReadXlsx(two, {kMaxSheetMemoryBytes, 60'000});
    EXPECT_TRUE(inflated.error.contains("распаковываются больше")) << inflated.error.toStdString();

    const SheetLimits oneMegabyte{1024 * 1024, kMaxInflatedBytes};
    // 2,000 lines padded to column 703 for one blank each: 34 MB of places in a 20 KB archive.
    const SheetRead padded = ReadXlsx(blanks, oneMegabyte);
    // The error starts by naming the row at which the memory budget ran out.
    EXPECT_TRUE(padded.error.startsWith("Строка ") && padded.error.contains("больше 1 МБ"))
        << padded.error.toStdString();
    const QByteArray texts = "<sst>" + QByteArray("<si><t>x</t></si>").repeated(30'000) + "</sst>";
    // 30,000 strings are 510,000 bytes of markup, under 1 MiB, yet the memory budget is exceeded.
    // The inflated budget is left at the program's own, so this failure comes from what the
    // strings take, not from the bytes read.
    const SheetRead strings =
        ReadXlsx(Zip({{"xl/sharedStrings.xml", texts}, {"xl/worksheets/sheet1.xml", "<w/>"}}), oneMegabyte);
    EXPECT_TRUE(strings.error.contains("больше 1 МБ")) << strings.error.toStdString();
    QByteArray formats = "<styleSheet><numFmts>";
    // 3,000 number formats, ids 200 to 3199, each with a 200-character code, make 600,000
    // characters of codes in all and also run over the 1 MiB memory budget.
    for (int i = 0; i < 3000; ++i) {
        formats += "<numFmt numFmtId=\"" + QByteArray::number(200 + i) + "\" formatCode=\"" +
                   QByteArray(200, '0') + "\"/>";
    }
    const SheetRead styles = ReadXlsx(
        Zip({{"xl/styles.xml", formats + "</numFmts></styleSheet>"}, {"xl/worksheets/sheet1.xml", "<w/>"}}),
        oneMegabyte);
    EXPECT_TRUE(styles.error.contains("больше 1 МБ")) << styles.error.toStdString();
}

}  // namespace
