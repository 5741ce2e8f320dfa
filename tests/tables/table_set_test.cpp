// The table set and a table's column set: AddTable's reuse and reset, the requested column list and
// filter, AddField's look-up by name, Clear, and the look-ups by name.
#include "tables/table_set.h"

#include <gtest/gtest.h>

#include <QDir>

#include "client_table_builder.h"
#include "table_file_builder.h"

namespace {

using client_tables::Descriptor;

const table_files::WorkDir kWorkDir;

// AddTable(set, name, fields, filter, fifth, sixth) returns the table's index in the set.
TEST(BaseSetTest, AddTableReusesATableByNameAndResetsItsLoadState) {
    TableSet set;
    const int32_t first = AddTable(set, "gps", "", "", true, false);
    // The reference is taken before the second AddTable and read after it, so a repeated name must
    // update this same object in place and leave Count() at 1.
    ReplicaTable& t = *set[first];
    t.FlagLoadData = true;
    t.SendLoadData = true;
    t.LoadFileName = "x.raw";
    // The fifth and sixth arguments replace Cache and Arh, and FlagLoadData, SendLoadData and
    // LoadFileName go back to their cleared values.
    const int32_t again = AddTable(set, "gps", "a,b", "\"x\":1", false, true);
    EXPECT_EQ(again, first);
    EXPECT_EQ(set.Count(), 1);
    EXPECT_FALSE(t.FlagLoadData);
    EXPECT_FALSE(t.SendLoadData);
    EXPECT_TRUE(t.LoadFileName.isEmpty());
    EXPECT_FALSE(t.Cache);
    EXPECT_TRUE(t.Arh);
    // Worked example: "a,b" gets n_abs and p_d in front, and each column becomes a key with the
    // value "1". The filter text is only wrapped in braces.
    EXPECT_EQ(t.LoadFields, R"({"n_abs":"1","p_d":"1","a":"1","b":"1"})");
    EXPECT_EQ(t.LoadFilter, R"({"x":1})");
    EXPECT_TRUE(QDir("temp/gps").exists());
    EXPECT_TRUE(QDir("arh/gps").exists());
}

// Empty and "*" both leave LoadFields empty and the filter "{}". Key columns that are already
// requested keep their place: "p_d,fio" gains only n_abs in front, and "fio,n_abs" gains only p_d.
TEST(BaseSetTest, ColumnListAndFilterTexts) {
    const struct {
        QString fields;
        QString filter;
        QString loadFields;
        QString loadFilter;
    } cases[] = {
        {"", "", "", "{}"},
        {"*", "", "", "{}"},
        {"p_d,fio", "", R"({"n_abs":"1","p_d":"1","fio":"1"})", "{}"},
        {"fio,n_abs", "\"a\":\"b\"", R"({"p_d":"1","fio":"1","n_abs":"1"})", R"({"a":"b"})"},
    };
    TableSet set;
    for (const auto& c : cases) {
        // Every case goes to the same "object" table, so each case also checks that reuse
        // overwrites the previous case's texts.
        ReplicaTable& t = *set[AddTable(set, "object", c.fields, c.filter, false, false)];
        EXPECT_EQ(t.LoadFields, c.loadFields) << c.fields.toStdString();
        EXPECT_EQ(t.LoadFilter, c.loadFilter);
    }
}

TEST(BaseSetTest, TablesAreNamedByTheirIndex) {
    TableSet set;
    for (const char* name : {"object", "gps", "gpeople", "groupgps", "gpsug", "gpsshab"}) {
        AddTable(set, name, "", "", true, false);
    }
    ASSERT_EQ(set.Count(), 6);
    // ComponentName is "base" plus the table's index. An index past Count() gives nullptr, and so
    // does an unknown name.
    EXPECT_EQ(set[5]->ComponentName, "base5");
    EXPECT_EQ(set.Find("gpsug"), set[4]);
    EXPECT_EQ(set.Find("nothing"), nullptr);
    EXPECT_EQ(set[6], nullptr);
    EXPECT_TRUE(set[2]->RefreshYes);
}

// A repeated name returns the first column's index and keeps its type 1 and size 4, ignoring the
// new 2 and 30. Names are cut to 15 characters, and MaxNumberFileds is the last zero-based index.
TEST(BaseSetTest, AddFieldFindsAnExistingColumnByNameAndKeepsIt) {
    ReplicaTable t;
    EXPECT_EQ(t.AddField(Descriptor("n_abs", 1, 4)), 0);
    EXPECT_EQ(t.AddField(Descriptor("name_longer_than_15", 2, 20)), 1);
    EXPECT_EQ(t.AddField(Descriptor("n_abs", 2, 30)), 0);
    EXPECT_EQ(t.GetFieldType("n_abs"), 1);
    EXPECT_EQ(t.GetFieldSize("n_abs"), 4);
    EXPECT_EQ(t.Fields[1]->name, "name_longer_tha");
    EXPECT_EQ(t.GetCountFields(), 2);
    EXPECT_EQ(t.MaxNumberFileds(), 1);
}

TEST(BaseSetTest, LookUpsByNameSkipUnusableColumns) {
    ReplicaTable t;
    t.AddField(Descriptor("x", 0, 4));
    t.AddField(Descriptor("s", 15, 2, 20));
    t.AddField(Descriptor("x", 3, 1));
    EXPECT_EQ(t.GetFieldType("x"), 0);  // the first column of that name, usable or not
    // "x" has type 0 and size 4, yet this look-up answers 0. The size, number and FieldYes
    // look-ups pass over a type-0 column.
    EXPECT_EQ(t.GetFieldSize("x"), 0);
    EXPECT_EQ(t.GetNumberField("x"), 0);  // AddField found the unusable one: no second "x"
    EXPECT_FALSE(t.FieldYes("x"));
    EXPECT_TRUE(t.FieldYes("s"));
    EXPECT_EQ(t.GetFieldSprSize("s"), 20);
    // Column numbers count from one: "s", stored at Fields[1], is number 2. The upper-case "S" is
    // not found, so names match case-sensitively.
    EXPECT_EQ(t.GetNumberField("s"), 2);
    EXPECT_FALSE(t.FieldYes("S"));

    TableColumn& s = *t.Fields[1];
    s.Data.DataCardinal = {4, 70000};
    s.Data.DataStringN = {"четыре", "много"};
    std::vector<SprItem> list{{"stale", 1}};
    // The list is replaced, not appended to: "stale" is gone, and each entry pairs a DataCardinal
    // key with the DataStringN text at the same position. For the type-0 "x" the list is only
    // emptied.
    t.GetFieldSpr("s", list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].text, "много");
    EXPECT_EQ(list[1].key, 70000u);
    t.GetFieldSpr("x", list);
    EXPECT_TRUE(list.empty());

