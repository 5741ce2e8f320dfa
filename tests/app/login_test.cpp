// The login-and-load loop with its real windows, a session client whose loop is not running (the test
// plays its side through the shared flags) and a hand-moved clock.
#include <QFile>
#include <QTimer>
#include <functional>
#include <vector>

#include "app/login_window.h"
#include "app/splash.h"
#include "app/user_default.h"
#include "app_fixture.h"
#include "infra/ticks.h"
#include "session/application_id.h"
#include "session/session_client.h"

namespace {

// Yields an empty array when the file cannot be opened, so a missing file compares like an empty
// one.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Finds a visible top-level widget by object name; the result is null if none is visible or if it
// is not of type T.
template <typename T>
T* TopLevel(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(name) && w->isVisible()) {
            return dynamic_cast<T*>(w);
        }
    }
    return nullptr;
}

class LoginTest : public testing::Test {
  protected:
    void SetUp() override {
        app_test::Application();
        SetDateTimeSource([this] { return now; });
    }
    void TearDown() override { SetDateTimeSource({}); }

    // Runs the loop while steps act on the windows, one step per timer tick; a step returning false
    // is tried again on the next tick. Every step must have run by the time the loop ends.
    bool Run(std::vector<std::function<bool(LoginWindow&)>> steps) {
        // The index of the step still to run; a step is tried again on each tick until it returns
        // true.
        size_t next = 0;
        QTimer script;
        script.setInterval(2);
        QObject::connect(&script, &QTimer::timeout, [&] {
            // Steps act only while the login window is visible.
            LoginWindow* login = TopLevel<LoginWindow>("paszasu");
            if (login != nullptr && next < steps.size() && steps[next](*login)) {
                ++next;
            }
        });
        script.start();
        // The timer's ticks are delivered while ConnectAndLoad runs, and that is where the steps
        // act; its result is passed on.
        const bool result = ConnectAndLoad(client, dir);
        // Every step must have succeeded before ConnectAndLoad returned.
        EXPECT_EQ(next, steps.size());
        return result;
    }

    app_test::WorkFolder work;
    QString dir = QDir::currentPath() + u'/';
    // The clock the window reads; only the steps move it.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0));
    SessionClient client{kApplicationId, QStringLiteral("127.0.0.1"), 9};
};

