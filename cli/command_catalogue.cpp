/*
 * Two fixed lists, the commands and the global options, drive both the dispatch (MakeCommand) and
 * the usage text. They also drive the bash completion script, so every list stays in step.
 * BashCompletionScript fills a shell template with four values: a case pattern of the options that
 * take values, all option names, all command names and one case branch per command. Each branch
 * offers words based on the command's first and second word kinds.
 */
#include "command_catalogue.h"

#include <QStringList>
#include <array>

#include "cli/command.h"
#include "session/table_registration.h"

namespace {

using namespace Qt::Literals::StringLiterals;

// This order is the order of the usage text and the completion lists. The bool before the factory
// (firstRepeats) is true only for dump, whose every word is a table name.
constexpr std::array kCommands{
    CommandDescription{"load"_L1, ""_L1, "log in, load all six tables; one JSON line per table loaded"_L1,
                       WordKind::None, WordKind::None, false, MakeLoadCommand},
    CommandDescription{"dump"_L1, "TABLE..."_L1,
                       "also print each visible record as one JSON object per line"_L1, WordKind::Table,
                       WordKind::None, true, MakeDumpCommand},
    CommandDescription{"add"_L1, "TABLE COL=VALUE..."_L1,
                       "add a record; print it once the server has stored it"_L1, WordKind::Table,
                       WordKind::None, false, MakeAddCommand},
    CommandDescription{"edit"_L1, "TABLE N_ABS COL=VALUE..."_L1,
                       "change a record; print it once the server has stored it"_L1, WordKind::Table,
                       WordKind::None, false, MakeEditCommand},
    CommandDescription{"delete"_L1, "TABLE N_ABS"_L1, "delete a record; done once the deletion is applied"_L1,
                       WordKind::Table, WordKind::None, false, MakeDeleteCommand},
    CommandDescription{"get-file"_L1, "SERVERPATH NAME"_L1, "fetch a server file into temp/NAME"_L1,
                       WordKind::None, WordKind::None, false, MakeGetFileCommand},
    CommandDescription{"put-file"_L1, "LOCALPATH SERVERPATH"_L1, "send a file to the server"_L1,
                       WordKind::LocalFile, WordKind::None, false, MakePutFileCommand},
    CommandDescription{"watch"_L1, "[--seconds S]"_L1,
                       "print every notice and every changed record as JSON lines"_L1, WordKind::Seconds,
                       WordKind::None, false, MakeWatchCommand},
    CommandDescription{"import"_L1, "TABLE FILE"_L1,
                       "add the lines of a CSV or XLSX file to gps or gpeople"_L1, WordKind::ImportTable,
                       WordKind::LocalFile, false, MakeImportCommand},
    CommandDescription{"export"_L1, "TABLE FILE"_L1, "write every visible record to FILE (.csv, or .xlsx)"_L1,
                       WordKind::Table, WordKind::LocalFile, false, MakeExportCommand},
};

// takesValue marks the options whose value the completion script skips when it looks for the
// command word, and after which it offers nothing.
constexpr std::array kOptions{
    OptionDescription{"--host"_L1, true},
    OptionDescription{"--port"_L1, true},
    OptionDescription{"--user"_L1, true},
    OptionDescription{"--password"_L1, true},
    OptionDescription{"--timeout"_L1, true},
    OptionDescription{"--times"_L1, false},
    OptionDescription{"--help"_L1, false},
    OptionDescription{"--version"_L1, false},
    OptionDescription{"--bash-completion"_L1, false},
};

// The compgen call that offers words of this kind; empty for a word the shell cannot help with.
QString CompletionOf(WordKind kind) {
    switch (kind) {
        case WordKind::Table: {
            QStringList tables;
            // Offers the names in kConfigTableNames, joined by blanks into one compgen word list.
            for (const char* table : kConfigTableNames) {
                tables << QLatin1StringView(table);
            }
            return u"compgen -W \"%1\" -- \"$cur\""_s.arg(tables.join(u' '));
        }
        case WordKind::ImportTable:
            return u"compgen -W \"gps gpeople\" -- \"$cur\""_s;
        case WordKind::LocalFile:
            return u"compgen -f -- \"$cur\""_s;
        case WordKind::Seconds:
            return u"compgen -W \"--seconds\" -- \"$cur\""_s;
        case WordKind::None:
            break;
    }
    return {};
}

// The case branch of one command: what its n-th word (1: the first) may be completed with.
QString CompletionBranch(const CommandDescription& command) {
    const QString first = CompletionOf(command.first);
    const QString second = CompletionOf(command.second);
    // Commands whose words have no completion, such as load and get-file, get no branch; the shell
    // case then matches nothing and COMPREPLY stays empty.
    if (first.isEmpty() && second.isEmpty()) {
        return {};
    }
    QString body;
    // A repeating first word is offered at every position, so no position test is written.
    if (command.firstRepeats) {
        body = u"        mapfile -t COMPREPLY < <(%1)\n"_s.arg(first);
    } else {
        if (!first.isEmpty()) {
            body += u"        [ \"$n\" -eq 1 ] && mapfile -t COMPREPLY < <(%1)\n"_s.arg(first);
        }
        if (!second.isEmpty()) {
            body += u"        [ \"$n\" -eq 2 ] && mapfile -t COMPREPLY < <(%1)\n"_s.arg(second);
        }
    }
    // For put-file this gives "    put-file)", then a line testing that "$n" is 1 before running
    // "compgen -f", then ";;".
    return u"    %1)\n%2        ;;\n"_s.arg(command.name, body);
}

}  // namespace