    Stru_NetFields out;
    t.GetFieldN(2, out);
    EXPECT_EQ(out.name, "s");
    EXPECT_EQ(out.SprSize, 20);
    EXPECT_EQ(t.GetFieldIndex(2), nullptr);
}

TEST(BaseSetTest, ClearRemovesEveryColumn) {
    ReplicaTable t;
    t.AddField(Descriptor("n_abs", 1, 4));
    t.CountRecord = t.CountRecordFilter = 3;
    // Clear also zeroes both record counts, and a name look-up afterwards answers 0, as it does
    // for an unknown column.
    t.Clear();
    EXPECT_EQ(t.GetFieldType("n_abs"), 0);
    EXPECT_EQ(t.GetCountFields(), 0);
    EXPECT_EQ(t.CountRecord, 0);
    EXPECT_EQ(t.CountRecordFilter, 0);
}

TEST(BaseSetTest, AllSizeCountsFixedValuesAndTheBlob) {
    ReplicaTable t;
    t.AddField(Descriptor("n_abs", 1, 4));
    t.AddField(Descriptor("fio", 2, 20));
    t.AddField(Descriptor("txt", 24, 4));
    t.AddField(Descriptor("none", 10, 7));
    t.Fields[2]->Data.DataByte.resize(100);
    t.CountRecordFilter = 3;
    // Worked number: codes 1, 2 and 24 add 4 + 20 + 4 = 28 bytes per filtered record, code 10 adds
    // nothing, and the code-24 buffer counts once. That gives 3 × 28 + 100 = 184.
    EXPECT_EQ(t.GetAllSize(), 3 * (4 + 20 + 4) + 100);
}

}  // namespace
