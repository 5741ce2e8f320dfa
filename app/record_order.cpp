/*
 * Builds a grid's display order. SortedPositions holds the table's lock, makes one key per
 * filtered position from 1 to CountRecordFilter, sorts the key/position pairs with a
 * case-insensitive collator and returns the positions in key order. ShowSortedPositions skips a
 * null table or one in edit mode and hands the order to its callback while still holding the lock.
 */
#include "record_order.h"

#include <QCollator>
#include <QString>
#include <algorithm>
#include <utility>

#include "app/table_access.h"
#include "tables/replica_table.h"

namespace {

// The table column whose text leads the key of a sort field, 0 for the identifier alone, -1 for none.
int KeyColumn(int sortField) {
    switch (sortField) {
        case 0:
            return 0;
        case 1:
            return 7;
        case 2:
            return 9;
        case 3:
            return 8;
        default:
            return -1;
    }
}

}  // namespace

std::vector<int32_t> SortedPositions(ReplicaTable& table, int sortField) {
    auto guard = table.Guard();
    const int keyColumn = KeyColumn(sortField);
    std::vector<std::pair<QString, int32_t>> keys;
    for (int32_t p = 1; p <= table.CountRecordFilter; ++p) {
        QString key;
        if (keyColumn >= 0) {
            // Example: identifier text 42 gives key 00042, while 123456 stays as it is, so keys
            // compare as text and not as numbers.
            key = TextAt(&table, 1, p).rightJustified(5, u'0');
            if (keyColumn > 0) {
                const QString text = TextAt(&table, keyColumn, p);
                // An empty column text becomes a single space, which the padded identifier then
                // follows.
                key.prepend(text.isEmpty() ? QStringLiteral(" ") : text);
            }
        }
        keys.emplace_back(std::move(key), p);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // stable_sort keeps the filtered order among equal keys, and with no key column every key is
    // equal.
    std::stable_sort(keys.begin(), keys.end(), [&collator](const auto& a, const auto& b) {
        return collator.compare(a.first, b.first) < 0;
    });
    std::vector<int32_t> positions;
    positions.reserve(keys.size());
    for (const auto& k : keys) {
        positions.push_back(k.second);
    }
    return positions;
}

void ShowSortedPositions(ReplicaTable* table, int sortField,
                         const std::function<void(std::vector<int32_t>)>& show) {
    if (table == nullptr) {
        return;
    }
    auto guard = table->Guard();
    if (table->inEditMode) {
        return;
    }
    show(SortedPositions(*table, sortField));
}
