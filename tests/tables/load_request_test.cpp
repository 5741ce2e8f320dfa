// Load requests and the JSON forms of table data: the request text with and without cached digests
// and column lists, JSON table texts, and single-record JSON changes for every code.
#include <gtest/gtest.h>

#include <QLocale>

#include "table_file_builder.h"
#include "tables/table_error.h"
#include "tables/table_set.h"

namespace {

// Lives for the whole test binary, so whatever its constructor prepares exists before the first
// test writes temp/load.bin.
const table_files::WorkDir kWorkDir;

class LoadRequestTest : public ::testing::Test {
  protected:
    // Set once for the suite; the expected texts are written for this locale, such as the decimal
    // comma in "0,5" and the dd.MM.yyyy dates in RecordChangeStoresEveryCode.
    static void SetUpTestSuite() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    // Loads a table file into the table (writing its cache when the table keeps one).
    void LoadFile(ReplicaTable& t, const TableFileContent& content) {
        // The false argument writes the file uncompressed. ASSERT_TRUE only returns from this
        // helper, so a failed write or load is reported but the calling test carries on.
        ASSERT_TRUE(table_files::WriteBytes("temp/load.bin", WriteTableFile(content, false)));
        ASSERT_TRUE(t.LoadFromFile("temp/load.bin"));
    }

