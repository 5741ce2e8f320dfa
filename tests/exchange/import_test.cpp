// Export of a vehicles table and its import back: the check of every line, and the run that sends
// the valid lines one at a time as the server confirms them.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTemporaryDir>
#include <map>

#include "exchange/cell_values.h"
#include "exchange/import_check.h"
#include "exchange/import_run.h"
#include "exchange/sheet_file.h"
#include "exchange/table_export.h"
#include "infra/json_text.h"
#include "infra/session_texts.h"
#include "tables/regional.h"
#include "tests/exchange/workbook_parts.h"
#include "tests/tables/configured_tables.h"

namespace {

using configured_tables::Record;

// Gives the import tests three tables and a temporary working folder; sent collects every command
// the tables hand out.
class ImportTest : public testing::Test {
  protected:
    void SetUp() override {
        // Relative paths used by the code under test then land in the temporary folder.
        QDir::setCurrent(dir.path());
        gps.NameTableS = QStringLiteral("gps");
        gpeople.NameTableS = QStringLiteral("gpeople");
        objects.NameTableS = QStringLiteral("object");
        // Only gps and gpeople send; objects serves as the table whose records lines refer to.
        for (ReplicaTable* t : {&gps, &gpeople}) {
            // As the session does: the command gets its mark, and the owner tells the run.
            t->OnNetDataSend9 = [this](ReplicaTable*, const QString& command) {
                // The stored command carries its mark, and the run is told of the hand-over only
                // once a test has set reporting.
                sent << WithMark(command);
                if (reporting != nullptr) {
                    reporting->HandedOver(sent.last(), true);
                }
            };
        }
        // Object number 77 exists; the stationary-terminal test relies on 78 and 0 being absent.
        configured_tables::Fill(&objects, {{{"n_abs", 1}, {"number", 77}, {"name", "Склад"}}});
    }

    // Exports the rows at the given positions to a file in the temporary folder, expects no export
    // error and reads the file back; the tests pass .csv and .xlsx names.
    SheetRead RoundTrip(ReplicaTable& table, const std::vector<int32_t>& positions, const QString& name) {
        const QString path = dir.filePath(name);
        EXPECT_EQ(ExportRecords(table, positions, path), QString());
        return ReadSheetFile(path);
    }

    // The table must have an import profile, since it is dereferenced; objects is passed for
    // lookups of referenced records.
    std::vector<ImportLine> Check(ReplicaTable& table, const Sheet& sheet) {
        return CheckLines(table, &objects, *ImportProfileOf(table.NameTableS), sheet,
                          MapColumns(table, sheet.header));
    }

