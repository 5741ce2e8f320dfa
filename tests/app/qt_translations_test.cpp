// Qt's standard buttons and dialogs speak the language of the tool's texts, whatever the system
// locale, when the distribution's translations of Qt are installed.
#include "app/qt_translations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>

#include "tests/app/app_fixture.h"

namespace {

QString Plain(QString text) {
    return text.remove(u'&');
}

bool RussianInstalled() {
    return QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                         QStringLiteral("/qtbase_ru.qm"));
}

TEST(QtTranslationsTest, StandardButtonsAndDialogsSpeakTheToolsLanguageUnderAnEnglishLocale) {
    app_test::Application();
    if (!RussianInstalled()) {
        GTEST_SKIP() << "qtbase_ru.qm is not installed (package qt6-translations-l10n)";
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(InstallQtTranslations(ToolTextsLanguage()));

    // The buttons of the tool's questions and notices (app/dialogs.cpp).
    QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"), QStringLiteral("Удалить?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    const std::pair<QMessageBox::StandardButton, QString> buttons[] = {
        {QMessageBox::Yes, QStringLiteral("Да")},
        {QMessageBox::No, QStringLiteral("Нет")},
        {QMessageBox::Ok, QStringLiteral("OK")},
        {QMessageBox::Cancel, QStringLiteral("Отмена")},
    };
    for (const auto& [button, text] : buttons) {
        EXPECT_EQ(Plain(box.button(button)->text()), text);
    }
    // The export and import file dialogs.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    EXPECT_EQ(Plain(dialog.labelText(QFileDialog::Accept)), QStringLiteral("Сохранить"));
    EXPECT_EQ(Plain(dialog.labelText(QFileDialog::Reject)), QStringLiteral("Отмена"));
}

// The tool still starts without them; the buttons keep the texts they had.
TEST(QtTranslationsTest, ALanguageWithoutTranslationsChangesNothing) {
    app_test::Application();
    const QString before =
        QMessageBox(QMessageBox::Question, {}, {}, QMessageBox::Yes).button(QMessageBox::Yes)->text();
    EXPECT_FALSE(InstallQtTranslations(QLocale(QLocale::Zulu)));
    EXPECT_EQ(QMessageBox(QMessageBox::Question, {}, {}, QMessageBox::Yes).button(QMessageBox::Yes)->text(),
              before);
}

}  // namespace
