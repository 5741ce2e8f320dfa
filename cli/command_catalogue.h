// The commands of mobcfg-cli, each described once: its name, its words, a line of help, what the
// shell may complete each word with, and how to make it. The usage text, the command look-up and the
// bash completion script are all made from this list; a test holds the manual page and cli/README.md
// against it.
#pragma once

#include <QLatin1StringView>
#include <QString>
#include <memory>
#include <span>

class Command;

// What a command's word stands for, as far as the shell can complete it.
enum class WordKind {
    None,         // nothing to offer
    Table,        // one of the six table names
    ImportTable,  // a table the import fills: gps or gpeople
    LocalFile,    // a file name of this machine
    Seconds,      // the option --seconds
};

struct CommandDescription {
    QLatin1StringView name;
    QLatin1StringView words;    // the command's own words, as the usage shows them
    QLatin1StringView summary;  // one line for --help
    WordKind first;             // what the first word may be
    WordKind second;            // what the second word may be
    bool firstRepeats;          // every word is of the first kind (dump TABLE...)
    std::unique_ptr<Command> (*make)();
};

// Every command, in the order --help lists them.
std::span<const CommandDescription> Commands();

// The global options, in the order the completion offers them; those taking a value first.
struct OptionDescription {
    QLatin1StringView name;
    bool takesValue;
};
std::span<const OptionDescription> GlobalOptions();

// The bash completion script of mobcfg-cli, printed by --bash-completion.
QString BashCompletionScript();
