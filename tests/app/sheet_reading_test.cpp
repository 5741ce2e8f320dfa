// An import file read on a thread of its own: the window goes on taking its events meanwhile, and
// "Остановить" in the progress dialog ends the reading.
#include "app/sheet_reading.h"

#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include "app_fixture.h"

namespace {

class SheetReadingTest : public testing::Test {
  protected:
    void SetUp() override {
        app_test::Application();
        // Some 20 MB of long lines: long enough to read that the window's events come first.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Наименование;Номер\r\n");
        const QByteArray line = QByteArray(2000, 'x') + ";1\r\n";
        for (int i = 0; i < 10'000; ++i) {
            file.write(line);
        }
    }

    app_test::WorkFolder folder;
    const QString path = QStringLiteral("big.csv");
};

TEST_F(SheetReadingTest, TheWindowTakesItsEventsWhileTheFileIsRead) {
    QString shown;
    QTimer::singleShot(0, [&] {
        if (auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
            shown = progress->labelText();
        }
    });
    const SheetRead read = ReadSheetFileBehindProgress(path, nullptr);
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.sheet.lines.size(), 10'000u);
    EXPECT_EQ(shown, "Чтение файла big.csv…");
}

TEST_F(SheetReadingTest, StopEndsTheReading) {
    QTimer::singleShot(0, [] {
        if (auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
            progress->findChild<QPushButton*>()->click();
        }
    });
    const SheetRead read = ReadSheetFileBehindProgress(path, nullptr);
    EXPECT_EQ(read.error, SheetReadStopped());
    EXPECT_TRUE(read.sheet.lines.empty());
}

}  // namespace
