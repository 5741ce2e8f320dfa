// Every kind of column takes the text the command-line client shows for it and gives it back
// unchanged after the round trip through the server, in any region; a text that a column cannot
// store as given is refused before anything is sent.
#include <QDate>
#include <QLocale>

#include "harness.h"
#include "tables/regional.h"

namespace {

// Hour and minute default to 0, so a call with only a date gives that date at midnight.
TDateTime Days(int year, int month, int day, int hour = 0, int minute = 0) {
    return DaysFromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute)));
}

// Parameterised by the locale name, such as "ru_RU.UTF-8", that both the test process and the
// command-line client use.
class ValuesTest : public E2eTest, public testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        // The base fixture is set up first; the locale name loses its encoding part, so
        // "ru_RU.UTF-8" becomes "ru_RU", while "C" stays "C".
        E2eTest::SetUp();
        // The expected texts are the client's region's.
        QLocale::setDefault(QLocale(QString::fromLatin1(GetParam()).section(u'.', 0, 0)));
    }
    // Restores the C locale so that tests run later do not inherit this region.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Expected texts come from the same regional helpers the client uses, with four-digit years,
    // so they match whatever region SetUp chose.
    static QString Date(TDateTime days) { return RegionalDateTimeText(days, Year::FourDigits); }
    static QString Number(double value) { return RegionalFloatText(value); }

    // Each value comes back exactly as written, or as `shown` where the text form differs.
    static void ExpectRecord(const CliResult& result, const QList<std::pair<QString, QString>>& values) {
        // The last output line holds the record as JSON; each listed column must show exactly the
        // expected text, and a failure names the column.
        ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
        const QJsonObject record = ParseLine(result.lines.last());
        for (const auto& [column, shown] : values) {
            EXPECT_EQ(record.value(column).toString(), shown) << column.toStdString();
        }
    }

    // For "add gps" and {"icon", "65535"}, the words are {"add", "gps", "icon=65535"}; only the
    // command is split, so a value may hold spaces.
    static QStringList Words(const QString& command, const QList<std::pair<QString, QString>>& values) {
        QStringList words = command.split(u' ');
        for (const auto& [column, text] : values) {
            words << column + u'=' + text;
        }
        return words;
    }
};

TEST_P(ValuesTest, EveryColumnKindComesBackAsWritten) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    CliProcess cli(Path("cli"), port_);
    // The client runs in the same region as the expected texts.
    cli.SetLocale(QString::fromLatin1(GetParam()));

    // Each pair is a column and the text written to it; ExpectRecord expects the same text back.
    const QList<std::pair<QString, QString>> first = {
        {"sim", "8999000011"},                // fixed-width text at its width
        {"number", "АБВГДЕЁЖЗИЙКЛМНО"},       // Cyrillic at the width
        {"name", "Газель «Север» №1"},        // variable-length text
        {"lat", Number(55.751244)},           // 64-bit float
        {"speed", Number(12.5)},              // 32-bit float
        {"dt_last", Date(Days(2024, 2, 1))},  // a date at midnight
        {"imei", "869999000000113"},          // 64-bit integer
        {"dt_reg", Date(Days(2023, 3, 15, 12, 30))},
        {"active", "T"},
        {"type", "-1"},
        {"mapcolor", "4294967295"},  // the whole unsigned range
        {"r_dt", Date(Days(2023, 3, 15))},
        {"hexid", "FFFFFFFF"},
        {"icon", "65535"},
        {"flags", "255"},
        {"prim", ""}};
    // The sensors word keeps its spaces as one argument; its value comes back with a trailing
    // space.
    const CliResult added = cli.Run(Words("add gps", first) << "sensors=1 2 3 4 5 6 7 255");
    ExpectRecord(added, first);
    EXPECT_EQ(ParseLine(added.lines.last()).value("sensors").toString(), "1 2 3 4 5 6 7 255 ");
    // Independently of how the region formats dates, the written year must appear in dt_last.
    EXPECT_TRUE(ParseLine(added.lines.last()).value("dt_last").toString().contains("2024"));

    // The new record's n_abs is read from its JSON and turned into text for the edit command.
    const QString n_abs = QString::number(ParseLine(added.lines.last()).value("n_abs").toInt());
    // The edit clears a date, flips the flag, shortens the hexadecimal value and fills name with
    // 255 copies of one Cyrillic letter.
    const QList<std::pair<QString, QString>> second = {{"imei", "350000000000001"},
                                                       {"dt_last", ""},  // no date stays none
                                                       {"active", "F"},
                                                       {"hexid", "00FF"},
                                                       {"name", QString(255, QChar(0x0416))},
                                                       {"dt_reg", Date(Days(2000, 1, 1))}};
    ExpectRecord(cli.Run(Words("edit gps " + n_abs, second)), second);
}

