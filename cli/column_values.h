// The COL=VALUE words of the add and edit commands, and their writing into a table's edit buffers.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class ReplicaTable;

using ColumnValues = std::vector<std::pair<QString, QString>>;

// Splits each word at its first '='; the value may be empty or hold further '='. An error line when
// a word has no '=' or an empty column name, or no word is given.
QString ParseColumnValues(const QStringList& words, ColumnValues& values);

// Writes each value through the column's AsString once all of them keep the table's rules
// (record_rules.h): `adding` a new record, or editing the table's current one. The table must be in
// add or edit mode and its Guard() held. An error line, and nothing written, for a column the table
// does not have, the record identifier, or the first value that breaks a rule.
QString WriteColumnValues(ReplicaTable& table, const ColumnValues& values, bool adding);
