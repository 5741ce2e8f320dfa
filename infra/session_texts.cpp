/*
 * Builds and reads the session's JSON texts by concatenation: command heads, file request and put
 * texts, and the mark that names a table edit. WithMark and MarkOf look only at the part before
 * "fields", so a column whose name matches the mark key is never taken for the mark.
 */
#include "infra/session_texts.h"

#include <QUuid>

#include "infra/json_text.h"

namespace {

const QString kCommandKey = QStringLiteral("$c$");

// Yields one ,"key":"value" pair, escaping the value with StrToJSONStr; the key is written as
// given.
QString Pair(const char* key, const QString& value) {
    return QStringLiteral(",\"") + QLatin1StringView(key) + QStringLiteral("\":\"") + StrToJSONStr(value) +
           u'"';
}

}  // namespace

QString CommandOf(const QString& text) {
    return GetJSONValue(text, kCommandKey);
}

QString CommandText(QLatin1StringView word) {
    return CommandHead(word) + u'}';
}

QString CommandHead(QLatin1StringView word) {
    return QStringLiteral("{\"$c$\":\"") + word + u'"';
}

QString DatabaseCommandHead(QLatin1StringView command) {
    return CommandHead(Cmd::Database) + QStringLiteral(",\"command\":\"") + command + u'"';
}

QString TableCommandHead(const QString& command) {
    const qsizetype fields = command.indexOf(QLatin1StringView("\"fields\""));
    // A text without "fields" counts entirely as its head.
    return fields < 0 ? command : command.left(fields);
}

QString MarkOf(const QString& text) {
    return GetJSONValue(TableCommandHead(text), kAdditionMarkKey);
}

QString WithMark(const QString& text) {
    const QString head = TableCommandHead(text);
    // A text that does not end in a closing brace, or is already marked, comes back unchanged, so
    // calling this again keeps the first mark.
    if (!text.endsWith(u'}') || !MarkOf(text).isEmpty()) {
        return text;
    }
    const QString mark = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString pair = u'"' + kAdditionMarkKey + QStringLiteral("\":\"") + mark + u'"';
    // With fields present, the mark goes just before "fields", followed by a comma:
    // ..."command":"x","mark":"<guid>","fields":...
    if (head.size() < text.size()) {
        return head + pair + u',' + text.mid(head.size());
    }
    // A deletion ends in a comma before its closing brace, and keeps it.
    const QString body = text.chopped(1);
    // Otherwise the pair goes before the closing brace, after a comma unless the body is only "{".
    // For example, {"a":"1"} becomes {"a":"1","mark":"<guid>"}, and {} becomes {"mark":"<guid>"}.
    return body.endsWith(u',') ? body + pair + QStringLiteral(",}")
                               : body + (body.endsWith(u'{') ? QString() : QStringLiteral(",")) + pair + u'}';
}

QString SessionFilePath(const QString& tid, const QString& name) {
    return QStringLiteral("client9\\") + tid + u'\\' + name;
}

QString GetFileRequest::Text() const {
    // Optional parts follow "nameinserv" in a fixed order: tid, name, then delete.
    QString text = CommandHead(Cmd::GetFile) + Pair("nameinserv", nameInServ_);
    if (tid_) {
        text += Pair("tid", *tid_);
    }
    if (name_) {
        text += Pair("name", *name_);
    }
    if (delete_) {
        text += QStringLiteral(",\"delete\":1");
    }
    return text + u'}';
}

QString PutFileText(const QString& nameInServ, const QString& name) {
    return CommandHead(Cmd::PutFile) + Pair("nameinserv", nameInServ) + Pair("name", name) + u'}';
}
