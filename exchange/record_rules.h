// The rules a record of a table must keep, in one place for the pages' "Сохранить", the import's
// check and the command-line client's add and edit: the fields a record must fill, the kind and
// width of every column (column_text.h), the form some values must have (an IMEI is 15 digits, a
// registration plate is letters and digits), and the values no two records may share (IMEI, SIM
// number, registration plate, phone; compared as duplicate_keys.h says).
//
// Values are given as the texts their columns show and take (ColumnText, SetAsString). Stateless;
// the checks that read a table take its lock themselves.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "exchange/duplicate_keys.h"
#include "tables/column_text.h"

class ReplicaTable;

struct RecordRules {
    QStringList required;  // columns a record must fill
    QStringList unique;    // columns whose values no two records may share
};

// The rules of the table; none beyond the columns' kinds for a table without rules of its own.
RecordRules RulesOf(const QString& table);

// One value that breaks a rule.
struct RuleBreach {
    enum class Kind {
        None,
        Unfit,     // the column cannot store the text as given (fit says why)
        Missing,   // a required column left empty
        NotImei,   // an IMEI that is not 15 digits
        NotPlate,  // a registration plate with other characters than letters, digits, blanks, hyphens
        Taken,     // another record holds the value (holder)
    };
    Kind kind = Kind::None;
    QString column;
    QString text;
    TextFit fit;
    KeyHolder holder;
    bool ok() const { return kind == Kind::None; }
};

// The form the table asks of a column's value beyond its kind; an empty text has every form.
RuleBreach::Kind FormBreach(const QString& table, const QString& column, const QString& text);

// The values of a record about to be saved, by column name. Each value is checked for its column's
// kind and width, its form and, when filled, for being required; `adding` also counts a required
// column that is not among the values as missing. With `unique`, a value another record than the one
// with identifier `self` holds is a breach too. In the order of the values; one breach per column.
std::vector<RuleBreach> CheckRecord(ReplicaTable& table,
                                    const std::vector<std::pair<QString, QString>>& values, bool adding,
                                    bool unique, int32_t self);

// The breach for the operator (Russian), naming the field by its caption.
QString BreachText(const QString& table, const RuleBreach& breach);
