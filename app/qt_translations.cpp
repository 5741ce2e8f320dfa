#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QLocale ToolTextsLanguage() {
    return QLocale(QLocale::Russian, QLocale::Russia);
}

bool InstallQtTranslations(const QLocale& language) {
    // qtbase holds every text of the Qt modules the tool uses (Core, Gui, Widgets).
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(language, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}