    // Owns the tables: AddTable returns an index, and each test keeps a reference obtained through
    // set[...].
    TableSet set;
};

TEST_F(LoadRequestTest, RequestIsBuiltOnceUntilTheFlagsAreReset) {
    ReplicaTable& t = *set[AddTable(set, "object", "", "", false, false)];
    // A fresh table has neither flag set, so the first call builds the request. md5 and filter are
    // empty objects because nothing is cached and no filter was given.
    EXPECT_EQ(
        t.GetJSONLoad(),
        R"({"$c$":"database","command":"gettableraw","refresh":1,"name":"object","md5":{},"filter":{}})");
    EXPECT_TRUE(t.SendLoadData);
    // The first call set SendLoadData, so a second call yields an empty string instead of a
    // duplicate request.
    EXPECT_EQ(t.GetJSONLoad(), "");
    t.SendLoadData = false;
    t.FlagLoadData = true;
    // FlagLoadData alone also suppresses the request, so a request is built only while both flags
    // are clear.
    EXPECT_EQ(t.GetJSONLoad(), "");
}

TEST_F(LoadRequestTest, CachedColumnsSendTheirDigests) {
    ReplicaTable& t = *set[AddTable(set, "gps", "", "", true, false)];
    TableFileContent content;
    content.name = "gps";
    content.RecordCount = 1;
    auto& id = content.columns.emplace_back(table_files::Column(1, "n_abs", 1, 4));
    AppendValue(id, int32_t(5));
    auto& flags = content.columns.emplace_back(table_files::Column(2, "p_d", 3, 1));
    AppendValue(flags, uint8_t(0));
    LoadFile(t, content);
    // Loading ends with FlagLoadData set, which would make GetJSONLoad return empty; clearing it
    // lets the request be built again.
    t.FlagLoadData = false;
    // The digests come from ColumnCacheMD5 over the same content, so the expected text does not
    // depend on any particular hash value.
    EXPECT_EQ(t.GetJSONLoad(),
              QStringLiteral(R"({"$c$":"database","command":"gettableraw","refresh":1,)"
                             R"("name":"gps","md5":{"n_abs":"%1","p_d":"%2"},"filter":{}})")
                  .arg(ColumnCacheMD5(content.columns[0]), ColumnCacheMD5(content.columns[1])));
}

TEST_F(LoadRequestTest, ColumnListNamesTheRequestedColumnsInItsOrder) {
    // The column list "tel,fio" becomes the fields object, and the filter text "a":1 becomes the
    // body of filter.
    ReplicaTable& t = *set[AddTable(set, "gpeople", "tel,fio", "\"a\":1", true, false)];
    TableFileContent content;
    content.name = "gpeople";
    content.RecordCount = 1;
    // The file holds "extra", which was not requested, and lacks "tel", which was.
    for (const char* name : {"p_d", "fio", "n_abs", "extra"}) {
        auto& c = content.columns.emplace_back(table_files::Column(1, name, 3, 1));
        AppendValue(c, uint8_t(1));
    }
    content.columns[1].sendData = false;  // "fio" stays without cache and digest
    LoadFile(t, content);
    t.FlagLoadData = false;
    const QString md5 = ColumnCacheMD5(content.columns[0]);  // every column holds the same byte
    // fields starts with n_abs and p_d, then the listed columns in list order. md5 follows that
    // same order (n_abs before p_d although the file has p_d first), omits tel, which has no file
    // column, and omits extra, which was not requested.
    EXPECT_EQ(t.GetJSONLoad(), QStringLiteral(R"({"$c$":"database","command":"gettableraw","refresh":1,)"
                                              R"("name":"gpeople","fields":{"n_abs":"1","p_d":"1","tel":"1",)"
                                              R"("fio":"1"},"md5":{"n_abs":"%1","p_d":"%1","fio":""},)"
                                              R"("filter":{"a":1}})")
                                   .arg(md5));
}

TEST_F(LoadRequestTest, JsonTableTextReplacesTheContent) {
    ReplicaTable t;
    // Worked case: count 3 cuts n_abs "7,x,9,10" to three values, with the non-numeric one as 0,
    // giving 7,0,9. The txt array splits on commas into a, b, c. mark (code 4) takes no values,
    // "nothing" has no descriptor and is ignored, and the fifth name is cut to 15 characters.
    t.LoadFromJSON(R"({"$c$":"tabledata","count":3,"tablefields":{"n_abs":"1,1,4,0","p_d":"2,3,1,0",)"
                   R"("txt":"3,24,4,0","mark":"4,4,1,0","name_that_is_too_long":"5,1,4,0"},)"
                   R"("fields":{"n_abs":"7,x,9,10","txt":["a","b,c"],"mark":"1,1,1","nothing":"1"}})");
    EXPECT_TRUE(t.FlagLoadData);
    EXPECT_TRUE(t.RefreshYes);
    ASSERT_EQ(t.GetCountFields(), 5);
    EXPECT_EQ(t.CountRecord, 3);
    EXPECT_EQ(t.Fields[0]->Data.DataInteger, (ColumnArray<int32_t>{7, 0, 9}));
    EXPECT_EQ(t.Fields[2]->Data.DataStringN, (std::vector<QString>{"a", "b", "c"}));
    EXPECT_TRUE(t.Fields[3]->Data.DataBoolean.empty());  // only codes 1 and 24 take values
    EXPECT_EQ(t.Fields[4]->name, "name_that_is_to");
    // RecNoTemp is 1-based: record 2 reads the second elements, "b" and 0.
    t.RecNoTemp = 2;
    EXPECT_EQ(t.Fields[2]->AsString(), "b");
    EXPECT_EQ(t.Fields[0]->AsInteger(), 0);
    t.RecNoTemp = 3;
    EXPECT_EQ(t.Fields[0]->AsInteger(), 9);
}

TEST_F(LoadRequestTest, JsonTextOfAnotherKindStillEndsTheLoad) {
    ReplicaTable t;
    t.LoadFileName = "x";
    // Text of another kind still marks the load as finished and clears LoadFileName, but adds no
    // columns.
    t.LoadFromJSON(R"({"$c$":"other"})");
    EXPECT_TRUE(t.FlagLoadData);
    EXPECT_TRUE(t.RefreshYes);
    EXPECT_TRUE(t.LoadFileName.isEmpty());
    EXPECT_EQ(t.GetCountFields(), 0);
}

TEST_F(LoadRequestTest, BadColumnDescriptorIsAConversionError) {
    // A descriptor with three numbers, one with a non-numeric field, or no text at all makes
    // LoadFromJSON throw, and then the load is not marked finished.
    for (const char* descriptor : {"1,1,4", "1,one,4,0", ""}) {
        ReplicaTable t;
        EXPECT_THROW(
            t.LoadFromJSON(
                QStringLiteral(R"({"$c$":"tabledata","count":1,"tablefields":{"a":"%1"}})").arg(descriptor)),
            TableConversionError)
            << descriptor;
        EXPECT_FALSE(t.FlagLoadData);
    }
    ReplicaTable t;
    // 99999999999 does not fit an int32 and is rejected without an exception.
    t.LoadFromJSON(R"({"$c$":"tabledata","count":99999999999,"tablefields":{"n_abs":"1,1,4,0"},)"
                   R"("fields":{"n_abs":"1,2"}})");
    EXPECT_EQ(t.CountRecord, 0);  // a count beyond the cap is refused
}

TEST_F(LoadRequestTest, RecordChangeStoresEveryCode) {
    ReplicaTable& t = *set[AddTable(set, "gps", "", "", false, false)];
    LoadFile(t, table_files::EveryCodeTable());
    // The change names its record by the n_abs value, here 18, which is record 2 of
    // EveryCodeTable. Values arrive as JSON numbers or as locale-formatted text, dictionary
    // columns take "key@text", and a column the table lacks (unknown) is skipped without failing
    // the call.
    EXPECT_TRUE(t.RefreshFromJSON(
        R"({"n_abs":18,"fields":{"fio":"Петров","b":1,"w":9,"f":"0,5","d":"-1,25","r_dt":100,)"
        R"("dt":"03.01.2000 06:00:00","arr":"4,5,6","i64":-3,"s15":"3@Три","s16":"9@девять",)"
        R"("color":16,"txt":"новый","st":60,"unknown":"1","p_d":1}})"));
    // Expected readings of record 2: r_dt 100 and st 60 read as seconds after 01.01.2000 00:00:00,
    // color 16 reads as four hex digits 0010, the array reads each item followed by a space, and b
    // 1 reads T.
    const struct {
        const char* column;
        QString text;
    } cases[] = {
        {"fio", "Петров"},
        {"b", "T"},
        {"w", "9"},
        {"f", "0,5"},
        {"d", "-1,25"},
        {"r_dt", "01.01.2000 00:01:40"},
        {"dt", "03.01.2000 06:00:00"},
        {"arr", "4 5 6 "},
        {"i64", "-3"},
        {"s15", "Три"},
        {"s16", "девять"},
        {"color", "0010"},
        {"txt", "новый"},
        {"st", "01.01.2000 00:01:00"},
        {"p_d", "1"},
    };
    for (const auto& c : cases) {
        t.RecNoTemp = 2;
        EXPECT_EQ(t.FindColumn(c.column, false)->AsString(), c.text) << c.column;
    }
    // s15 starts with the three keys 1, 70000 and 2, so adding key 3 gives four entries.
    EXPECT_EQ(t.FindColumn("s15", false)->GetSprCount(), 4);  // key 3 was new
    // s16 starts with keys 5 and 9. Key 9 already existed, so its entry, the second, is renamed
    // rather than a new one added.
    EXPECT_EQ(t.FindColumn("s16", false)->GetSprString(2), "девять");
    t.RecNoTemp = 1;
    // Record 1 still reads its old text, so the new text was appended to the blob rather than
    // written over the existing one.
    EXPECT_EQ(t.FindColumn("txt", false)->AsString(), "Текст \"в кавычках\"");  // the blob only grew
}

TEST_F(LoadRequestTest, RecordChangeForAnUnknownRecordChangesNothing) {
    ReplicaTable& t = *set[AddTable(set, "gps", "", "", false, false)];
    LoadFile(t, table_files::EveryCodeTable());
    // Identifier 19 belongs to no record, "x" is not a number, and the third change has no n_abs
    // at all; each call returns false.
    EXPECT_FALSE(t.RefreshFromJSON(R"({"n_abs":19,"fields":{"w":1}})"));
    EXPECT_FALSE(t.RefreshFromJSON(R"({"n_abs":"x","fields":{"w":1}})"));
    EXPECT_FALSE(t.RefreshFromJSON(R"({"fields":{"w":1}})"));
    t.RecNoTemp = 1;
    // "w" on record 1 still holds its file value, so none of the three calls wrote to any record.
    EXPECT_EQ(t.FindColumn("w", false)->AsString(), "65535");
}

}  // namespace