    QTemporaryDir dir;
    ReplicaTable gps;
    ReplicaTable gpeople;
    ReplicaTable objects;
    QStringList sent;
    // The run the table reports its hand-overs to, as the session's owner does.
    ImportRun* reporting = nullptr;
};

// Record 5 fills many kinds of column, 6 only a few, and 7 sets p_d.
const std::vector<Record> kVehicles = {
    {{"n_abs", 5},
     {"number", "101"},
     {"name", "Газель; белая"},
     {"imei", 860000000000001LL},
     {"sim", "+7 900 1"},
     {"lat", 55.75},
     {"dt_last", 45323.4375},
     {"active", 1},
     {"hexid", 255},
     {"gosnum", "А001АА96"}},
    {{"n_abs", 6}, {"number", "102"}, {"name", "УАЗ"}, {"imei", 860000000000002LL}},
    {{"n_abs", 7}, {"number", "103"}, {"name", "Снятый"}, {"p_d", 1}}};

TEST_F(ImportTest, ExportedRowsComeBackAsTheSameValuesInCsvAndXlsx) {
    configured_tables::Fill(&gps, kVehicles);
    for (const char* name : {"gps.csv", "gps.xlsx"}) {
        // Positions {2, 1} export record 6 before record 5, which is why the first command sent
        // holds "УАЗ".
        const SheetRead read = RoundTrip(gps, {2, 1}, QString::fromLatin1(name));
        ASSERT_TRUE(read.ok()) << read.error.toStdString();
        // The header shows the display name for gosnum and the raw name for n_abs.
        EXPECT_TRUE(read.sheet.header.contains("Гос. номер"));
        EXPECT_TRUE(read.sheet.header.contains("n_abs"));
        ASSERT_EQ(read.sheet.lines.size(), 2u) << name;
        // Columns the server keeps (identifier, flags, stamps) are not imported.
        const QStringList mapping = MapColumns(gps, read.sheet.header);
        EXPECT_FALSE(mapping.contains("n_abs"));
        EXPECT_TRUE(mapping.contains("gosnum"));

        // Into a table that no longer holds them, they import as they were, in the exported order.
        ReplicaTable empty;
        empty.NameTableS = QStringLiteral("gps");
        configured_tables::Fill(&empty, {{{"n_abs", 1}, {"name", "Другое"}}});
        // This hook stores commands without a mark and reports to no run.
        empty.OnNetDataSend9 = [this](ReplicaTable*, const QString& command) { sent << command; };
        const std::vector<ImportLine> lines = Check(empty, read.sheet);
        ASSERT_TRUE(lines[0].Valid() && lines[1].Valid()) << lines[0].errors.join(';').toStdString();
        // Only the run's own commands are counted from here on.
        sent.clear();
        ImportRun run(empty, lines, std::chrono::seconds(5));
        const auto now = ImportRun::Clock::now();
        // After two steps and one confirmation both lines have gone out, in export order.
        run.Step(now);
        run.Take({SessionEvent::Kind::Confirmed, "gps", 8, {}, {}, {}, {}});
        run.Step(now);
        ASSERT_EQ(sent.size(), 2);
        EXPECT_TRUE(sent[0].contains(R"("name":"УАЗ")")) << sent[0].toStdString();
        // The second command is record 5's line; its fields keep each column's type: numbers
        // unquoted, the flag as T and lat in the current locale's number text.
        const QString fields = GetJSONValue(sent[1], "fields");
        for (const QString& pair :
             {QStringLiteral("\"name\":\"Газель; белая\""), QStringLiteral("\"imei\":860000000000001"),
              QStringLiteral("\"sim\":\"+7 900 1\""), QStringLiteral("\"active\":T"),
              QStringLiteral("\"hexid\":255"), QStringLiteral("\"gosnum\":\"А001АА96\""),
              QStringLiteral("\"lat\":") + QLocale().toString(55.75)}) {
            EXPECT_TRUE(fields.contains(pair))
                << name << ": " << pair.toStdString() << " in " << fields.toStdString();
        }
        // The identifier is never sent, since the mapping left it out.
        EXPECT_FALSE(fields.contains("n_abs"));
    }
}

// Record 5 is left under edit with unposted changes; the export must write what the records hold,
// not the edit buffer.
TEST_F(ImportTest, AnExportWhileARecordIsEditedWritesWhatTheRecordsHold) {
    configured_tables::Fill(&gps, kVehicles);
    {
        // The guard ends with the block, but the edit stays open until Cancel at the end.
        const auto guard = gps.Guard();
        ASSERT_TRUE(gps.GotoAbs(5));
        ASSERT_TRUE(gps.Edit());
        gps.FindColumn("type", true)->SetAsInteger(42);
        gps.FindColumn("mapcolor", true)->SetAsCardinal(7);
        gps.FindColumn("dt_last", true)->SetAsDateTime(1000);
        gps.FindColumn("dt_reg", true)->SetAsDateTime(45000);
    }
    // Per exported line (records 5 and 6): what each column holds, an empty cell counting as 0.
    const std::map<QString, std::pair<double, double>> stored = {{"type", {0, 0}},
                                                                 {"mapcolor", {0, 0}},
                                                                 {"dt_last", {45323.4375, 0}},
                                                                 {"dt_reg", {kDays2000, kDays2000}},
                                                                 {"lat", {55.75, 0}}};
    for (const char* name : {"gps.csv", "gps.xlsx"}) {
        const SheetRead read = RoundTrip(gps, {1, 2}, QString::fromLatin1(name));
        ASSERT_TRUE(read.ok()) << read.error.toStdString();
        ASSERT_EQ(read.sheet.lines.size(), 2u);
        const QStringList mapping = MapColumns(gps, read.sheet.header);
        for (const auto& [column, values] : stored) {
            // The mapping lines up with the header, so a column's index in it is its cell's index
            // in every line.
            const qsizetype at = mapping.indexOf(column);
            ASSERT_GE(at, 0) << column.toStdString();
            for (size_t line = 0; line < 2; ++line) {
                CellValue value;
                // value(at) gives an empty text when a line has fewer cells.
                const QString cell = read.sheet.lines[line].cells.value(at);
                ASSERT_EQ(ParseCell(*gps.FindColumn(column, true), cell, value), QString());
                // Integer kinds are compared as doubles with the same expectation.
                const double number =
                    value.kind == CellValue::Kind::Integer ? double(value.integer) : value.real;
                EXPECT_DOUBLE_EQ(number, line == 0 ? values.first : values.second)
                    << name << ": " << column.toStdString() << " «" << cell.toStdString() << "»";
            }
        }
    }
    // Ends the edit left open above.
    gps.Cancel();
}

// Returns nullptr when the line carries no value for the column, which is how an empty date is
// told apart from a zero.
const CellValue* ValueOf(const ImportLine& line, const QString& column) {
    for (const auto& [name, value] : line.values) {
        if (name == column) {
            return &value;
        }
    }
    return nullptr;
}

// 2023-03-15 00:00 as days and as the seconds since 2000 of "r_dt".
constexpr double kMidnight = 45000;
// Whole days since 2000 times 86400; both operands are whole numbers, so the cast loses nothing.
constexpr int64_t kMidnightStamp = int64_t(kMidnight - kDays2000) * 86400;

// A date at midnight, a date with a time and no date at all come back as the same values from CSV
// and XLSX, also where the region writes years with two digits.
class DatesImportTest : public ImportTest, public testing::WithParamInterface<const char*> {
  protected:
    // Only the locale needs restoring; the base fixture's SetUp still runs.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_P(DatesImportTest, ComeBackAsTheSameInstant) {
    // The region is set before filling and exporting, so the export writes that region's texts.
    QLocale::setDefault(QLocale(QString::fromLatin1(GetParam())));
    // dt_reg is stored as seconds: 45000 seconds past midnight is 12:30, which later reads back as
    // kMidnight + 0.52083 days.
    configured_tables::Fill(&gps, {{{"n_abs", 5},
                                    {"name", "Газель"},
                                    {"dt_last", 45323.0},
                                    {"r_dt", qlonglong(kMidnightStamp)},
                                    {"dt_reg", qlonglong(kMidnightStamp + 45000)}},
                                   {{"n_abs", 6}, {"name", "УАЗ"}}});
    for (const char* name : {"gps.csv", "gps.xlsx"}) {
        const SheetRead read = RoundTrip(gps, {1, 2}, QString::fromLatin1(name));
        ASSERT_TRUE(read.ok()) << read.error.toStdString();
        // Even in regions whose short dates use two-digit years, the CSV line must carry the full
        // year 2024.
        if (QString::fromLatin1(name).endsWith(".csv")) {
            EXPECT_TRUE(read.sheet.lines[0].cells.join(';').contains("2024"))
                << read.sheet.lines[0].cells.join(';').toStdString();
        }
        ReplicaTable empty;
        empty.NameTableS = QStringLiteral("gps");
        configured_tables::Fill(&empty, {{{"n_abs", 1}, {"name", "Другое"}}});
        const std::vector<ImportLine> lines = Check(empty, read.sheet);
        ASSERT_EQ(lines.size(), 2u);
        ASSERT_TRUE(lines[0].Valid() && lines[1].Valid()) << lines[0].errors.join(';').toStdString();
        EXPECT_DOUBLE_EQ(ValueOf(lines[0], "dt_last")->real, 45323.0) << name;
        EXPECT_EQ(ValueOf(lines[0], "r_dt")->integer, kMidnightStamp) << name;
        EXPECT_EQ(ValueOf(lines[0], "dt_reg")->kind, CellValue::Kind::Days) << name;
        EXPECT_DOUBLE_EQ(ValueOf(lines[0], "dt_reg")->real, kMidnight + 45000.0 / 86400) << name;
        // Record 6 had no dates: dt_last yields no value at all, r_dt yields 0 and dt_reg yields
        // kDays2000.
        EXPECT_EQ(ValueOf(lines[1], "dt_last"), nullptr) << name << ": no date stays none";
        EXPECT_EQ(ValueOf(lines[1], "r_dt")->integer, 0) << name;
        EXPECT_DOUBLE_EQ(ValueOf(lines[1], "dt_reg")->real, kDays2000) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, DatesImportTest, testing::Values("C", "ru_RU", "en_US"));

// Another program writes a date at midnight as a whole day number in a date-styled cell: it is a
// date, never a count of seconds.
TEST_F(ImportTest, AMidnightDateOfAnotherProgramsWorkbookIsThatDate) {
    // gps holds only record 1, so nothing in the sheet clashes.
    configured_tables::Fill(&gps, {{{"n_abs", 1}, {"name", "Другое"}}});
    // Rows 2 and 3 each give r_dt and dt_last the same number under the two different styles; row
    // 2 holds a whole day, row 3 a day and a half.
    const QByteArray sheet = workbook_parts::SheetXml(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Наименование</t></is></c>"
        "<c r=\"B1\" t=\"inlineStr\"><is><t>r_dt</t></is></c>"
        "<c r=\"C1\" t=\"inlineStr\"><is><t>dt_last</t></is></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>Газель</t></is></c>"
        "<c r=\"B2\" s=\"1\"><v>45000</v></c><c r=\"C2\" s=\"2\"><v>45000</v></c></row>"
        "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>УАЗ</t></is></c>"
        "<c r=\"B3\" s=\"2\"><v>45000.5</v></c><c r=\"C3\" s=\"1\"><v>45000.5</v></c></row>");
    const QString path = dir.filePath("other.xlsx");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The workbook holds only the styles part and the single worksheet.
    file.write(workbook_parts::Zip(
        {{"xl/styles.xml", workbook_parts::StylesXml()}, {"xl/worksheets/sheet1.xml", sheet}}));
    file.close();
    const SheetRead read = ReadSheetFile(path);
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    const std::vector<ImportLine> lines = Check(gps, read.sheet);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_TRUE(lines[0].Valid() && lines[1].Valid()) << lines[0].errors.join(';').toStdString();
    EXPECT_EQ(ValueOf(lines[0], "r_dt")->integer, kMidnightStamp);
    EXPECT_DOUBLE_EQ(ValueOf(lines[0], "dt_last")->real, kMidnight);
    // Half a day is 43200 seconds past the midnight stamp, or 0.5 added to the day number.
    EXPECT_EQ(ValueOf(lines[1], "r_dt")->integer, kMidnightStamp + 43200);
    EXPECT_DOUBLE_EQ(ValueOf(lines[1], "dt_last")->real, kMidnight + 0.5);
}

// With kVehicles loaded, record 5 holds IMEI 860000000000001 and SIM "+7 900 1".
TEST_F(ImportTest, EveryLineIsCheckedAndOnlyValidOnesWouldBeSent) {
    configured_tables::Fill(&gps, kVehicles);
    Sheet sheet;
    // The header mixes display names, raw column names and one column that maps to nothing.
    sheet.header = {"Наименование", "IMEI", "Номер SIM", "lat", "sensors", "лишний"};
    sheet.lines = {{2, {"Новая", "860000000000009", "8 (900) 555", "1,5", "1 2 3", "x"}},
                   {3, {"", "", "", "", "", ""}},
                   {4, {"Вторая", "86000000000000x", "", "юг", "1 256", ""}},
                   {5, {"Третья", "860000000000001", "+7 900 1", "", "", ""}},
                   {6, {"Четвёртая", "860000000000009", "8900555", "", "", ""}},
                   {7, {"Удалённая", "", "", "", "", ""}}};
    const std::vector<ImportLine> lines = Check(gps, sheet);
    const std::vector<std::pair<int, QStringList>> expected = {
        {2, {}},
        {3, {"Не заполнено: Наименование"}},
        {4, {"не число (imei)", "не число (lat)", "не ряд чисел"}},
        {5,
         {"IMEI 860000000000001 уже есть у ТС «Газель; белая» (запись 5)",
          "Номер SIM +7 900 1 уже есть у ТС"}},
        {6, {"IMEI 860000000000009 повторяет строку 2", "Номер SIM 8900555 повторяет строку 2"}},
        {7, {}}};
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].line, expected[i].first);
        // Counts must match exactly, but each message need only contain its expected part.
        EXPECT_EQ(lines[i].errors.size(), expected[i].second.size())
            << lines[i].errors.join(" | ").toStdString();
        for (const QString& part : expected[i].second) {
            EXPECT_TRUE(lines[i].errors.join(" | ").contains(part))
                << part.toStdString() << " in " << lines[i].errors.join(" | ").toStdString();
        }
    }
    // CheckMapping gives an empty text when the mapping fits, and otherwise names a doubled column
    // or a missing required one.
    EXPECT_EQ(CheckMapping(*ImportProfileOf("gps"), MapColumns(gps, sheet.header)), QString());
    EXPECT_EQ(CheckMapping(*ImportProfileOf("gps"), {"imei", "imei"}),
              "Столбец «IMEI» выбран для двух столбцов файла");
    EXPECT_EQ(CheckMapping(*ImportProfileOf("gps"), {"imei"}),
              "Не выбран обязательный столбец «Наименование»");
    // groupgps has no import profile.
    EXPECT_FALSE(ImportProfileOf("groupgps"));
}

