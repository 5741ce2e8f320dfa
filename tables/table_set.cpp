/*
 * Keeps the replica tables in a vector of owned pointers that only grows, so an index and a table
 * pointer stay usable once handed out. Look-up is by index or by exact name, with null or -1 when
 * nothing fits. AddTable finds or appends a table by name and then, under that table's own lock,
 * resets its load state, records its cache and archive settings, creates their folders, and builds
 * the field-list and filter objects that describe what to request from the server.
 */
#include "tables/table_set.h"

#include <QDir>

// A negative index, including the -1 IndexOf returns for a missing name, gives null, which is how
// Find reports "not found".
ReplicaTable* TableSet::At(int32_t index) const {
    return index >= 0 && index < Count() ? FTables[size_t(index)].get() : nullptr;
}

// Linear scan that returns the first exact, case-sensitive match.
int32_t TableSet::IndexOf(const QString& name) const {
    for (int32_t i = 0; i < Count(); ++i) {
        if (FTables[size_t(i)]->NameTableS == name) {
            return i;
        }
    }
    return -1;
}

ReplicaTable* TableSet::Find(const QString& name) const {
    return At(IndexOf(name));
}

int32_t TableSet::Append() {
    auto table = std::make_unique<ReplicaTable>();
    // Count() is read before the push, so the name carries the new index: the third table appended
    // is "base2" at index 2.
    table->ComponentName = QStringLiteral("base") + QString::number(Count());
    FTables.push_back(std::move(table));
    return Count() - 1;
}

namespace {

// {"n_abs":"1","p_d":"1",<the listed names>}: the identifier and the flags are always requested.
QString LoadFieldsOf(const QString& fields) {
    // An empty string is returned here, which the header documents as asking for all columns.
    if (fields.isEmpty() || fields == QLatin1String("*")) {
        return {};
    }
    QString pairs;
    // Names are not trimmed. Example: "name,speed" gives
    // {"n_abs":"1","p_d":"1","name":"1","speed":"1"}.
    for (const QString& name : fields.split(u',')) {
        if (!pairs.isEmpty()) {
            pairs += u',';
        }
        pairs += u'"' + name + QStringLiteral("\":\"1\"");
    }
    if (!pairs.contains(QLatin1String("\"p_d\":"))) {
        // Prepended before n_abs, so n_abs always ends up first.
        pairs.prepend(QStringLiteral("\"p_d\":\"1\","));
    }
    if (!pairs.contains(QLatin1String("\"n_abs\":"))) {
        pairs.prepend(QStringLiteral("\"n_abs\":\"1\","));
    }
    return u'{' + pairs + u'}';
}

}  // namespace

int32_t AddTable(TableSet& set, const QString& Name, const QString& Fields, const QString& Filter, bool Cache,
                 bool Arh) {
    // Reusing the existing index means calling AddTable again with the same name reconfigures that
    // table instead of adding a duplicate.
    int32_t index = set.IndexOf(Name);
    if (index < 0) {
        index = set.Append();
    }
    ReplicaTable& t = *set.At(index);
    const auto guard = t.Guard();
    t.NameTableS = Name;
    t.FlagLoadData = false;
    t.LoadFileName.clear();
    t.Cache = Cache;
    t.Arh = Arh;
    if (Cache) {
        // The path is relative to the process's working directory.
        QDir().mkpath(QStringLiteral("temp/") + Name);
    }
    if (Arh) {
        QDir().mkpath(QStringLiteral("arh/") + Name);
    }
    t.LoadFields = LoadFieldsOf(Fields);
    // An empty Filter gives "{}".
    t.LoadFilter = u'{' + Filter + u'}';
    t.SendLoadData = false;
    return index;
}
