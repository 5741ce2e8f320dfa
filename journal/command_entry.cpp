/*
 * Builds a journal entry from the JSON text of a database edit command and returns nothing for any
 * other text. The action comes from the command name, the mark and table name from the command,
 * and each sent field becomes a new value. When a replica table is given, its current values
 * supply the old ones while the table's guard is held.
 */
#include "command_entry.h"

#include "exchange/column_captions.h"
#include "infra/json_text.h"
#include "infra/session_texts.h"
#include "tables/replica_table.h"

std::optional<JournalEntry> EntryOfCommand(ReplicaTable* table, const QString& command) {
    if (GetJSONValue(command, QStringLiteral("$c$")) != QLatin1StringView("database")) {
        return std::nullopt;
    }
    const QString kind = GetJSONValue(command, QStringLiteral("command"));
    JournalEntry entry;
    if (kind == QLatin1StringView("netadddatadatabase")) {
        entry.action = JournalAction::Add;
    } else if (kind == QLatin1StringView("neteditdatadatabase")) {
        entry.action = JournalAction::Edit;
    } else if (kind == QLatin1StringView("netdeletedatadatabase")) {
        entry.action = JournalAction::Delete;
    } else {
        return std::nullopt;
    }
    entry.mark = MarkOf(command);
    entry.table = table != nullptr ? table->NameTableS
                                   : GetJSONValue(TableCommandHead(command), QStringLiteral("nametable"));
    // An addition has no record number until the server confirms it, so n_abs stays 0.
    if (entry.action != JournalAction::Add) {
        entry.n_abs = GetJSONValue(TableCommandHead(command), QStringLiteral("n_abs")).toInt();
    }
    // The guard is taken only when there is a table, and it is held until return while the table's
    // columns are read.
    ReplicaTable::GuardType guard;
    if (table != nullptr) {
        guard = table->Guard();
    }
    QString fields = GetJSONValue(command, QStringLiteral("fields"));
    QString name;
    QString value;
    while (!fields.isEmpty()) {
        const bool taken = GetJSONPair(fields, name, value);
        // An empty name ends the loop, and a pair that is not taken is skipped.
        if (name.isEmpty()) {
            break;
        }
        if (!taken) {
            continue;
        }
        JournalField field{name, {}, value};
        if (entry.action == JournalAction::Edit && table != nullptr) {
            if (TableColumn* column = table->GetFieldInAbs(name, entry.n_abs)) {
                field.before = column->AsString();
            }
        }
        entry.fields.push_back(std::move(field));
    }
    // A deletion keeps what the record held, so that the journal shows what went.
    if (entry.action == JournalAction::Delete && table != nullptr) {
        // Unnamed columns, columns without storage and those the server keeps are skipped; each
        // remaining column found in the record is listed with its value as before and an empty
        // after.
        for (const auto& column : table->Fields) {
            if (column->name.isEmpty() || !FieldHasStorage(column->TypeField) ||
                ServerKeptColumn(column->name)) {
                continue;
            }
            if (TableColumn* found = table->GetFieldInAbs(column->name, entry.n_abs);
                found != nullptr && table->RecNoTemp > 0) {
                entry.fields.push_back({column->name, found->AsString(), {}});
            }
        }
    }
    return entry;
}