// Each test runs three times, once per region.
INSTANTIATE_TEST_SUITE_P(Regions, ValuesTest, testing::Values("C", "ru_RU.UTF-8", "en_US.UTF-8"));

// Dictionary values go in by their text, an existing one in any letter case, a new one as given.
TEST_F(E2eTest, DictionaryValuesComeBackByTheirText) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    CliProcess cli(Path("cli"), port_);
    // The last dumped record supplies a kind that already exists; the test stops if it is empty.
    const CliResult dump = cli.Run({"dump", "gpsshab"});
    ASSERT_EQ(dump.exitCode, 0);
    const QString existing = ParseLine(dump.lines.last()).value("kind").toString();
    ASSERT_FALSE(existing.isEmpty());
    // The existing kind written in upper case must come back in its stored spelling; a new kind
    // must come back as written.
    for (const auto& [given, shown] : {std::pair{existing.toUpper(), existing}, {"Новый вид", "Новый вид"}}) {
        const CliResult added = cli.Run({"add", "gpsshab", "name=Шаблон", "kind=" + given});
        ASSERT_EQ(added.exitCode, 0) << added.errors.toStdString();
        EXPECT_EQ(ParseLine(added.lines.last()).value("kind").toString(), shown);
    }
}

// An IMEI, SIM number or plate another vehicle holds is refused, naming that vehicle.
TEST_F(E2eTest, AValueAnotherRecordHoldsIsRefused) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    CliProcess cli(Path("cli"), port_);
    const CliResult first =
        cli.Run({"add", "gps", "name=Первая", "imei=869999000000121", "gosnum=А 123 ВС 96"});
    ASSERT_EQ(first.exitCode, 0) << first.errors.toStdString();
    const QString n_abs = QString::number(ParseLine(first.lines.last()).value("n_abs").toInt());
    // The second record repeats the first one's IMEI, then writes its plate in Latin letters
    // without spaces; both must be refused with exit code 2.
    for (const QString word : {"imei=869999000000121", "gosnum=a123bc96"}) {
        const CliResult second = cli.Run({"add", "gps", "name=Вторая", word});
        EXPECT_EQ(second.exitCode, 2);
        EXPECT_TRUE(second.errors.contains("is already held by record " + n_abs + " (Первая)"))
            << second.errors.toStdString();
    }
    // The record itself may keep its own values.
    EXPECT_EQ(cli.Run({"edit", "gps", n_abs, "imei=869999000000121", "name=Первая!"}).exitCode, 0);
}

// Pairs a column=value word with a part of the reason the client must print.
struct UnfitCase {
    const char* word;
    const char* reason;
};

class UnfitValueTest : public E2eTest, public testing::WithParamInterface<UnfitCase> {};

TEST_P(UnfitValueTest, IsRefusedWithTheColumnAndTheReason) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    CliProcess cli(Path("cli"), port_);
    // Each unfit word is tried both when adding and when editing record 1.
    for (const QString& command : {QStringLiteral("add gps name=Газель"), QStringLiteral("edit gps 1")}) {
        const CliResult result = cli.Run(command.split(u' ') << QString::fromUtf8(GetParam().word));
        EXPECT_EQ(result.exitCode, 2) << command.toStdString();
        // The column is the text before '=': for "icon=70000" the error must contain "column
        // icon:".
        const QString column = QString::fromUtf8(GetParam().word).section(u'=', 0, 0);
        EXPECT_TRUE(result.errors.contains("column " + column + ":")) << result.errors.toStdString();
        EXPECT_TRUE(result.errors.contains(GetParam().reason)) << result.errors.toStdString();
    }
    // Only the first case writes "86abc123"; the dump shows that it never reached the server.
    const CliResult dump = cli.Run({"dump", "gps"});
    EXPECT_TRUE(dump.lines.filter("86abc123").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnfitValueTest,
                         testing::Values(UnfitCase{"imei=86abc123", "not an IMEI of 15 digits"},
                                         UnfitCase{"imei=8699990000001130", "not an IMEI of 15 digits"},
                                         UnfitCase{"type=12a", "not a whole number"},
                                         UnfitCase{"name=", "a value is required"},
                                         UnfitCase{"gosnum=А001АА96!", "not a plate"},
                                         UnfitCase{"sim=89990000112", "longer than 10 characters"},
                                         UnfitCase{"icon=70000", "outside 0 to 65535"},
                                         UnfitCase{"active=yes", "neither T nor F"},
                                         UnfitCase{"dt_last=32.13.2024", "not a date-time"},
                                         UnfitCase{"hexid=red", "not a hexadecimal number"},
                                         UnfitCase{"sensors=1 2 3 4 5 6 7 8 9", "at most 8 numbers"},
                                         UnfitCase{"name=Газель 🚚", "cannot store"}));

}  // namespace
