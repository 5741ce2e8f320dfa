/*
 * Builds this program's client for the given servers, points it at the shared table set and moves
 * the owner's two handlers into it. A login is started separately, by storing the credentials and
 * raising the client's Connect flag with ConnectTime zeroed.
 */
#include "session/session_door.h"

#include "session/application_id.h"

void WireSession(SessionClient& client, TableSet& tables, SessionHandlers handlers) {
    client.SetBases(&tables);
    client.SetOnRefreshDatabase(std::move(handlers.refreshed));
    client.SetOnCommandQueued(std::move(handlers.commandQueued));
}

ThreadPtr<SessionClient> OpenSession(TableSet& tables, const QString& host, uint16_t port,
                                     SessionHandlers handlers) {
    ThreadPtr<SessionClient> client = SessionClient::Create(kApplicationId, host, port);
    WireSession(*client, tables, std::move(handlers));
    return client;
}

void RequestLogin(SessionClient& client, const QString& user, const QString& password) {
    client.username.Set(user);
    client.password.Set(password);
    client.ConnectTime = 0;
    client.Connect = true;
}
