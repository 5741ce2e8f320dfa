/*
 * Shows the frameless login window and drives the login from a polling loop. The window's Ok and
 * Cancel only set push to 1 or 2; ConnectAndLoad reads and resets it while it polls events about
 * every millisecond, sends the name and password, reports a missing link after five seconds, shows
 * a splash once the password is accepted, and stops when the database is loaded or the operator
 * cancels. A refusal for length or a denied password puts the window back into a state where Ok
 * can be pressed again. A half-second timer keeps the keyboard layout label current, and a click
 * on it switches between English and Russian.
 */
#include "login_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QThread>

#include "app/keyboard_layout.h"
#include "app/splash.h"
#include "app/tahoma.h"
#include "app/user_default.h"
#include "infra/ticks.h"
#include "session/session_client.h"
#include "session/session_door.h"
#include "session/session_status.h"

namespace {

// Milliseconds after the last login request before a missing link is reported.
constexpr int kNoLinkAfterMs = 5000;

// "Нет связи", naming the address a server answered from when it was not the one configured: its
// answers are refused, so the operator has to correct the address.
QString NoLinkText(const SessionClient& client) {
    // An ip of 0 means no answer was refused, and the plain text is used; otherwise the refused
    // address and port are appended.
    const UdpAddress refused = client.Refused();
    return refused.ip == 0
               ? kStatusNoLink
               : kStatusNoLink +
                     QStringLiteral(" (ответ с %1:%2)").arg(FormatIPv4(refused.ip)).arg(refused.port);
}

QLabel* PlaceLabel(QWidget* parent, const QString& text, int left, int top, int pixels) {
    auto* label = new QLabel(text, parent);
    label->setFont(Tahoma(pixels));
    label->move(left, top);
    label->adjustSize();
    return label;
}

QLineEdit* PlaceEdit(QWidget* parent, int left, int top) {
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setGeometry(left, top, 121, 19);
    return edit;
}

}  // namespace

LoginWindow::LoginWindow(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("paszasu"));
    setWindowTitle(QStringLiteral("Введите пароль"));
    setFixedSize(234, 134);
    setFont(Tahoma(11));
    setAutoFillBackground(true);
    QPalette frame = palette();
    frame.setColor(QPalette::Window, QColor(0x00, 0x80, 0x80));
    setPalette(frame);

    auto* panel = new QWidget(this);
    panel->setGeometry(7, 7, 220, 120);
    panel->setAutoFillBackground(true);
    QPalette inner = panel->palette();
    inner.setColor(QPalette::Window, QColor(0xC7, 0xD8, 0xED));
    panel->setPalette(inner);

    promptLabel = new QLabel(QStringLiteral("Введите"), panel);
    promptLabel->setFont(Tahoma(16));
    promptLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    promptLabel->setGeometry(0, 0, panel->width(), 19);
    userNameLabel = PlaceLabel(panel, QStringLiteral("Имя"), 16, 25, 16);
    userNameEdit = PlaceEdit(panel, 87, 27);
    passwordLabel = PlaceLabel(panel, QStringLiteral("Пароль"), 16, 50, 16);
    passwordEdit = PlaceEdit(panel, 87, 52);
    passwordEdit->setEchoMode(QLineEdit::Password);
    // Placed at x 207 in the panel, beside the two edits.
    layoutIndicator = PlaceLabel(panel, QStringLiteral("EN"), 214 - 7, 42, 11);
    layoutIndicator->setFixedWidth(16);
    layoutIndicator->setCursor(Qt::PointingHandCursor);
    // Mouse presses on the label are caught by eventFilter, since a QLabel has no click signal.
    layoutIndicator->installEventFilter(this);
    statusLabel = new QLabel(panel);
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->setGeometry(-2, 84, 230, 13);
    okButton = new QPushButton(QStringLiteral("Ok"), panel);
    okButton->setGeometry(38, 103 - 7, 75, 25);
    cancelButton = new QPushButton(QStringLiteral("Отмена"), panel);
    cancelButton->setGeometry(119, 103 - 7, 75, 25);
    // No button is default, so Enter in the edits is handled only by their returnPressed handlers.
    for (QPushButton* b : {okButton, cancelButton}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    setTabOrder(userNameEdit, passwordEdit);
    setTabOrder(passwordEdit, okButton);
    setTabOrder(okButton, cancelButton);
    connect(okButton, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { CancelClick(); });
    // Enter in either field does what Ok does.
    for (QLineEdit* edit : {userNameEdit, passwordEdit}) {
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            // The button is disabled and repainted at once, so it looks off before the loop takes
            // the request.
            okButton->setEnabled(false);
            okButton->repaint();
            OkClick();
        });
    }
    layoutTimer = new QTimer(this);
    // Twice a second the shown layout is compared with the active one and updated on a change.
    layoutTimer->setInterval(500);
    connect(layoutTimer, &QTimer::timeout, this, [this] { ShowLayout(); });
    layoutTimer->start();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void LoginWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    layoutIndicator->setText(KeyboardLayoutIndicator());
}

