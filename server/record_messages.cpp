/*
 * Builds the binary record messages for a row's update and a deletion and packs several into one
 * batch. It also turns an update message into the refresh-data command, naming the table and
 * position with the row body as uppercase hex, and into its bytes when they fit a limit.
 */
#include "record_messages.h"

#include "infra/bytes.h"
#include "infra/json_text.h"
#include "infra/session_texts.h"
#include "tables/record_message.h"

// Empty when there is no mark, so the text then carries no mark key at all.
QString MarkPair(const QString& mark) {
    if (mark.isEmpty()) {
        return {};
    }
    return QStringLiteral(",\"") + kAdditionMarkKey + QStringLiteral("\":\"") + StrToJSONStr(mark) + u'"';
}

QByteArray RecordUpdateMessage(const TableData& table, int32_t row) {
    QByteArray body;
    AppendUpdateHead(body, table.def().name, row, table.count());
    const TableDef& def = table.def();
    for (size_t c = 0; c < def.columns.size(); ++c) {
        AppendColumnName(body, def.columns[c].name);
        body.append(table.updateValue(row, int(c)));
    }
    return RecordMessage(RecordKind::Update, body);
}

QByteArray RecordDeletedMessage(const TableData& table, int32_t nAbs) {
    return RecordMessage(RecordKind::Deleted, DeletedBody(table.def().name, nAbs));
}

QByteArray RecordBatch(const std::vector<QByteArray>& messages) {
    QByteArray out;
    BeginBatch(out);
    for (const QByteArray& message : messages) {
        // Once an item is refused, it and every message after it are left out of the batch.
        if (!AppendBatchItem(out, message)) {
            break;
        }
    }
    return out;
}

QString RefreshDataText(const QByteArray& updateMessage, const QString& mark) {
    int32_t kind = 0;
    QByteArrayView body;
    QString name;
    int32_t pos = 0;
    ReadRecordMessage(updateMessage, kind, body);
    ReadRecordTarget(body, name, pos);
    // The body goes as uppercase hex, two characters per byte, so a 40-byte body becomes 80
    // characters.
    return CommandHead(Cmd::RefreshDataDatabase) + QStringLiteral(",\"nametable\":\"") + name + u'"' +
           MarkPair(mark) + QStringLiteral(",\"fields\":\"") +
           QString::fromLatin1(body.toByteArray().toHex().toUpper()) + QStringLiteral("\",\"pos\":") +
           QString::number(pos) + u'}';
}

QByteArray RefreshDataBytes(const QByteArray& updateMessage, qsizetype maxBytes, const QString& mark) {
    int32_t kind = 0;
    QByteArrayView body;
    // The hex alone is twice the body, so a body that cannot fit is refused before the text is
    // built; the full text is measured again afterwards. Empty means not an update or too large.
    if (!ReadRecordMessage(updateMessage, kind, body) || kind != RecordKind::Update ||
        2 * body.size() > maxBytes) {
        return {};
    }
    QByteArray bytes;
    StrToBytes(RefreshDataText(updateMessage, mark), bytes);
    return bytes.size() <= maxBytes ? bytes : QByteArray();
}