// As saving in the window does, the import compares plates by their letters and digits, Latin
// letters read as the Cyrillic ones they look like; plates and IMEIs have the vehicles' forms.
TEST_F(ImportTest, APlateRepeatsNeitherARecordNorAnEarlierLineAndValuesHaveTheirForms) {
    configured_tables::Fill(&gps, kVehicles);
    Sheet sheet;
    sheet.header = {"Наименование", "Гос. номер", "IMEI"};
    sheet.lines = {{2, {"Первая", "A 001 AA 96", ""}},
                   {3, {"Вторая", "в777ор", ""}},
                   {4, {"Третья", "В 777 ОР", ""}},
                   {5, {"Четвёртая", "В 778 ОР?", "86000000000001"}}};
    const std::vector<ImportLine> lines = Check(gps, sheet);
    ASSERT_EQ(lines.size(), 4u);
    // A form error on each of two columns gives two messages, in column order.
    EXPECT_EQ(lines[3].errors,
              (QStringList{"Гос. номер: «В 778 ОР?» — допустимы только буквы, цифры, пробелы и дефисы",
                           "IMEI: «86000000000001» — нужно 15 цифр"}));
    ASSERT_EQ(lines[0].errors.size(), 1);
    EXPECT_TRUE(
        lines[0].errors[0].startsWith("Гос. номер A 001 AA 96 уже есть у ТС «Газель; белая» (запись 5)"))
        << lines[0].errors[0].toStdString();
    EXPECT_TRUE(lines[1].Valid());
    EXPECT_EQ(lines[2].errors, QStringList{"Гос. номер В 777 ОР повторяет строку 3"});
}

