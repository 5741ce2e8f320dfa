// The main window's terminals page: its grid, photos, flags and popup menu.
#include "main_window_fixture.h"

namespace {

using app_test::Cell;
using app_test::Column;
using app_test::kPeople;
using app_test::Record;
using app_test::WindowTest;

// A registered terminal shows "Зарегистрирован" and one never asked shows "Не запрашивал".
// Otherwise the column shows the request day in the locale's short format and the count. The
// expected day is 45000 days after the base QDate in the line, followed by " 3".
TEST_F(WindowTest, TerminalsGridShowsRegistrationAndSortsByTheClickedHeader) {
    form->ShowPage("Default");
    Load("object", {{{"n_abs", 1}, {"number", 1001}, {"name", "Склад"}}});
    Load("gpeople", kPeople);
    RecordGrid* grid = form->terminals->TerminalsGrid();
    const QString asked = QLocale().toString(QDate(1899, 12, 30).addDays(45000), QLocale::ShortFormat) + " 3";
    EXPECT_EQ(Column(grid, 4), QStringList({"Зарегистрирован", asked, "Не запрашивал"}));

    // A press with any button on a header sorts by its column.
    QHeaderView* header = grid->horizontalHeader();
    // The press lands 5 pixels inside section 1, the "ФИО" header. It uses the right button to
    // show that sorting does not depend on the left one.
    const QPoint onFio(header->sectionViewportPosition(1) + 5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, onFio, header->viewport()->mapToGlobal(onFio),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &press);  // "ФИО", case-insensitive
    // Case is ignored, so the lower-case "алексеев" comes first.
    EXPECT_EQ(Column(grid, 1), QStringList({"алексеев Иван", "Борисов Олег", "Петров Пётр"}));
    form->terminals->SortByColumn(2);  // "Телефон"
    EXPECT_EQ(Column(grid, 2), QStringList({"111", "222", "333"}));
    form->terminals->SortByColumn(3);  // "Адрес": an empty one first
    EXPECT_EQ(Column(grid, 3), QStringList({"", "Ленина 1", "Мира 2"}));
    EXPECT_EQ(grid->Model().SortField(), 3);
}

// Selecting row 2 asks the server once for its photo under a 40-character local name, ".jpg"
// included. When "getfileok" names that file, the picture is shown, the loading mark hidden, the
// file deleted and photoLocalName cleared.
TEST_F(WindowTest, TerminalPhotoIsFetchedOnceShownOnArrivalAndItsFileRemoved) {
    Load("gpeople", kPeople);
    TerminalsPage* page = form->terminals;
    page->TerminalsGrid()->SelectRow(2);
    const QStringList sent = TakeSoob();
    ASSERT_EQ(sent.size(), 1);
    const QString name = page->photoLocalName;
    EXPECT_TRUE(name.endsWith(".jpg"));
    EXPECT_EQ(name.size(), 40);
    // The server path photo\mobile\a.jpg has each backslash doubled by JSON escaping, then doubled
    // again by the C++ literal.
    EXPECT_EQ(sent[0],
              "{\"$c$\":\"getfile\",\"nameinserv\":\"photo\\\\mobile\\\\a.jpg\",\"name\":\"" + name + "\"}");
    EXPECT_FALSE(page->photoLoading->isHidden());
    // Reselecting the row while its photo is on the way sends no second request.
    page->SelectRow(2);
    EXPECT_TRUE(TakeSoob().isEmpty());

    QImage picture(20, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save("temp/" + name, "JPEG"));
    // A "getfileok" for another name ends nothing and leaves the file in place.
    Notice("{\"$c$\":\"getfileok\",\"name\":\"someone-else.jpg\"}");
    EXPECT_TRUE(QFile::exists("temp/" + name));
    Notice("{\"$c$\":\"getfileok\",\"name\":\"" + name + "\"}");
    EXPECT_TRUE(page->photoLoading->isHidden());
    EXPECT_EQ(page->photo->pixmap().size(), QSize(20, 30));
    EXPECT_FALSE(QFile::exists("temp/" + name));
    EXPECT_TRUE(page->photoLocalName.isEmpty());
}

// A shown photo is kept while the selected row's foto value stays the same. An 11-second poll, a
// reload with another phone number and a sort neither request it again nor clear it. A new foto
// value clears the picture and requests the new file.
TEST_F(WindowTest, AShownPhotoStaysThroughChangesOfTheTableWhileItsRowsFotoIsTheSame) {
    Load("gpeople", kPeople);
    TerminalsPage* page = form->terminals;
    page->TerminalsGrid()->SelectRow(2);
    ASSERT_EQ(TakeSoob().size(), 1);
    QImage picture(20, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save("temp/" + page->photoLocalName, "JPEG"));
    Notice("{\"$c$\":\"getfileok\",\"name\":\"" + page->photoLocalName + "\"}");
    ASSERT_EQ(page->photo->pixmap().size(), QSize(20, 30));

    now = now.addSecs(11);
    form->PollNotices();
    std::vector<Record> changed = kPeople;
    changed[0]["tel"] = "112";
    Load("gpeople", changed);
    page->SortByColumn(0);
    EXPECT_TRUE(TakeSoob().isEmpty());
    EXPECT_EQ(page->photo->pixmap().size(), QSize(20, 30));

    // A new foto is fetched.
    changed[1]["foto"] = "photo\\mobile\\c.jpg";
    Load("gpeople", changed);
    const QStringList sent = TakeSoob();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].contains("c.jpg"));
    EXPECT_TRUE(page->photo->pixmap().isNull());
}

