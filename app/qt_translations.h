// Qt's own texts (the buttons of message boxes, the file and colour dialogs, context menus of edit
// fields) in the language of the tool's texts. They come from the distribution's translations of Qt
// (on Debian the package qt6-translations-l10n), in the folder QLibraryInfo names for them.
//
// The tool's texts are written in Russian and exist in no other language yet, so Qt's Russian texts
// go with them whatever the system locale says: a Russian window whose questions are answered with
// "Yes" and "No" speaks two languages. Once the tool's texts follow a chosen language, Qt's follow
// the same choice through InstallQtTranslations.
//
// Call on the UI thread after the application object exists and before the first window is built.
// The translator belongs to the application object.
#pragma once

#include <QLocale>

// The language the tool's texts are written in.
QLocale ToolTextsLanguage();

// Installs Qt's translations for `language`. False, leaving Qt's English texts, when the
// distribution's translations for it are not installed.
bool InstallQtTranslations(const QLocale& language);
