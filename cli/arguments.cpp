/*
 * ParseArguments reads the leading words that start with "--" as global options and stops at the
 * first word that does not. That word becomes the command, and every later word is passed on to it
 * unchecked. --help, --version and --bash-completion end parsing at once, so no command, user or
 * password is needed. Every other option except --times takes a value, either inline after '=' or
 * as the next word. UsageText builds the help text from the command catalogue.
 */
#include "arguments.h"

#include <cmath>

#include "cli/command_catalogue.h"

namespace {

// Width of a command and its words in the usage text, before the line of help.
constexpr int kUsageCallWidth = 30;

// Splits "--name=value" so that both "--name value" and "--name=value" work.
struct OptionWord {
    QString name;
    std::optional<QString> inlineValue;
};

// Splits at the first '=' only: "--port=9010" gives "--port" and "9010", and "--host=a=b" gives
// the value "a=b". A word with no '=' has no inline value.
OptionWord SplitOption(const QString& word) {
    const qsizetype equals = word.indexOf(u'=');
    if (equals < 0) {
        return {word, std::nullopt};
    }
    return {word.left(equals), word.mid(equals + 1)};
}

}  // namespace

ParsedArguments ParseArguments(const QStringList& args) {
    CliOptions options;
    bool haveUser = false;
    bool havePassword = false;
    qsizetype i = 0;
    for (; i < args.size(); ++i) {
        const QString& word = args[i];
        if (!word.startsWith(QStringLiteral("--"))) {
            break;
        }
        const OptionWord option = SplitOption(word);
        if (option.name == QStringLiteral("--help")) {
            options.help = true;
            // Returns before the remaining words and the --user/--password check, so "--help"
            // followed by anything still succeeds.
            return {options, {}};
        }
        if (option.name == QStringLiteral("--version")) {
            options.version = true;
            return {options, {}};
        }
        if (option.name == QStringLiteral("--bash-completion")) {
            options.bashCompletion = true;
            return {options, {}};
        }
        // A flag with no value; "--times=1" also lands here because only the name is compared, and
        // its inline part is dropped.
        if (option.name == QStringLiteral("--times")) {
            options.times = true;
            continue;
        }
        QString value;
        if (option.inlineValue) {
            value = *option.inlineValue;
        } else if (i + 1 < args.size()) {
            // Takes the next word even when it starts with "--": in "--user --password x",
            // "--password" becomes the user name.
            value = args[++i];
        } else {
            return {std::nullopt, QStringLiteral("option %1 needs a value").arg(option.name)};
        }
        if (option.name == QStringLiteral("--host")) {
            options.host = value;
        } else if (option.name == QStringLiteral("--port")) {
            bool ok = false;
            const uint port = value.toUInt(&ok);
            // toUInt refuses signs and non-digits, and the range check keeps the uint16_t cast
            // below from wrapping (65536 would become 0).
            if (!ok || port == 0 || port > 65535) {
                return {std::nullopt,
                        QStringLiteral("port must be a number from 1 to 65535, not \"%1\"").arg(value)};
            }
            options.port = uint16_t(port);
        } else if (option.name == QStringLiteral("--user")) {
            options.user = value;
            haveUser = true;
        } else if (option.name == QStringLiteral("--password")) {
            options.password = value;
            havePassword = true;
        } else if (option.name == QStringLiteral("--timeout")) {
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            // Accepts only finite values in (0, 86400]; "nan" and "inf" parse as doubles, so
            // isfinite is what refuses them.
            if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400) {
                return {std::nullopt,
                        QStringLiteral("timeout must be a number of seconds above 0, not \"%1\"").arg(value)};
            }
            options.timeoutSeconds = seconds;
        } else {
            return {std::nullopt, QStringLiteral("unknown option %1").arg(option.name)};
        }
    }
    // Reached when args is empty or holds nothing but options.
    if (i == args.size()) {
        return {std::nullopt, QStringLiteral("no command given")};
    }
    // Checked only once a command word is found; an empty value such as "--user=" still counts as
    // given.
    if (!haveUser || !havePassword) {
        return {std::nullopt, QStringLiteral("--user and --password are required")};
    }
    options.command = args[i];
    options.commandArgs = args.mid(i + 1);
    return {options, {}};
}

QString UsageText() {
    QString text = QStringLiteral(
        "usage: mobcfg-cli [--host H] [--port P] --user U --password P [--timeout SECONDS] [--times] "
        "COMMAND\n"
        "       mobcfg-cli --help | --version | --bash-completion\n");
    for (const CommandDescription& command : Commands()) {
        const QString call = command.words.isEmpty()
                                 ? QString(command.name)
                                 : QStringLiteral("%1 %2").arg(command.name, command.words);
        // leftJustified pads to kUsageCallWidth but never truncates, so a longer call pushes its
        // summary further right.
        text += QStringLiteral("  %1 %2\n").arg(call.leftJustified(kUsageCallWidth), command.summary);
    }
    return text +
           QStringLiteral(
               "--host and --port default to section ServerHost of setup.ini in the working directory.\n"
               "--times adds \"t_us\", wall-clock microseconds, to every output line.\n"
               "Exit codes: 0 done, 2 usage, 3 no session within the time-out, 4 access denied,\n"
               "5 the operation was not confirmed in time, 6 import: some lines were invalid or refused,\n"
               "7 the server refused the change.\n");
}
