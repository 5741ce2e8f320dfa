/*
 * Maps the column names of three configured tables to the captions operators see, through one
 * static table built on first use. ColumnOfHeader does the reverse for an import header, matching
 * the table's own columns by name or by caption. Columns with no storage, or on the
 * ServerKeptColumn list, are never matched. TitleColumn and RecordNoun give the per-table wording
 * for messages, with a fallback for any other table.
 */
#include "column_captions.h"

#include <map>
#include <utility>

#include "tables/replica_table.h"

namespace {

using Captions = std::map<QString, QString>;

const std::map<QString, Captions>& AllCaptions() {
    // A function-local static is initialized once, on first call; C++ makes that initialization
    // thread-safe.
    static const std::map<QString, Captions> captions = {
        {QStringLiteral("gps"),
         {{"sim", "Номер SIM"},
          {"number", "Номер"},
          {"name", "Наименование"},
          {"pass", "Пароль"},
          {"owner", "Владелец"},
          {"otv", "Ответственный"},
          {"otv_tel", "Телефон ответственного"},
          {"model", "Модель"},
          {"vin", "VIN"},
          {"color", "Цвет"},
          {"prim", "Примечание"},
          {"imei", "IMEI"},
          {"gosnum", "Гос. номер"},
          {"type", "Тип"},
          {"mapcolor", "Цвет на карте"},
          {"imeiv", "IMEI Велта"},
          {"coord", "Брать координаты"}}},
        {QStringLiteral("gpeople"),
         {{"fio", "ФИО"},
          {"address", "Адрес"},
          {"tel", "Телефон"},
          {"number", "Номер объекта"},
          {"foto", "Фотография"}}},
        {QStringLiteral("groupgps"), {{"name", "Наименование"}}}};
    return captions;
}

}  // namespace

QString ColumnCaption(const QString& table, const QString& column) {
    const auto t = AllCaptions().find(table);
    if (t != AllCaptions().end()) {
        const auto c = t->second.find(column);
        if (c != t->second.end()) {
            return c->second;
        }
    }
    // An unknown table or column gives the column's name unchanged, so for a column without a
    // caption, matching by caption is the same as matching by name.
    return column;
}

bool ServerKeptColumn(const QString& column) {
    for (const char* name : {"n_abs", "p_d", "dt_c", "dt_m", "n_user", "ver"}) {
        if (column == QLatin1StringView(name)) {
            return true;
        }
    }
    return false;
}

QString ColumnOfHeader(const ReplicaTable& table, const QString& header) {
    const QString h = header.trimmed();
    if (h.isEmpty()) {
        return {};
    }
    // Columns are scanned in Fields order and the first match wins. A header that equals one
    // column's name and another's caption therefore maps to the earlier column. For example, "
    // гос. номер " is trimmed, compared ignoring case, and gives gosnum in gps.
    for (const auto& column : table.Fields) {
        if (column->name.isEmpty() || !FieldHasStorage(column->TypeField) || ServerKeptColumn(column->name)) {
            continue;
        }
        if (h.compare(column->name, Qt::CaseInsensitive) == 0 ||
            h.compare(ColumnCaption(table.NameTableS, column->name), Qt::CaseInsensitive) == 0) {
            return column->name;
        }
    }
    return {};
}

QString TitleColumn(const QString& table) {
    // The column named here holds what identifies a record to an operator; any other table gives
    // an empty name.
    if (table == QLatin1StringView("gps") || table == QLatin1StringView("groupgps")) {
        return QStringLiteral("name");
    }
    return table == QLatin1StringView("gpeople") ? QStringLiteral("fio") : QString();
}

QString RecordNoun(const QString& table) {
    if (table == QLatin1StringView("gps")) {
        return QStringLiteral("ТС");
    }
    if (table == QLatin1StringView("gpeople")) {
        return QStringLiteral("МТК");
    }
    // Any table other than the three gives the generic noun "запись".
    return table == QLatin1StringView("groupgps") ? QStringLiteral("группа") : QStringLiteral("запись");
}