// A span over the static constexpr array, valid for the whole run.
std::span<const CommandDescription> Commands() {
    return kCommands;
}

std::span<const OptionDescription> GlobalOptions() {
    return kOptions;
}

QString BashCompletionScript() {
    QStringList commands;
    QStringList options;
    QStringList valued;
    for (const CommandDescription& command : kCommands) {
        commands << command.name;
    }
    for (const OptionDescription& option : kOptions) {
        options << option.name;
        if (option.takesValue) {
            valued << option.name;
        }
    }
    // Joined with " | " to form a bash case pattern such as "--host | --port | ...". It is used
    // twice in the template: once to skip an option's value while finding the command word, and
    // once to offer nothing right after such an option.
    const QString valuedCase = valued.join(u" | "_s);
    QString branches;
    for (const CommandDescription& command : kCommands) {
        branches += CompletionBranch(command);
    }
    // arg with four strings replaces every %1 to %4, including both uses of %1. The template uses
    // no other '%', so the shell text passes through as written.
    return uR"(# bash completion for mobcfg-cli: options, commands, and the words the commands take.
# Made by "mobcfg-cli --bash-completion" from the client's own list of commands.

_mobcfg_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # Find the command word: the first word after the options and their values.
    local i=1 command="" at=0
    while [ "$i" -lt "$COMP_CWORD" ]; do
        case ${COMP_WORDS[i]} in
        %1)
            # "--port=9010" reaches here as "--port" "=" "9010".
            if [ "${COMP_WORDS[i + 1]}" = "=" ]; then
                i=$((i + 3))
            else
                i=$((i + 2))
            fi
            ;;
        --*) i=$((i + 1)) ;;
        *)
            command=${COMP_WORDS[i]}
            at=$i
            break
            ;;
        esac
    done

    if [ -z "$command" ]; then
        case $prev in
        %1) return ;;
        esac
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "%2" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "%3" -- "$cur")
        fi
        return
    fi

    # Position of the word being completed among the command's own words (1: the first).
    local n=$((COMP_CWORD - at))
    case $command in
%4    esac
    return 0
}
complete -F _mobcfg_cli mobcfg-cli
)"_s.arg(valuedCase, options.join(u' '), commands.join(u' '), branches);
}
