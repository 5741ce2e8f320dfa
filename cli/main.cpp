// mobcfg-cli: the configuration tool without windows, for scripts and tests.
#include <csignal>
#include <cstdio>

#include "cli/arguments.h"
#include "cli/cli_session.h"
#include "cli/command.h"
#include "cli/command_catalogue.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "infra/files.h"
#include "session/settings.h"

namespace {

// This only forwards to CliSession::RequestStop; the import loop polls CliSession::StopRequested.
void OnStopSignal(int) {
    CliSession::RequestStop();
}

int UsageError(const QString& message) {
    Output::Error(message + QStringLiteral(" (see mobcfg-cli --help)"));
    return kExitUsage;
}

}  // namespace

// The steps run in a fixed order. Options are parsed first, and help, completion and version are
// answered without a connection. The command's own words are parsed next, so usage errors never
// connect. Only then come login and load, the command, and settling kept commands.
int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    const ParsedArguments parsed = ParseArguments(args);
    if (!parsed.options) {
        return UsageError(parsed.error);
    }
    const CliOptions& options = *parsed.options;
    // When several of these flags are given, --help wins, then --bash-completion, then --version.
    if (options.help) {
        std::fputs(UsageText().toUtf8().constData(), stdout);
        return kExitDone;
    }
    if (options.bashCompletion) {
        std::fputs(BashCompletionScript().toUtf8().constData(), stdout);
        return kExitDone;
    }
    if (options.version) {
        std::printf("mobcfg-cli %s\n", MOBCFG_VERSION);
        return kExitDone;
    }
    const std::unique_ptr<Command> command = MakeCommand(options.command);
    if (!command) {
        return UsageError(QStringLiteral("unknown command \"%1\"").arg(options.command));
    }
    if (const QString error = command->Parse(options.commandArgs); !error.isEmpty()) {
        return UsageError(error);
    }

    // A trailing slash is added so the directory handed to ReadServerSettings always ends in "/".
    QString dir = WorkingDir();
    if (!dir.endsWith(u'/')) {
        dir += u'/';
    }
    const ServerSettings settings = ReadServerSettings(dir);
    // Host and port from the command line replace the settings only when given.
    const QString host = options.host.value_or(settings.host);
    const uint16_t port = options.port.value_or(settings.port);

    // Installed only after parsing; a signal before this point ends the program with the default
    // action.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    // The same time-out is used twice: once as the login deadline and again as a fresh deadline
    // for the command, counted from after login. With 10 s and a 4 s login, the command still gets
    // 10 s.
    const auto timeout = std::chrono::milliseconds(int64_t(options.timeoutSeconds * 1000));
    Output output(options.times);
    CliSession session(host, port, output);
    if (const int code = session.LoginAndLoad(options.user, options.password, Clock::now() + timeout,
                                              options.timeoutSeconds);
        code != kExitDone) {
        return code;
    }
    CommandContext context{session, output, Clock::now() + timeout, options.timeoutSeconds};
    const int code = command->Run(context);
    // Commands kept from this run or an earlier one in this folder go before the program ends, as
    // far as the time-out allows; a signal ends the wait at once.
    session.SetEventHandler({});
    session.SetHandOverHandler({});
    // Settling uses the command's deadline, so it gets only what time the command left over.
    session.SettleKeptCommands(context.deadline);
    return code;
}
