// SessionEvent: what the session client tells its owner, read once from the notice it posted
// (session/session_events.h decodes it). The parts of the program that follow the operator's
// commands (the import, the change journal, the pages, the command-line client) take these, never
// the notice texts.
#pragma once

#include <QString>
#include <cstdint>

struct SessionEvent {
    enum class Kind {
        Other,           // any other text from the server or the session; `text` holds it
        Connected,       // "connected"
        Disconnected,    // "disconnected"; `record` is the disconnect code
        TableLoaded,     // "tableload": `table`, `record` its record count
        TableLoadError,  // "tableloaderror": `table`
        FileArrived,     // "getfileok": `name`
        FileNotSent,     // "sendfileerror": `name`, `reason`
        FileMissing,     // "sendfilenotfind": `name` is the server's path
        CommandSent,     // every packet of a kept command reached the server: `mark`
        Confirmed,       // "netyesadddatadatabase": `table`, `record` (the record stored), `mark`
        Refused,         // "neterrordatadatabase": `table`, `reason`, `mark`
        Replica,         // a table's replica is loaded again because a record update was lost: `table`
    };
    Kind kind = Kind::Other;
    QString table;
    int32_t record = 0;
    // The command an answer belongs to; empty when the answer names none.
    QString mark;
    QString reason;
    QString name;
    QString text;
};
