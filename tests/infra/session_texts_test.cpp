/*
 * Tests WithMark, which adds a top-level "mark" field holding a 36-character id of hex digits and
 * dashes to a command text, and MarkOf, which reads that field back. The parameterized cases fix
 * where the mark goes for each kind of command. The last test shows which marks MarkOf ignores.
 */
#include "infra/session_texts.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "infra/json_text.h"

namespace {

struct MarkCase {
    const char* label;
    QString text;
    QString marked;  // with the mark written as M
};

class WithMarkTest : public testing::TestWithParam<MarkCase> {};

TEST_P(WithMarkTest, PutsANewMarkWhereTheServerReadsIt) {
    const QString marked = WithMark(GetParam().text);
    const QString mark = MarkOf(marked);
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f-]{36}$")).match(mark).hasMatch())
        << marked.toStdString();
    // Replacing the id with M makes the expected text independent of the random id; the deletion
    // case shows the trailing comma kept as it was.
    EXPECT_EQ(QString(marked).replace(mark, QStringLiteral("M")), GetParam().marked);
    EXPECT_EQ(WithMark(marked), marked) << "a mark is given once";
    // A second WithMark on the unmarked text gives a different id.
    EXPECT_NE(MarkOf(WithMark(GetParam().text)), mark) << "every command its own";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithMarkTest,
    testing::Values(
        MarkCase{
            "addition",
            R"({"$c$":"database","command":"netadddatadatabase","nametable":"gps","fields":{"mark":1}})",
            R"({"$c$":"database","command":"netadddatadatabase","nametable":"gps","mark":"M","fields":{"mark":1}})"},
        MarkCase{
            "edit",
            R"({"$c$":"database","command":"neteditdatadatabase","nametable":"gps","n_abs":7,"fields":{}})",
            R"({"$c$":"database","command":"neteditdatadatabase","nametable":"gps","n_abs":7,"mark":"M","fields":{}})"},
        MarkCase{
            "deletion",
            R"({"$c$":"database","command":"netdeletedatadatabase","nametable":"gps","n_abs":"7",})",
            R"({"$c$":"database","command":"netdeletedatadatabase","nametable":"gps","n_abs":"7","mark":"M",})"},
        MarkCase{"file", R"({"$c$":"putfile","nameinserv":"a","name":"b"})",
                 R"({"$c$":"putfile","nameinserv":"a","name":"b","mark":"M"})"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(MarkOfTest, AColumnNamedMarkIsNoMark) {
    // A mark inside fields is a column, not the command's mark, so MarkOf gives nothing. A
    // top-level mark is read even from an error answer, and text that is not JSON passes through
    // WithMark unchanged.
    EXPECT_TRUE(
        MarkOf(R"({"$c$":"database","command":"netadddatadatabase","fields":{"mark":"x"}})").isEmpty());
    EXPECT_EQ(MarkOf(R"({"$c$":"neterrordatadatabase","nametable":"gps","error":"e","mark":"m1"})"), "m1");
    EXPECT_EQ(WithMark(QStringLiteral("not json")), QStringLiteral("not json"));
}

}  // namespace
