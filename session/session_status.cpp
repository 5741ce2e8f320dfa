/*
 * Builds a SessionStatus from the client's connection flags, host index and receive counters. It
 * walks the table set once to count the loaded tables and to name the one being loaded.
 */
#include "session/session_status.h"

#include <algorithm>

#include "session/session_client.h"

SessionStatus StatusOf(SessionClient& client, const TableSet& tables) {
    SessionStatus status;
    status.connected = client.Connected;
    status.connecting = client.Connect && !client.Connected;
    const int32_t host = client.TekHost;
    // TekHost indexes the host list; outside it the address part is empty. For example, TekHost -1
    // with port 5000 gives ":5000".
    status.server = (host >= 0 && host < client.host.size() ? client.host[host] : QString()) + u':' +
                    QString::number(client.port);
    status.tablesTotal = tables.Count();
    for (int32_t i = 0; i < tables.Count(); ++i) {
        const ReplicaTable* table = tables.At(i);
        if (table->FlagLoadData) {
            ++status.tablesLoaded;
        } else if (table->StartLoad && status.connected && status.loadingTable.isEmpty()) {
            status.loadingTable = table->NameTableS;
        }
    }
    if (!status.loadingTable.isEmpty() && client.ReciveDone > 0) {
        status.loadSize = client.ReciveSize;
        // Clamped so that 1200 bytes done of 1000 reports 1000.
        status.loadReceived = std::min<int64_t>(client.ReciveDone, status.loadSize);
    }
    status.waitingCommands = client.outbox.Waiting();
    return status;
}