TEST_F(WindowTest, APhotoThatDoesNotComeIsReportedAndAskedForAgainAtTheNextSelection) {
    Load("gpeople", kPeople);
    TerminalsPage* page = form->terminals;
    RecordGrid* grid = page->TerminalsGrid();
    grid->SelectRow(2);
    EXPECT_FALSE(page->photoLoading->isHidden());
    // A row without a photo shows an empty box, also while another row's photo is on its way.
    grid->SelectRow(1);
    EXPECT_TRUE(page->photoLoading->isHidden());
    EXPECT_EQ(page->photo->text(), "");
    grid->SelectRow(2);
    ASSERT_EQ(TakeSoob().size(), 2);

    // With no file after 11 seconds, the poll ends the wait with "Фото не получено". Reloading the
    // same records does not ask again; only selecting the row anew does.
    now = now.addSecs(11);
    form->PollNotices();
    EXPECT_TRUE(page->photoLoading->isHidden());
    EXPECT_EQ(page->photo->text(), "Фото не получено");
    Load("gpeople", kPeople);
    EXPECT_TRUE(TakeSoob().isEmpty());
    EXPECT_EQ(page->photo->text(), "Фото не получено");

    grid->SelectRow(1);
    grid->SelectRow(2);
    EXPECT_EQ(TakeSoob().size(), 1);
    EXPECT_FALSE(page->photoLoading->isHidden());
    EXPECT_EQ(page->photo->text(), "");
    // "sendfilenotfind" is matched by server name: another name leaves the mark showing, and
    // a.jpg's name ends the wait with "Фото нет на сервере".
    Notice("{\"$c$\":\"sendfilenotfind\",\"nameinserv\":\"photo\\\\mobile\\\\other.jpg\"}");
    EXPECT_FALSE(page->photoLoading->isHidden());
    Notice("{\"$c$\":\"sendfilenotfind\",\"nameinserv\":\"photo\\\\mobile\\\\a.jpg\"}");
    EXPECT_TRUE(page->photoLoading->isHidden());
    EXPECT_EQ(page->photo->text(), "Фото нет на сервере");
}