TEST_F(ImportTest, AStationaryTerminalNeedsAnExistingObjectAsThePageDemands) {
    configured_tables::Fill(&gpeople, {{{"n_abs", 1}, {"fio", "Петров"}, {"tel", "+7 (900) 111-22-33"}}});
    Sheet sheet;
    sheet.header = {"ФИО", "Телефон", "rez", "Номер объекта"};
    // Mode 1 needs an existing object: 77 exists, 78 and 0 do not; mode 2 needs none.
    sheet.lines = {{2, {"Иванов", "89001112234", "1", "77"}},
                   {3, {"Сидоров", "", "1", "78"}},
                   {4, {"Кузнецов", "", "1", "0"}},
                   {5, {"Смирнов", "79001112233", "2", ""}}};
    const std::vector<ImportLine> lines = Check(gpeople, sheet);
    EXPECT_TRUE(lines[0].Valid()) << lines[0].errors.join(';').toStdString();
    EXPECT_EQ(lines[1].errors, QStringList{"Не введен объект в стационарном режиме"});
    EXPECT_EQ(lines[2].errors, QStringList{"Не введен объект в стационарном режиме"});
    ASSERT_EQ(lines[3].errors.size(), 1);
    EXPECT_TRUE(lines[3].errors[0].startsWith("Телефон 79001112233 уже есть у МТК «Петров»"));
}

