// The check of an import of mobile terminals, every one stationary and naming an object, against a
// table of guarded objects: the time of CheckLines, best of three runs.
// Usage: bench_exchange_import_check [lines] [objects]   (16,000 and 50,000 by default)
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "exchange/import_check.h"
#include "tests/tables/configured_tables.h"

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 16'000;
    const int count = argc > 2 ? std::atoi(argv[2]) : 50'000;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    ReplicaTable terminals;
    ReplicaTable objects;
    terminals.NameTableS = QStringLiteral("gpeople");
    objects.NameTableS = QStringLiteral("object");
    std::vector<configured_tables::Record> records;
    for (int i = 1; i <= count; ++i) {
        records.push_back({{"n_abs", i}, {"number", 1000 + i}, {"name", QStringLiteral("Объект %1").arg(i)}});
    }
    configured_tables::Fill(&objects, records);
    configured_tables::Fill(&terminals, {});
    Sheet sheet;
    sheet.header = {"ФИО", "Телефон", "rez", "Номер объекта"};
    for (int i = 0; i < lines; ++i) {
        // Numbers spread over the whole table; every seventh names no object.
        const int number = i % 7 == 0 ? 999 : 1000 + 1 + int((int64_t(i) * 7919) % count);
        sheet.lines.push_back(
            {i + 2,
             {QStringLiteral("Иванов %1").arg(i), QStringLiteral("8900%1").arg(i, 7, 10, QChar(u'0')), "1",
              QString::number(number)}});
    }
    const ImportProfile profile = *ImportProfileOf(terminals.NameTableS);
    const QStringList mapping = MapColumns(terminals, sheet.header);
    double best = 1e9;
    size_t valid = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<ImportLine> checked = CheckLines(terminals, &objects, profile, sheet, mapping);
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        valid = size_t(
            std::count_if(checked.begin(), checked.end(), [](const ImportLine& l) { return l.Valid(); }));
    }
    std::printf("check of %d stationary terminals against %d objects: %.3f s (%zu valid)\n", lines, count,
                best, valid);
    return 0;
}