void LoginWindow::closeEvent(QCloseEvent* event) {
    // The window stays until the login loop ends, which the cancel makes it do at once.
    event->ignore();
    CancelClick();
}

void LoginWindow::keyPressEvent(QKeyEvent* event) {
    // Escape does not close the window: only "Отмена" ends the login.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool LoginWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == layoutIndicator && event->type() == QEvent::MouseButtonPress) {
        LayoutIndicatorClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void LoginWindow::ShowLayout() {
    const QString indicator = KeyboardLayoutIndicator();
    if (layoutIndicator->text() != indicator) {
        layoutIndicator->setText(indicator);
    }
}

void LoginWindow::LayoutIndicatorClick() {
    const QString indicator = KeyboardLayoutIndicator();
    // Switches EN to Russian and RU to English; any other indicator is left alone, and the label
    // then shows whatever layout is active.
    if (indicator == u"EN") {
        ActivateKeyboardLayout(kLayoutRussian);
    } else if (indicator == u"RU") {
        ActivateKeyboardLayout(kLayoutEnglish);
    }
    layoutIndicator->setText(KeyboardLayoutIndicator());
}

void LoginWindow::OkClick() {
    okButton->setEnabled(false);
    statusLabel->setText(QStringLiteral("Соединение"));
    // ConnectAndLoad reads push on its next pass; the repaint shows "Соединение" before that.
    push = 1;
    repaint();
}

void LoginWindow::CancelClick() {
    push = 2;
}

// Returns true only when the database is loaded; cancel returns false. tables may be null, in
// which case the splash shows no load status.
bool ConnectAndLoad(SessionClient& client, const QString& dir, const TableSet* tables) {
    bool result = false;
    LoginWindow login;
    TSplash splash;
    // The last saved user name is filled in, and focus goes to the password when a name is there.
    login.userNameEdit->setText(ReadUserDefault(dir));
    login.show();
    login.activateWindow();
    if (!login.userNameEdit->text().isEmpty()) {
        login.passwordEdit->setFocus();
    } else {
        login.userNameEdit->setFocus();
    }
    bool running = true;
    QDateTime start = CurrentDateTime();
    bool splashShown = false;
    while (running) {
        // The loop polls events and sleeps 1 ms on each pass, so every check below runs about a
        // thousand times a second.
        QCoreApplication::processEvents();
        QThread::msleep(1);
        if (login.push == 1) {
            login.push = 0;
            // Each request restarts the five-second count and saves the typed name as the default.
            RequestLogin(client, login.userNameEdit->text(), login.passwordEdit->text());
            start = CurrentDateTime();
            login.statusLabel->setText(kStatusConnecting);
            WriteUserDefault(dir, login.userNameEdit->text());
        }
        if (login.push == 2) {
            running = false;
        }
        // The no-link text replaces only "connecting" or an earlier no-link text, so denial and
        // length messages stay; it is set only when it changes.
        if (!client.Connected && start.msecsTo(CurrentDateTime()) > kNoLinkAfterMs &&
            (login.statusLabel->text() == kStatusConnecting ||
             login.statusLabel->text().startsWith(kStatusNoLink))) {
            if (const QString text = NoLinkText(client); login.statusLabel->text() != text) {
                login.statusLabel->setText(text);
            }
        }
        // The splash is shown once; after that only its label and load status are updated.
        if (client.Connected && client.passwordAccepted && !splashShown) {
            splash.show();
            splashShown = true;
        }
        if (client.Connected && client.passwordAccepted && splashShown) {
            const QString text = kLoadingPrefix + client.LoadBaseName.Get();
            // The label is repainted and events processed only when the loaded base name has
            // changed.
            if (splash.Label()->text() != text) {
                splash.Label()->setText(text);
                splash.Label()->repaint();
                QCoreApplication::processEvents();
            }
            if (tables != nullptr) {
                splash.ShowLoad(StatusOf(client, *tables));
            }
        }
        // running is tested so that a cancel in the same pass is not turned into success.
        if (running && client.Connected && client.DatabaseLoad) {
            running = false;
            login.hide();
            result = true;
        }
        if (client.RegTooLong) {
            // Nothing was sent: the operator shortens the name or the password and tries again.
            client.RegTooLong = false;
            login.statusLabel->setText(kStatusTooLong);
            login.okButton->setEnabled(true);
            login.push = 0;
        }
        // The denial is handled once per flag: the password is cleared, Ok enabled, and the
        // client's connect flags reset so that the next Ok starts a new login.
        if (client.accessDenied && login.statusLabel->text() != kStatusDenied) {
            login.statusLabel->setText(kStatusDenied);
            login.passwordEdit->clear();
            login.okButton->setEnabled(true);
            login.push = 0;
            client.accessDenied = false;
            client.Connect = false;
            client.Connected = false;
        }
    }
    return result;
}