class ImportRunTest : public ImportTest {
  protected:
    std::vector<ImportLine> ThreeLines() {
        configured_tables::Fill(&gps, {{{"n_abs", 1}, {"name", "Было"}}});
        Sheet sheet;
        sheet.header = {"Наименование"};
        sheet.lines = {{2, {"Один"}}, {3, {""}}, {4, {"Два"}}, {5, {"Три"}}};
        return Check(gps, sheet);
    }
    // The server's answers to the i-th command sent, naming its mark.
    SessionEvent Yes(int i, int n_abs) const {
        return {SessionEvent::Kind::Confirmed, "gps", n_abs, MarkOf(sent[i]), {}, {}, {}};
    }
    SessionEvent No(int i, const QString& why) const {
        return {SessionEvent::Kind::Refused, "gps", 0, MarkOf(sent[i]), why, {}, {}};
    }
    // A fixed start time; the tests pass times relative to it.
    const ImportRun::Clock::time_point t0 = ImportRun::Clock::now();
};

TEST_F(ImportRunTest, WithAWindowOfOneSendsTheNextLineOnlyOnceTheLastIsSettled) {
    // A window of 1 keeps at most one command unanswered at a time.
    ImportRun run(gps, ThreeLines(), std::chrono::seconds(10), 1);
    // From here on, hand-overs reach this run.
    reporting = &run;
    EXPECT_EQ(run.Results().size(), 3u);
    // Step keeps returning true while the run is unfinished, and a second second sends nothing
    // new.
    EXPECT_TRUE(run.Step(t0));
    EXPECT_TRUE(run.Step(t0 + std::chrono::seconds(1)));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].contains("Один"));
    // Notices of other kinds, and answers that name no command of the run, are not the run's.
    EXPECT_FALSE(run.Take({SessionEvent::Kind::FileArrived, {}, 0, MarkOf(sent[0]), {}, "a.jpg", {}}));
    EXPECT_FALSE(run.Take({SessionEvent::Kind::Confirmed, "gps", 4, {}, {}, {}, {}}));
    // Each settled answer lets the next Step send the following line.
    EXPECT_TRUE(run.Take(Yes(0, 40)));
    run.Step(t0);
    EXPECT_TRUE(run.Take(No(1, "bad value")));
    run.Step(t0);
    EXPECT_TRUE(run.Take(Yes(2, 41)));
    // With every line settled, Step returns false and the run is finished.
    EXPECT_FALSE(run.Step(t0));
    EXPECT_TRUE(run.Finished());
    EXPECT_EQ(sent.size(), 3);
    const auto& r = run.Results();
    EXPECT_EQ(r[0].line, 2);
    EXPECT_EQ(r[0].state, ImportRun::State::Confirmed);
    EXPECT_EQ(r[0].n_abs, 40);
    EXPECT_EQ(r[1].line, 4);
    EXPECT_EQ(r[1].state, ImportRun::State::Refused);
    EXPECT_EQ(r[1].note, "bad value");
    EXPECT_EQ(r[2].state, ImportRun::State::Confirmed);
}