// Row 2's rez is 257. With "Патруль" on, rez goes out as (257 & 255) | 2 = 3, so bits above the
// low byte are dropped. A stationary terminal needs a known object: 0 clears the object name and
// 99 matches none. Each such save is refused with the same message and the page stays in edit
// mode, until 1001, naming "Склад", is sent.
TEST_F(WindowTest, TerminalFlagsKeepOnlyTheLowByteAndStationaryNeedsAnObject) {
    Load("object", {{{"n_abs", 1}, {"number", 1001}, {"name", "Склад"}}});
    Load("gpeople", kPeople);
    TerminalsPage* page = form->terminals;
    page->TerminalsGrid()->SelectRow(3);
    EXPECT_EQ(page->objectNameEdit->text(), "Склад");
    page->TerminalsGrid()->SelectRow(2);
    TakeSoob();
    page->SecondButton()->click();
    page->patrolCheck->setChecked(true);  // "Патруль" on rez 256 + 1
    page->FirstButton()->click();
    EXPECT_EQ(TakeSoob(), QStringList({"{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\","
                                       "\"nametable\":\"gpeople\",\"n_abs\":2,\"fields\":{\"rez\":3}}"}));

    // The earlier save is still awaiting its answer. "Отменить" ends that wait, and
    // "Редактировать" starts a fresh edit of row 2.
    page->SecondButton()->click();  // "Отменить"
    page->SecondButton()->click();  // "Редактировать"
    page->objectNumberEdit->setText("0");
    EXPECT_EQ(page->objectNameEdit->text(), "");
    page->FirstButton()->click();
    page->objectNumberEdit->setText("99");
    page->FirstButton()->click();
    EXPECT_EQ(informed, QStringList(2, "Не введен объект в стационарном режиме"));
    EXPECT_TRUE(TakeSoob().isEmpty());
    EXPECT_EQ(page->FirstButton()->text(), "Сохранить");
    page->objectNumberEdit->setText("1001");
    page->FirstButton()->click();
    EXPECT_EQ(TakeSoob().size(), 1);
}

// The selected row's rez is 1|4|16 = 21, but "Новый" clears every edit and box first, so none of
// its bits carry over. patrolCheck gives 2 and blockedCheck 4: both together send 6, blocked
// clicked twice leaves 2, and no click sends no rez at all.
TEST_F(WindowTest, ANewTerminalIsSavedWithTheFlagsItsBoxesShow) {
    // The row selected before "Новый" is stationary and blocked, with a bit above the three boxes.
    Load("object", {{{"n_abs", 1}, {"number", 1001}, {"name", "Склад"}}});
    Load("gpeople",
         {{{"n_abs", 4}, {"fio", "Занятый"}, {"tel", "444"}, {"number", "1001"}, {"rez", 1 | 4 | 16}}});
    TerminalsPage* page = form->terminals;
    struct Case {
        std::vector<QCheckBox*> clicks;
        QString rez;  // the command's "rez" field, empty when it has none
    };
    const std::vector<Case> cases = {
        {{page->patrolCheck, page->blockedCheck}, ",\"rez\":6"},
        {{page->blockedCheck, page->patrolCheck, page->blockedCheck}, ",\"rez\":2"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rez.toStdString());
        page->TerminalsGrid()->SelectRow(1);
        TakeSoob();
        page->FirstButton()->click();
        // Cleared before the addition began, so nothing of the selected terminal is written.
        for (QLineEdit* edit : {page->fullNameEdit, page->addressEdit, page->phoneEdit,
                                page->objectNumberEdit, page->objectNameEdit}) {
            EXPECT_EQ(edit->text(), "");
        }
        for (QCheckBox* box : {page->stationaryCheck, page->patrolCheck, page->blockedCheck}) {
            EXPECT_FALSE(box->isChecked());
        }
        page->fullNameEdit->setText("Новиков");
        for (QCheckBox* box : c.clicks) {
            box->click();
        }
        page->FirstButton()->click();
        EXPECT_EQ(TakeSoob(), QStringList({"{\"$c$\":\"database\",\"command\":\"netadddatadatabase\","
                                           "\"nametable\":\"gpeople\",\"fields\":{\"fio\":\"Новиков\"" +
                                           c.rez + "}}"}));
        // This cancels the wait for the answer so each case starts in browse mode.
        page->SecondButton()->click();
    }
}

