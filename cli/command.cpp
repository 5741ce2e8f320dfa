/*
 * NotLoadedAgain reports a LockLoaded time-out through CliSession::NotConfirmed, naming the table
 * and the time-out. MakeCommand finds the name in the catalogue and builds a new command object,
 * or returns null for an unknown name.
 */
#include "command.h"

#include "cli/cli_session.h"
#include "cli/command_catalogue.h"

int CommandContext::NotLoadedAgain(const QString& table) const {
    return session.NotConfirmed(
        QStringLiteral("table %1 was not loaded again within %2 seconds").arg(table).arg(timeoutSeconds));
}

std::unique_ptr<Command> MakeCommand(const QString& name) {
    for (const CommandDescription& command : Commands()) {
        if (name == command.name) {
            return command.make();
        }
    }
    return nullptr;
}