// Lines in flight together are settled each by the answer that names its command, in whatever
// order the answers come, and answers of other commands in between change nothing.
TEST_F(ImportRunTest, LinesInFlightAreSettledByTheirOwnAnswers) {
    // Without a window argument, the first Step sends all three lines at once.
    ImportRun run(gps, ThreeLines(), std::chrono::seconds(10));
    reporting = &run;
    EXPECT_TRUE(run.Step(t0));
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(run.Take(No(1, "duplicate")));
    // An answer with an unknown mark, or with no mark, changes nothing, and a second answer to a
    // settled command is rejected.
    EXPECT_FALSE(run.Take(
        {SessionEvent::Kind::Confirmed, "gps", 99, "0f0e0d0c-0000-4000-8000-000000000000", {}, {}, {}}));
    EXPECT_FALSE(run.Take({SessionEvent::Kind::Refused, "gps", 0, {}, "stray", {}, {}}));
    EXPECT_TRUE(run.Take(Yes(2, 51)));
    EXPECT_FALSE(run.Take(Yes(2, 52))) << "settled once";
    EXPECT_TRUE(run.Take(Yes(0, 50)));
    EXPECT_FALSE(run.Step(t0));
    const auto& r = run.Results();
    EXPECT_EQ(r[0].state, ImportRun::State::Confirmed);
    EXPECT_EQ(r[0].n_abs, 50);
    EXPECT_EQ(r[1].state, ImportRun::State::Refused);
    EXPECT_EQ(r[1].note, "duplicate");
    EXPECT_EQ(r[2].state, ImportRun::State::Confirmed);
    EXPECT_EQ(r[2].n_abs, 51);
}