// The menu enables only the reset that fits the selected terminal. A registered one can have its
// registration reset to status 0, and one never asked can have smssend reset to 0. Either action
// sends an edit at once, without entering edit mode.
TEST_F(WindowTest, PopupMenuResetsTheRequestCountOrTheRegistrationOfTheSelectedTerminal) {
    Load("gpeople", kPeople);
    TerminalsPage* page = form->terminals;
    page->TerminalsGrid()->SelectRow(1);  // registered
    // Called as when the menu opens, before the actions' enabled states are read.
    page->TerminalMenuShown();
    EXPECT_FALSE(page->resetRequestsAction->isEnabled());
    ASSERT_TRUE(page->resetRegistrationAction->isEnabled());
    page->resetRegistrationAction->trigger();
    EXPECT_EQ(TakeSoob(), QStringList({"{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\","
                                       "\"nametable\":\"gpeople\",\"n_abs\":1,\"fields\":{\"status\":0}}"}));
    page->TerminalsGrid()->SelectRow(3);  // never asked
    page->TerminalMenuShown();
    ASSERT_TRUE(page->resetRequestsAction->isEnabled());
    EXPECT_FALSE(page->resetRegistrationAction->isEnabled());
    page->resetRequestsAction->trigger();
    EXPECT_EQ(page->FirstButton()->text(), "Новый");
    EXPECT_EQ(TakeSoob(), QStringList({"{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\","
                                       "\"nametable\":\"gpeople\",\"n_abs\":3,\"fields\":{\"smssend\":0}}"}));
}

// A picked photo is shown at once but sent only on save. Cancelling restores the row's own 20×30
// photo and queues nothing. Saving queues a putfile under a new server name and an edit setting
// foto to that name.
TEST_F(WindowTest, APickedPhotoIsSentWithTheRecordAndUndoneByCancel) {
    Load("object", {{{"n_abs", 1}, {"number", 1001}, {"name", "Склад"}}});
    Load("gpeople", kPeople);
    TerminalsPage* page = form->terminals;
    // The row's own photo is shown.
    page->TerminalsGrid()->SelectRow(2);
    QImage shown(20, 30, QImage::Format_RGB32);
    shown.fill(Qt::red);
    ASSERT_TRUE(shown.save("temp/" + page->photoLocalName, "JPEG"));
    Notice("{\"$c$\":\"getfileok\",\"name\":\"" + page->photoLocalName + "\"}");
    TakeSoob();
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // LoadPhotoClick takes the file named by pickedPicture, an 8×8 JPEG written here.
    pickedPicture = QDir::current().filePath("holder.jpeg");
    ASSERT_TRUE(picture.save(pickedPicture, "JPEG"));
    QString file;

    page->SecondButton()->click();
    page->LoadPhotoClick();
    EXPECT_EQ(page->photo->pixmap().size(), QSize(8, 8));
    page->SecondButton()->click();  // "Отменить"
    EXPECT_EQ(page->photo->pixmap().size(), QSize(20, 30));
    EXPECT_FALSE(form->clientU->outgoingFiles.GetSoobD(file));
    EXPECT_TRUE(TakeSoob().isEmpty());

    page->SecondButton()->click();
    page->LoadPhotoClick();
    EXPECT_FALSE(form->clientU->outgoingFiles.GetSoobD(file));
    page->FirstButton()->click();
    ASSERT_TRUE(form->clientU->outgoingFiles.GetSoobD(file));
    // The putfile names the picked file by its path, with each "/" written as "\/".
    const QString escapedPath = QString(pickedPicture).replace("/", "\\/");
    EXPECT_TRUE(file.startsWith("{\"$c$\":\"putfile\",\"nameinserv\":\"photo\\\\mobile\\\\"));
    EXPECT_TRUE(file.endsWith(".jpeg\",\"name\":\"" + escapedPath + "\"}"));
    const QString nameInServ = GetJSONValue(file, "nameinserv");
    // The server name is "photo\mobile\" (13 characters), 36 more, then ".jpeg" (5), the picked
    // file's extension.
    EXPECT_EQ(nameInServ.size(), 13 + 36 + 5);
    EXPECT_EQ(TakeSoob(), QStringList({"{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\","
                                       "\"nametable\":\"gpeople\",\"n_abs\":2,\"fields\":{\"foto\":\"" +
                                       StrToJSONStr(nameInServ) + "\"}}"}));

    // The record's update and the answer leave the picked photo in place instead of fetching it back.
    std::vector<Record> stored = kPeople;
    stored[1]["foto"] = nameInServ;
    Load("gpeople", stored);
    Answer("gpeople", 2);
    EXPECT_EQ(page->FirstButton()->text(), "Новый");
    EXPECT_TRUE(TakeSoob().isEmpty());
    EXPECT_EQ(page->photo->pixmap().size(), QSize(8, 8));
}

}  // namespace
