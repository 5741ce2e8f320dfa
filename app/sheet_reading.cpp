/*
 * Runs ReadSheetFile on its own thread while a nested event loop keeps the window live behind a
 * modal progress dialog. A timer copies the reader's atomic progress into the dialog. Cancelling
 * sets the stop flag, which the read callback returns.
 */
#include "sheet_reading.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>

#include "exchange/sheet_file.h"

namespace {

constexpr int kSteps = 1000;
constexpr auto kRefresh = std::chrono::milliseconds(100);

}  // namespace

SheetRead ReadSheetFileBehindProgress(const QString& path, QWidget* parent) {
    std::atomic<qint64> done = 0;
    std::atomic<qint64> total = 0;
    std::atomic<bool> stop = false;

    QProgressDialog progress(QStringLiteral("Чтение файла %1…").arg(QFileInfo(path).fileName()),
                             QStringLiteral("Остановить"), 0, kSteps, parent);
    progress.setObjectName(QStringLiteral("reading"));
    progress.setWindowTitle(QStringLiteral("Импорт"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, [&] {
        stop = true;
        progress.setLabelText(QStringLiteral("Остановка чтения…"));
    });
    QTimer refresh;
    refresh.setInterval(kRefresh);
    QObject::connect(&refresh, &QTimer::timeout, &progress, [&] {
        if (const qint64 all = total; all > 0 && !stop) {
            // Example: 300 done of 1200 gives 250. The clamp stops at 999, so the bar never shows
            // complete while the read goes on.
            progress.setValue(int(std::clamp<qint64>(done.load() * kSteps / all, 0, kSteps - 1)));
        }
    });
    progress.setValue(0);
    progress.show();
    refresh.start();

    QEventLoop loop;
    SheetRead read;
    std::thread reader([&] {
        read = ReadSheetFile(path, [&](qint64 now, qint64 of) {
            done = now;
            total = of;
            return !stop;
        });
        // The quit is queued onto the loop, so it takes effect even if the read ends before exec
        // starts.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    reader.join();
    return read;
}