TEST_F(ImportRunTest, ALineWithoutAnAnswerEndsTheRunAndNothingIsSentBehindIt) {
    ImportRun run(gps, ThreeLines(), std::chrono::seconds(10), 1);
    reporting = &run;
    run.Step(t0);
    // The timeout is reached at exactly 10 seconds: at 9 the run goes on, and at 10 it ends,
    // leaving the sent line unconfirmed.
    EXPECT_TRUE(run.Step(t0 + std::chrono::seconds(9)));
    EXPECT_FALSE(run.Step(t0 + std::chrono::seconds(10)));
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(run.Count(ImportRun::State::Unconfirmed), 1);
    EXPECT_EQ(run.Count(ImportRun::State::NotSent), 2);
    // A late confirmation no longer belongs to the run.
    EXPECT_FALSE(run.Take(Yes(0, 40)));
}

TEST_F(ImportRunTest, StopWaitsForTheLineInFlightAndSendsNoMore) {
    ImportRun run(gps, ThreeLines(), std::chrono::seconds(10), 1);
    reporting = &run;
    run.Step(t0);
    // After Stop the run still waits for the line in flight and then finishes; Settled counts the
    // unsent lines as well.
    run.Stop();
    EXPECT_FALSE(run.Finished());
    EXPECT_TRUE(run.Take(Yes(0, 40)));
    EXPECT_FALSE(run.Step(t0));
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(run.Count(ImportRun::State::Confirmed), 1);
    EXPECT_EQ(run.Count(ImportRun::State::NotSent), 2);
    EXPECT_EQ(run.Settled(), 3);
}

TEST_F(ImportRunTest, WaitsWhileTheOperatorEditsTheSameTable) {
    const std::vector<ImportLine> lines = ThreeLines();
    // While the table is under edit, steps send nothing; after Cancel, one step sends all three
    // lines.
    gps.Add();
    ImportRun run(gps, lines, std::chrono::seconds(10));
    EXPECT_TRUE(run.Step(t0));
    EXPECT_TRUE(sent.isEmpty());
    gps.Cancel();
    run.Step(t0);
    EXPECT_EQ(sent.size(), 3);
}

}  // namespace
