/*
 * Starts the tool. The command line is read before any Qt application object exists, so help and
 * version print and exit without one. Then the application gets Qt's Russian texts, its desktop
 * name and icon, the optional user folder, and the main window, which is shown only after a
 * completed login.
 */
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/qt_translations.h"
#include "app/working_folder.h"

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    const AppCommandLine line = ParseAppCommandLine(args);
    if (line.help) {
        std::fputs(AppUsageText().toUtf8().constData(), stdout);
        return 0;
    }
    if (line.version) {
        std::printf("mobcfg %s\n", MOBCFG_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    if (!InstallQtTranslations(ToolTextsLanguage())) {
        std::fputs(
            "mobcfg: Qt's translations are not installed; standard buttons and dialogs stay in English\n",
            stderr);
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("mobcfg"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("mobcfg")));
    if (QString error; line.userFolder && !EnterUserFolder(error)) {
        QMessageBox::critical(nullptr, kMainCaption, QStringLiteral("Рабочая папка: ") + error);
        return 1;
    }
    MainWindow form;
    // A cancelled login ends the program with status 0, not as an error.
    if (!form.FormCreate()) {
        return 0;
    }
    form.show();
    return app.exec();
}
