/*
 * Checks that the command catalogue agrees with everything that presents it. Each catalogue name
 * must make a command, an unknown name must not, and names must be unique. The manual page must
 * list the same commands in the same order, the README and --help must show each name with its
 * words, and the bash completion must offer them. Source files are read under MOBCFG_SOURCE_DIR.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/command_catalogue.h"

namespace {

QStringList CatalogueNames() {
    QStringList names;
    for (const CommandDescription& command : Commands()) {
        names << command.name;
    }
    return names;
}

QString SourceText(const char* path) {
    QFile file(QStringLiteral(MOBCFG_SOURCE_DIR "/") + QLatin1StringView(path));
    // A file that fails to open is reported as a test failure naming the path, and the text read
    // is then empty.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return QString::fromUtf8(file.readAll());
}

// The commands the manual page describes: the first word of each item of its COMMANDS section.
QStringList ManualCommands() {
    const QString page = SourceText("packaging/man/mobcfg-cli.1.in");
    const qsizetype from = page.indexOf(QStringLiteral("\n.SH COMMANDS\n"));
    // Searching from from + 1 skips the COMMANDS heading itself, so the section ends at the next
    // ".SH " heading.
    const qsizetype to = page.indexOf(QStringLiteral("\n.SH "), from + 1);
    const QStringList lines = page.mid(from, to - from).split(u'\n');
    QStringList names;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == QStringLiteral(".TP")) {
            // For a line ".BI import \-f" this captures "import"; removing backslashes turns roff
            // escapes such as "\-" into plain text.
            static const QRegularExpression item(QStringLiteral(R"(^\.B[IR]? ([^ ]+))"));
            names << item.match(lines[i + 1]).captured(1).remove(u'\\');
        }
    }
    return names;
}

TEST(CommandCatalogueTest, EveryCommandIsMadeByItsNameAndNoOtherNameMakesOne) {
    for (const CommandDescription& command : Commands()) {
        EXPECT_TRUE(MakeCommand(command.name)) << command.name.data();
    }
    EXPECT_FALSE(MakeCommand(QStringLiteral("remove")));
    // removeDuplicates returns how many entries it dropped, so zero means every name is unique.
    EXPECT_EQ(CatalogueNames().removeDuplicates(), 0);
}

TEST(CommandCatalogueTest, TheManualPageDescribesExactlyTheCommandsInTheirOrder) {
    EXPECT_EQ(ManualCommands(), CatalogueNames());
}

TEST(CommandCatalogueTest, TheReadmeAndTheHelpShowEveryCommandWithItsWords) {
    const QString readme = SourceText("cli/README.md");
    const QString help = UsageText();
    for (const CommandDescription& command : Commands()) {
        // trimmed drops the leading newline and, when words is empty, the trailing space. The "\n
        // " added back below makes each match start a line indented by two spaces.
        const QString call = QStringLiteral("\n  %1 %2").arg(command.name, command.words).trimmed();
        EXPECT_TRUE(readme.contains(QStringLiteral("\n  ") + call))
            << "cli/README.md: " << call.toStdString();
        EXPECT_TRUE(help.contains(QStringLiteral("\n  ") + call)) << "--help: " << call.toStdString();
    }
}

TEST(CommandCatalogueTest, TheCompletionOffersEveryCommandAndTheTablesOfEachWord) {
    const QString script = BashCompletionScript();
    EXPECT_TRUE(script.contains(QStringLiteral("compgen -W \"%1\"").arg(CatalogueNames().join(u' '))));
    EXPECT_TRUE(script.contains(QStringLiteral("    import)\n")));
    EXPECT_TRUE(script.contains(QStringLiteral("compgen -W \"gps gpeople\"")));
    EXPECT_FALSE(script.contains(QStringLiteral("    load)\n")));
}

}  // namespace