TEST_F(LoginTest, LoginReportsNoLinkAndRefusalThenLoadsBehindTheSplash) {
    // Checks first that the work folder accepts a new setup.ini.
    ASSERT_TRUE(QFile("setup.ini").open(QIODevice::WriteOnly));
    {
        QFile ini("setup.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // CRLF line endings and a trailing comment line, which the later write must keep.
        ini.write("[ServerHost]\r\nAddress=127.0.0.1\r\n[Main]\r\nUserDefault=ivanov\r\n; kept\r\n");
    }
    const bool loaded = Run({
        [](LoginWindow& login) {
            // The user name comes from UserDefault, and because it is known, the focus goes to the
            // password.
            EXPECT_EQ(login.userNameEdit->text(), "ivanov");
            EXPECT_EQ(login.focusWidget(), login.passwordEdit);
            EXPECT_EQ(TopLevel<TSplash>("splash"), nullptr);
            login.passwordEdit->setText("secret");
            // A picture of the window for a person to look at, when asked for.
            if (const QString pictures = qEnvironmentVariable("MOBCFG_APP_SCREENSHOTS");
                !pictures.isEmpty()) {
                login.grab().save(pictures + QStringLiteral("/paszasu.png"));
            }
            // Emitting returnPressed submits the form as the Enter key would.
            emit login.passwordEdit->returnPressed();
            return true;
        },
        [this](LoginWindow& login) {
            // Submitting sets the client's Connect flag and passes it the typed credentials.
            EXPECT_TRUE(client.Connect);
            EXPECT_EQ(client.username.Get(), "ivanov");
            EXPECT_EQ(client.password.Get(), "secret");
            EXPECT_EQ(login.statusLabel->text(), "Соединение...");
            EXPECT_FALSE(login.okButton->isEnabled());
            // Moves the clock 5001 ms on; the next step waits until the window reports that there
            // is no link.
            now = now.addMSecs(5001);
            return true;
        },
        [this](LoginWindow& login) {
            // Returning false retries on the next tick until the status text changes.
            if (login.statusLabel->text() != "Нет связи") {
                return false;
            }
            // A server answering from another address: refused, and named.
            client.NoteRefused(UdpAddress{0x7F000002, 9010});
            return true;
        },
        [this](LoginWindow& login) {
            if (login.statusLabel->text() != "Нет связи (ответ с 127.0.0.2:9010)") {
                return false;
            }
            // The client's refusal flag: the next step checks that the window shows it, clears the
            // password, re-enables OK and resets both flags.
            client.accessDenied = true;
            return true;
        },
        [this](LoginWindow& login) {
            EXPECT_EQ(login.statusLabel->text(), "Доступ запрещен");
            EXPECT_EQ(login.passwordEdit->text(), "");
            EXPECT_TRUE(login.okButton->isEnabled());
            EXPECT_FALSE(client.Connect);
            EXPECT_FALSE(client.accessDenied);
            // A second try with another name; this name is the one written to setup.ini at the
            // end.
            login.userNameEdit->setText("Петров");
            login.passwordEdit->setText("2");
            login.okButton->click();
            return true;
        },
        [this](LoginWindow& login) {
            EXPECT_EQ(login.statusLabel->text(), "Соединение...");
            EXPECT_EQ(client.username.Get(), "Петров");
            // The test plays the server's side: connected and password accepted, which leads to
            // the splash.
            client.Connected = true;
            client.passwordAccepted = true;
            return true;
        },
        [this](LoginWindow&) {
            TSplash* splash = TopLevel<TSplash>("splash");
            // Table loading leaves the name empty, so the label shows the prefix alone.
            if (splash == nullptr || splash->Label()->text() != "Загрузка базы - ") {
                return false;
            }
            EXPECT_EQ(splash->Image()->pixmap().size(), QSize(550, 350));
            // Ends the database load, so ConnectAndLoad returns true.
            client.DatabaseLoad = true;
            return true;
        },
    });
    EXPECT_TRUE(loaded);
    // The last name entered is kept in the code page, the rest of the file as it was.
    EXPECT_EQ(ReadAll("setup.ini"),
              QByteArray("[ServerHost]\r\nAddress=127.0.0.1\r\n[Main]\r\nUserDefault=") +
                  QByteArray("\xcf\xe5\xf2\xf0\xee\xe2") + "\r\n; kept\r\n");
    // A successful load leaves no login window visible.
    EXPECT_EQ(TopLevel<LoginWindow>("paszasu"), nullptr);
}

TEST_F(LoginTest, CancelEndsTheLoginWithoutConnecting) {
    const bool loaded = Run({[](LoginWindow& login) {
        EXPECT_EQ(login.userNameEdit->text(), "");
        // With no saved name, the focus starts on the user name field.
        EXPECT_EQ(login.focusWidget(), login.userNameEdit);
        login.cancelButton->click();
        return true;
    }});
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(client.Connect);
    // Cancelling writes no setup.ini.
    EXPECT_FALSE(QFile::exists("setup.ini"));
}

// Ways the operator ends the login; each must end it without the main window.
struct CancelCase {
    const char* name;
    std::function<void(LoginWindow&, SessionClient&)> cancel;
};

// Gives googletest the case's name for its messages.
void PrintTo(const CancelCase& c, std::ostream* out) {
    *out << c.name;
}

class LoginCancelTest : public LoginTest, public testing::WithParamInterface<CancelCase> {};

TEST_P(LoginCancelTest, EndsTheLoginAtOnce) {
    // Should the loop not end, the test ends it after a while, as a person would with "Отмена".
    bool endedByTest = false;
    QTimer guard;
    guard.setSingleShot(true);
    // After 10 s, any login window still open is cancelled so the loop ends; endedByTest stays
    // false only when the case's own action ended it.
    QObject::connect(&guard, &QTimer::timeout, [&endedByTest] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* login = dynamic_cast<LoginWindow*>(w)) {
                endedByTest = true;
                login->CancelClick();
            }
        }
    });
    guard.start(10000);
    const bool loaded = Run({[this](LoginWindow& login) {
        GetParam().cancel(login, client);
        return true;
    }});
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(endedByTest);
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Ways, LoginCancelTest,
                         testing::Values(CancelCase{"ClosedByTheWindowManager",
                                                    [](LoginWindow& login, SessionClient&) {
                                                        login.close();
                                                    }},
                                         CancelCase{"CancelledAsTheLoadEnds",
                                                    [](LoginWindow& login, SessionClient& client) {
                                                        // The load completes at the same moment as the
                                                        // cancel; the cancel must still win and the result
                                                        // must be false.
                                                        client.Connected = true;
                                                        client.passwordAccepted = true;
                                                        client.DatabaseLoad = true;
                                                        login.cancelButton->click();
                                                    }}),
                         [](const testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

TEST(UserDefaultTest, AddsTheSectionOrTheKeyWhereMissing) {
    app_test::WorkFolder work;
    const QString dir = QDir::currentPath() + u'/';
    // Without a setup.ini the saved name is empty.
    EXPECT_EQ(ReadUserDefault(dir), "");
    ASSERT_TRUE(WriteUserDefault(dir, "admin"));
    // A new file gets a [Main] section with CRLF line endings.
    EXPECT_EQ(ReadAll("setup.ini"), "[Main]\r\nUserDefault=admin\r\n");
    {
        QFile ini("setup.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The section here is written "main" in lower case, with LF endings and another section
        // after it.
        ini.write("[main]\nother=1\n\n[ServerHost]\nPort=9011\n");
    }
    ASSERT_TRUE(WriteUserDefault(dir, "b"));
    // The key goes at the end of the matching section, before its blank line, and keeps that
    // file's LF endings, so the section name is matched without regard to case.
    EXPECT_EQ(ReadAll("setup.ini"), "[main]\nother=1\nUserDefault=b\n\n[ServerHost]\nPort=9011\n");
    EXPECT_EQ(ReadUserDefault(dir), "b");
}

}  // namespace
