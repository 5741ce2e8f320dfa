/*
 * Turns one notice text into a SessionEvent. The command name picks the kind, and only the JSON
 * keys that kind carries are copied into the event. A command that matches none of those listed
 * leaves the kind at the SessionEvent default, with the raw text still kept.
 */
#include "session/session_events.h"

#include "infra/json_text.h"
#include "infra/session_texts.h"

namespace {

QString Value(const QString& text, const char* key) {
    return GetJSONValue(text, QLatin1StringView(key));
}

// A missing key and a value that is not an integer both come out as 0, so a notice without n_abs
// looks the same as one for record 0.
int32_t Number(const QString& text, const char* key) {
    bool ok = false;
    const int32_t value = Value(text, key).toInt(&ok);
    return ok ? value : 0;
}

}  // namespace

SessionEvent DecodeNotice(const QString& text) {
    using Kind = SessionEvent::Kind;
    SessionEvent e;
    // The raw text is kept for every kind, so a consumer can read keys that are not decoded here.
    e.text = text;
    const QString c = CommandOf(text);
    if (c == Cmd::NetYesAddDataDatabase || c == Cmd::NetErrorDataDatabase) {
        e.kind = c == Cmd::NetYesAddDataDatabase ? Kind::Confirmed : Kind::Refused;
        e.table = Value(text, "nametable");
        e.record = Number(text, "n_abs");
        e.mark = MarkOf(text);
        e.reason = Value(text, "error");
    } else if (c == Cmd::CommandSent) {
        e.kind = Kind::CommandSent;
        e.mark = MarkOf(text);
    } else if (c == Cmd::TableLoad || c == Cmd::TableLoadError || c == Cmd::ReplicaReload) {
        // The three load notices share the name and count keys. Count goes into record, so for
        // these kinds record is a row count, not a record number.
        e.kind = c == Cmd::TableLoad        ? Kind::TableLoaded
                 : c == Cmd::TableLoadError ? Kind::TableLoadError
                                            : Kind::Replica;
        e.table = Value(text, "name");
        e.record = Number(text, "count");
    } else if (c == Cmd::GetFileOk) {
        e.kind = Kind::FileArrived;
        e.name = Value(text, "name");
    } else if (c == Cmd::SendFileError) {
        e.kind = Kind::FileNotSent;
        e.name = Value(text, "name");
        e.reason = Value(text, "reason");
    } else if (c == Cmd::SendFileNotFind) {
        e.kind = Kind::FileMissing;
        e.name = Value(text, "nameinserv");
    } else if (c == Cmd::Connected) {
        e.kind = Kind::Connected;
    } else if (c == Cmd::Disconnected) {
        e.kind = Kind::Disconnected;
        // The Disconnected notice's p value travels in record.
        e.record = Number(text, "p");
    }
    return e;
}
