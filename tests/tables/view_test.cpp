// The record view: deleted records, filters, the master/slave link, navigation, look-ups and search
// (the sort has its own test, view_sort_test.cpp).
#include <gtest/gtest.h>

#include <QLocale>
#include <vector>

#include "client_table_builder.h"
#include "infra/codepage.h"
#include "table_file_builder.h"
#include "tables/replica_table.h"
#include "view_rows.h"

namespace {

using namespace client_tables;
using namespace view_rows;

const table_files::WorkDir kWorkDir;

// A Russian default locale before each test fixes how filters and search lower-case and compare
// Cyrillic record texts.
class ViewTest : public ::testing::Test {
  protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    ReplicaTable t;
};

TEST_F(ViewTest, DeletedRecordsAreLeftOutAndAnEmptyTableKeepsItsView) {
    // The second value is the p_d flag byte. A flag with bit 0 set (1 or 3) hides a record, while
    // 6 does not. SortData lists record numbers counted from one.
    Fill(t, {{1}, {2, 1}, {3, 6}});
    int refreshes = 0;
    t.OnRefresh = [&](ReplicaTable*) { ++refreshes; };
    t.RefreshData();
    EXPECT_EQ(t.Count(), 2);
    EXPECT_EQ(t.SortData, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(refreshes, 1);

    Fill(t, {{1, 1}, {2, 3}});
    // Once every record is hidden, the view is empty and the selection RecNoTemp falls back to -1.
    t.RecNoTemp = 2;
    t.RefreshData();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.RecNoTemp, -1);

    Fill(t, {{1}, {2}});
    t.RefreshData();
    // Four RefreshData calls give three OnRefresh calls. The refresh of the table with no records
    // keeps the previous SortData of {1, 2}.
    Fill(t, {});
    t.RefreshData();
    EXPECT_EQ(t.SortData, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(refreshes, 3);
}

TEST_F(ViewTest, ViewCoversOnlyTheRecordCount) {
    Fill(t, {{1}, {2}, {3}});
    // The view is bounded by CountRecord, not by the column data, which still holds three rows.
    t.CountRecord = 2;
    t.RefreshData();
    EXPECT_EQ(VisibleIds(t), (std::vector<int32_t>{1, 2}));
}

struct FilterCase {
    const char* column;
    QString filter;
    uint8_t op;
    std::vector<int32_t> visible;
};

class TextFilterTest : public ViewTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(TextFilterTest, KeepsTheMatchingRecords) {
    Fill(t, {{1, 0, "Абвгд", 5, 9},
             {2, 0, "xaBy", 10, 10},
             {3, 0, "ab", 15, 100},
             {4, 1, "ab", 20, 0},
             {5, 0, "bab", 25, 7},
             {6, 0, "b", 30, 0}});
    const FilterCase& c = GetParam();
    t.SetFilter(QString::fromLatin1(c.column), c.filter, c.op);
    t.SetFiltered(true);
    EXPECT_EQ(VisibleIds(t), c.visible);
    t.ClearAllFilter();
    // ClearAllFilter rebuilds the view without a RefreshData call, and the flagged record 4 stays
    // hidden.
    EXPECT_EQ(VisibleIds(t), (std::vector<int32_t>{1, 2, 3, 5, 6}));
}

// Worked cases: op 2 with "b" keeps only "ab", the one lower-cased text ordinally below "b", and
// op 5 keeps the rest. On num, "15" with op 3 keeps 25 and 30, and with op 4 it keeps 5, 10 and
// 15. These are compared as numbers, because text order would put "5" above "15".
INSTANTIATE_TEST_SUITE_P(
    AsteriskModesAndOperators, TextFilterTest,
    ::testing::Values(FilterCase{"name", "*AB*", 0, {2, 3, 5}},  // contains, any letter case
                      FilterCase{"name", "*ab", 0, {3, 5}},      // ends with
                      FilterCase{"name", "ab*", 0, {3}},         // starts with
                      FilterCase{"name", "a*b", 0, {3}},         // starts with the text without asterisks
                      FilterCase{"name", "ab", 0, {3}},          // equals
                      FilterCase{"name", "*АБВ*", 0, {1}},       // Cyrillic lower-casing
                      FilterCase{"name", "ab", 1, {1, 2, 5, 6}},
                      FilterCase{"name", "*ab", 1, {1, 2}},  // shorter than the operand: a mismatch
                      FilterCase{"name", "b", 2, {3}},       // ordinal, lower-cased record text
                      FilterCase{"name", "b", 5, {1, 2, 5, 6}},
                      FilterCase{"name", "", 0, {1, 2, 3, 5, 6}},  // an empty text filters nothing
                      FilterCase{"num", "15", 3, {5, 6}}, FilterCase{"num", "15", 4, {1, 2, 3}},
                      FilterCase{"b", "10", 0, {2}}, FilterCase{"b", "9", 1, {2, 3, 5, 6}}));

// Filters on two columns both apply. Operator 0 keeps the records that match both, 1 keeps those
// that match either, and 2 shows all four records here.
TEST_F(ViewTest, FilterOperatorCombinesColumns) {
    Fill(t, {{1, 0, "ab", 1}, {2, 0, "ab", 2}, {3, 0, "cd", 1}, {4, 0, "cd", 2}});
    t.SetFilter("name", "ab", 0);
    t.SetFilter("num", "1", 0);
    t.SetFiltered(true);
    EXPECT_EQ(VisibleIds(t), (std::vector<int32_t>{1}));
    t.SetFilterOper(1);
    t.RefreshData();
    EXPECT_EQ(VisibleIds(t), (std::vector<int32_t>{1, 2, 3}));
    t.SetFilterOper(2);
    t.RefreshData();
    EXPECT_EQ(VisibleIds(t), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(ViewTest, SlaveShowsTheRecordsOfTheMastersCurrentRecord) {
    ReplicaTable master;
    Fill(master, {{10}, {20}});
    master.RefreshData();
    Fill(t, {{1, 0, "", 10}, {2, 0, "", 20}, {3, 0, "", 10}, {4, 1, "", 10}});
    t.RefreshData();
    // The link compares the slave's num with the n_abs of the master's current record. Both names
    // and the master's position are set first, and SetMasterTable then filters at once, with no
    // RefreshData call.
    t.SetSlaveField("num");
    t.SetMasterField("n_abs");
    master.First();
    t.SetMasterTable(&master);
    EXPECT_EQ(VisibleIds(t), (std::vector<int32_t>{1, 3}));
    // After the master moves to its next record, the slave's RefreshData shows the records linked
    // to identifier 20.
    master.Next();
    t.RefreshData();
    EXPECT_EQ(VisibleIds(t), (std::vector<int32_t>{2}));
    // An unknown master column turns the link off at once, so every record except the flagged
    // record 4 is shown.
    t.SetMasterField("none");
    EXPECT_EQ(VisibleIds(t), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(ViewTest, NavigationStaysInsideTheView) {
    Fill(t, {{1}, {2, 1}, {3}, {4}});
    t.RefreshData();
    // The view holds records {1, 3, 4}. RecNoI is the view position counted from one and RecNo is
    // the record number, so Next from record 1 skips the flagged record 2.
    EXPECT_EQ(t.RecordIndex(), 1);
    t.First();
    EXPECT_EQ(t.RecNo, 1);
    t.Prior();
    EXPECT_EQ(t.RecNoI, 1);
    t.Next();
    EXPECT_EQ(t.RecNo, 3);
    t.Last();
    EXPECT_EQ(t.RecNo, 4);
    EXPECT_FALSE(t.eof());
    t.Next();
    // Next past the end sets eof but keeps RecNo at the last record.
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.RecNo, 4);
    t.Prior();
    EXPECT_EQ(t.RecNoI, 3);

    // Out-of-range indices are clamped: 0 goes to the first position and also sets RecNoTemp, and
    // 99 goes to the last position.
    t.SetRecordIndex(0);
    EXPECT_EQ(t.RecNoI, 1);
    EXPECT_EQ(t.RecNoTemp, 1);
    t.SetRecordIndex(99);
    EXPECT_EQ(t.RecNo, 4);
    t.Add();
    // While an Add is pending, SetRecordIndex(2) leaves RecNoI at 3. After Cancel, the same call
    // moves to position 2, which is record 3.
    t.SetRecordIndex(2);
    EXPECT_EQ(t.RecNoI, 3);
    t.Cancel();
    t.SetRecordIndex(2);
    EXPECT_EQ(t.RecNo, 3);
}

TEST_F(ViewTest, LookUpsSelectTheRecordTheyName) {
    Fill(t, {{7, 0, "a", 1}, {8, 2, "b", 2}, {9, 0, "c", 3}});
    t.RefreshData();
    auto guard = t.Guard();
    EXPECT_EQ(t.GetField("name", 3)->AsString(), "c");
    EXPECT_EQ(t.GetField("name", 4)->AsString(), "c");  // beyond the view: selection unchanged
    EXPECT_EQ(t.GetField("missing", 1), nullptr);
    // Column numbers run from 1 to 5 here, so 0 and 6 both give nullptr.
    EXPECT_EQ(t.GetFieldNumber(0, 1), nullptr);
    EXPECT_EQ(t.GetFieldNumber(6, 1), nullptr);
    EXPECT_EQ(t.GetFieldInAbs("name", 9)->AsString(), "c");
    // A record with any flag set is not found by its identifier.
    EXPECT_EQ(t.GetFieldInAbs("name", 8)->AsString(), "Запись не найдена");
    // An absent identifier gives the same message text as a flagged record, not nullptr.
    EXPECT_EQ(t.GetFieldInAbs("name", 5)->AsString(), "Запись не найдена");
    t.SetRecordIndex(2);
    EXPECT_EQ(t.GetFieldCurrent("name")->AsString(), "b");
    EXPECT_EQ(t.GetFieldNumberCurrent(4)->AsInteger(), 2);
    EXPECT_EQ(t.GetFieldCurrentAsInteger("num"), 2);
    EXPECT_EQ(t.GetFieldCurrentAsInteger("name"), 0);
    EXPECT_TRUE(t.GotoAbs(9));
    EXPECT_EQ(t.RecNo, 3);
    // A failed GotoAbs returns false and leaves the table at eof.
    EXPECT_FALSE(t.GotoAbs(5));
    EXPECT_TRUE(t.eof());
    // GetPosInAbs finds the view position of record 8, which GetFieldInAbs refused because of its
    // flag. An absent identifier gives -1.
    EXPECT_EQ(t.GetPosInAbs(8), 2);
    EXPECT_EQ(t.GetPosInAbs(5), -1);
}

TEST_F(ViewTest, SearchMovesToTheFirstHit) {
    Fill(t, {{1, 0, "Иванов"}, {2, 0, "Петров"}, {3, 1, "Сидоров"}, {4, 0, "Сидоров"}});
    t.RefreshData();
    t.FindByField("name", "ПЕТ", 0);
    // The search ignores letter case: "ПЕТ" lands on "Петров".
    EXPECT_EQ(t.RecNo, 2);
    t.FindByField("name", "р", 3);
    // With 3, the search passes over "Петров", which also contains "р", and lands on record 4.
    EXPECT_EQ(t.RecNo, 4);
    t.FindByField("name", "Я", 0);
    EXPECT_EQ(t.RecNo, 4);
    // FindData returns a record number and skips the flagged record 3, so "доров" yields 4.
    EXPECT_EQ(t.FindData("name", "доров"), 4);
    EXPECT_EQ(t.FindData("name", "ИВАН"), -1);  // case-sensitive
    EXPECT_EQ(t.FindData("name", "Иван"), 1);
}

}  // namespace
