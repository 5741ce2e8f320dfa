// The main window: its pages, the vehicles page's grid and editing, and the notices it is told.
#include "main_window_fixture.h"

namespace {

using app_test::Cell;
using app_test::Column;
using app_test::kPeople;
using app_test::kVehicles;
using app_test::Record;
using app_test::WindowTest;

TEST_F(WindowTest, StartsOnTheVehiclesPageWithTheCaptionAndTheSixTables) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("КПО Велта 8 - Настройка мониторинга мобильных объектов"));
    EXPECT_EQ(form->ActivePage(), QStringLiteral("gps"));
    EXPECT_TRUE(form->vehiclesPageButton->isChecked());
    ASSERT_EQ(form->Base.Count(), 6);
    const QStringList names = {"object", "gps", "gpeople", "groupgps", "gpsug", "gpsshab"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(form->Base[i]->NameTableS, names[i]);
    }
    EXPECT_EQ(form->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(form->port, 9010);
}

TEST_F(WindowTest, VehiclesGridShowsVisibleRecordsInIdentifierTextOrder) {
    Load("gps", kVehicles);
    RecordGrid* grid = form->vehicles->VehiclesGrid();
    const QStringList headers = {"№", "Номер", "Наименование", "Гос. номер", "Владелец"};
    for (int c = 0; c < headers.size(); ++c) {
        EXPECT_EQ(grid->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headers[c]);
    }
    // The deleted record is not shown; 100000 sorts before 99999 as text.
    EXPECT_EQ(Column(grid, 2), QStringList({"Нива 5", "УАЗ 8", "Газель 7"}));
    // The "№" column numbers the shown rows 1 to 3; it does not hold the record ids.
    EXPECT_EQ(Column(grid, 0), QStringList({"1", "2", "3"}));
    // Row 3 is "Газель 7": number 7, plate А001АА96, owner ООО Охрана.
    EXPECT_EQ(Cell(grid, 3, 1), "7");
    EXPECT_EQ(Cell(grid, 3, 3), "А001АА96");
    EXPECT_EQ(Cell(grid, 3, 4), "ООО Охрана");
    // The groups page lists the same vehicles in the same order.
    EXPECT_EQ(Column(form->groups->GroupVehiclesGrid(), 2), Column(grid, 2));
}

// RefreshDataBase runs on a separate thread, and the empty Idx after join shows the grids were not
// rebuilt there. Only once the window's thread processes its events do the vehicles grid and the
// groups page's vehicle grid hold the three shown records.
TEST_F(WindowTest, ATableReportedOnTheClientThreadIsRebuiltOnTheWindowsThread) {
    app_test::Fill(Table("gps"), kVehicles);
    std::thread clientThread([this] { form->RefreshDataBase(form->clientU.get(), "gps"); });
    clientThread.join();
    EXPECT_TRUE(form->vehicles->VehiclesGrid()->Idx().empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(form->vehicles->VehiclesGrid()->Idx().size(), 3u);
    EXPECT_EQ(form->groups->GroupVehiclesGrid()->Idx().size(), 3u);
}

// Selecting only reads the record into the panel. Row 3 gives GT-20, colour 255 and coordinate
// source 1. Row 2, with no type, leaves the combo at -1 and the source at 0.
TEST_F(WindowTest, SelectingAVehicleFillsTheDetailPanelWithoutWriting) {
    Load("gps", kVehicles);
    VehiclesPage* page = form->vehicles;
    page->VehiclesGrid()->SelectRow(3);
    EXPECT_EQ(page->nameEdit->text(), "Газель 7");
    EXPECT_EQ(page->imeiEdit->text(), "860000000000001");
    EXPECT_EQ(page->trackerTypeCombo->currentText(), "GT-20");
    EXPECT_EQ(page->MapColour(), 255u);
    EXPECT_EQ(page->coordinateSource->checkedId(), 1);
    page->VehiclesGrid()->SelectRow(2);
    EXPECT_EQ(page->trackerTypeCombo->currentIndex(), -1);
    EXPECT_EQ(page->coordinateSource->checkedId(), 0);
    // A type beyond the list keeps what the previous record showed.
    page->VehiclesGrid()->SelectRow(3);
    page->VehiclesGrid()->SelectRow(1);
    EXPECT_EQ(page->trackerTypeCombo->currentIndex(), 0);
    EXPECT_TRUE(TakeSoob().isEmpty());
}

// An empty table keeps one blank row, so the grid still has a current row. Only "Новый" is
// enabled, and colour and source read 0.
TEST_F(WindowTest, EmptyTableShowsOneBlankRowAndOnlyNewIsOffered) {
    Load("gps", {});
    VehiclesPage* page = form->vehicles;
    EXPECT_EQ(page->VehiclesGrid()->model()->rowCount(), 1);
    EXPECT_EQ(Cell(page->VehiclesGrid(), 1, 0), "");
    EXPECT_TRUE(page->FirstButton()->isEnabled());
    EXPECT_FALSE(page->SecondButton()->isEnabled());
    EXPECT_FALSE(page->ThirdButton()->isEnabled());
    EXPECT_EQ(page->MapColour(), 0u);
    EXPECT_EQ(page->coordinateSource->checkedId(), 0);
}

// "Редактировать" turns the first two buttons into "Сохранить" and "Отменить", disables delete,
// unlocks the panel, locks the grid and the navigation bar, and sets the table's inEditMode.
// "Отменить" undoes each of these and reloads the panel from the current row.
TEST_F(WindowTest, EditModeLocksTheGridAndTheNavigationUntilCancelled) {
    Load("gps", kVehicles);
    VehiclesPage* page = form->vehicles;
    page->SecondButton()->click();
    EXPECT_EQ(page->FirstButton()->text(), "Сохранить");
    EXPECT_EQ(page->SecondButton()->text(), "Отменить");
    EXPECT_FALSE(page->ThirdButton()->isEnabled());
    EXPECT_TRUE(page->DetailPanel()->isEnabled());
    EXPECT_FALSE(page->VehiclesGrid()->isEnabled());
    EXPECT_FALSE(form->navigationBar->isEnabled());
    EXPECT_TRUE(Table("gps")->inEditMode);

    page->nameEdit->setText("Черновик");
    page->SecondButton()->click();
    EXPECT_EQ(page->FirstButton()->text(), "Новый");
    EXPECT_EQ(page->SecondButton()->text(), "Редактировать");
    EXPECT_TRUE(page->ThirdButton()->isEnabled());
    EXPECT_FALSE(page->DetailPanel()->isEnabled());
    EXPECT_TRUE(page->VehiclesGrid()->isEnabled());
    EXPECT_TRUE(form->navigationBar->isEnabled());
    // The edits show the record again and nothing was sent.
    EXPECT_EQ(page->nameEdit->text(), Cell(page->VehiclesGrid(), page->VehiclesGrid()->CurrentRow(), 2));
    EXPECT_TRUE(TakeSoob().isEmpty());
}

// Only changed columns are sent. The name has its quotes escaped as \". QColor(0, 0, 255), handed
// to PickMapColourClick through pickedColour, is written as 255 × 65536 = 16711680, with blue in
// the third byte. An IMEI retyped unchanged is left out.
TEST_F(WindowTest, SavingAnEditedVehicleSendsExactlyTheChangedColumns) {
    Load("gps", kVehicles);
    VehiclesPage* page = form->vehicles;
    page->VehiclesGrid()->SelectRow(3);
    page->SecondButton()->click();
    page->nameEdit->setText("Газель \"Next\"");
    page->imeiEdit->setText("860000000000001");  // the same IMEI writes nothing
    pickedColour = QColor(0, 0, 255);
    page->PickMapColourClick();
    page->FirstButton()->click();
    EXPECT_EQ(TakeSoob(), QStringList({"{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\","
                                       "\"nametable\":\"gps\",\"n_abs\":99999,\"fields\":{\"name\":"
                                       "\"Газель \\\"Next\\\"\",\"mapcolor\":16711680}}"}));
    // Still in edit mode until the server confirms.
    EXPECT_EQ(page->FirstButton()->text(), "Сохранить");
}

TEST_F(WindowTest, ASavedEditWaitsForTheAnswerThatNamesIt) {
    Load("gps", kVehicles);
    VehiclesPage* page = form->vehicles;
    page->VehiclesGrid()->SelectRow(3);
    page->SecondButton()->click();
    page->nameEdit->setText("Газель 8");
    page->FirstButton()->click();
    // While the save awaits its answer, the panel and "Сохранить" are locked and only the second
    // button still acts.
    EXPECT_EQ(TakeSoob().size(), 1);
    EXPECT_FALSE(page->DetailPanel()->isEnabled());
    EXPECT_FALSE(page->FirstButton()->isEnabled());
    EXPECT_TRUE(page->SecondButton()->isEnabled());

    // The record's update, and answers to other commands, end nothing: only the answer to this save.
    std::vector<Record> stored = kVehicles;
    stored[0]["name"] = "Газель 8";
    // Refreshing the table and two notices for record 99999 (one with no mark, one with some other
    // mark) still leave the page waiting. The fixture's Answer is what ends it, and the panel and
    // grid then show the refreshed name.
    app_test::Fill(Table("gps"), stored);
    form->RefreshTable("gps");
    Notice("{\"$c$\":\"netyesadddatadatabase\",\"nametable\":\"gps\",\"n_abs\":99999}");
    Notice(
        "{\"$c$\":\"netyesadddatadatabase\",\"nametable\":\"gps\",\"n_abs\":99999,"
        "\"mark\":\"0f0e0d0c-0000-4000-8000-000000000000\"}");
    EXPECT_EQ(page->FirstButton()->text(), "Сохранить");
    Answer("gps", 99999);
    EXPECT_EQ(page->FirstButton()->text(), "Новый");
    EXPECT_TRUE(page->FirstButton()->isEnabled());
    EXPECT_EQ(Cell(page->VehiclesGrid(), page->VehiclesGrid()->CurrentRow(), 2), "Газель 8");
    EXPECT_EQ(page->nameEdit->text(), "Газель 8");

    // "Отменить" ends a wait that nothing ends; the late answer then changes nothing.
    page->SecondButton()->click();
    page->nameEdit->setText("Газель 9");
    page->FirstButton()->click();
    EXPECT_EQ(TakeSoob().size(), 1);
    page->SecondButton()->click();
    EXPECT_EQ(page->FirstButton()->text(), "Новый");
    EXPECT_TRUE(page->FirstButton()->isEnabled());
    EXPECT_FALSE(page->DetailPanel()->isEnabled());
    EXPECT_TRUE(form->navigationBar->isEnabled());
    page->SecondButton()->click();
    Answer("gps", 99999);
    EXPECT_EQ(page->FirstButton()->text(), "Сохранить");
    page->SecondButton()->click();
}

// A refusal ends the save's wait, and the window shows the server's reason.
TEST_F(WindowTest, ARefusedSaveEndsTheWaitWithTheReason) {
    Load("gps", kVehicles);
    VehiclesPage* page = form->vehicles;
    page->FirstButton()->click();
    page->nameEdit->setText("Новая");
    page->FirstButton()->click();
    ASSERT_EQ(TakeSoob().size(), 1);
    // An answer with n_abs 0 and a reason stands for the refusal. The page returns to browse mode,
    // the operator gets kSaveRefused followed by the reason, and the grid still shows three
    // records.
    Answer("gps", 0, "the dictionary of type is full");
    EXPECT_EQ(page->FirstButton()->text(), "Новый");
    EXPECT_TRUE(page->FirstButton()->isEnabled());
    EXPECT_TRUE(form->navigationBar->isEnabled());
    EXPECT_EQ(informed, QStringList({kSaveRefused + "the dictionary of type is full"}));
    EXPECT_EQ(page->VehiclesGrid()->Idx().size(), 3u);
}

// "Сохранить" checks what was typed by the vehicles' rules: a value that breaks one marks its edit,
// tells why and keeps the page in edit mode with the operator's input; once corrected, it is sent.
TEST_F(WindowTest, ASaveRefusesValuesThatBreakTheRulesAndKeepsWhatWasTyped) {
    Load("gps", kVehicles);
    VehiclesPage* page = form->vehicles;
    struct Case {
        QLineEdit* edit;
        QString typed;
        QString message;
    };
    // The IMEI needs exactly 15 digits, so letters and a 13-digit value both fail. A 256-character
    // name exceeds 255, and the message quotes only its first 40 characters. "?" is not allowed in
    // a plate.
    const std::vector<Case> cases = {
        {page->imeiEdit, "86abc123", "IMEI: «86abc123» — нужно 15 цифр"},
        {page->imeiEdit, "8699990000001", "IMEI: «8699990000001» — нужно 15 цифр"},
        {page->nameEdit, "", "Не заполнено: Наименование"},
        {page->nameEdit, QString(256, u'Ж'),
         "Наименование: «" + QString(40, u'Ж') + "» — длиннее 255 символов"},
        {page->plateEdit, "А001АА96?",
         "Гос. номер: «А001АА96?» — допустимы только буквы, цифры, пробелы и дефисы"},
    };
    page->VehiclesGrid()->SelectRow(3);
    for (const Case& c : cases) {
        page->SecondButton()->click();
        c.edit->setText(c.typed);
        // Cleared before each save, so only that save's message is compared.
        informed.clear();
        page->FirstButton()->click();
        EXPECT_EQ(informed, QStringList{c.message});
        EXPECT_TRUE(TakeSoob().isEmpty()) << c.typed.toStdString();
        EXPECT_EQ(page->FirstButton()->text(), "Сохранить");
        EXPECT_EQ(c.edit->text(), c.typed);
        EXPECT_FALSE(c.edit->styleSheet().isEmpty()) << "the edit is marked";
        page->SecondButton()->click();
        EXPECT_TRUE(c.edit->styleSheet().isEmpty()) << "the mark goes with the edit";
    }

    // One refused save in this edit comes before the corrected IMEI. That IMEI is then sent alone,
    // as a JSON number rather than a string.
    page->SecondButton()->click();
    page->imeiEdit->setText("86abc123");
    page->FirstButton()->click();
    page->imeiEdit->setText("869999000000113");
    informed.clear();
    page->FirstButton()->click();
    EXPECT_TRUE(informed.isEmpty()) << informed.join('\n').toStdString();
    EXPECT_EQ(TakeSoob(),
              QStringList({"{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\","
                           "\"nametable\":\"gps\",\"n_abs\":99999,\"fields\":{\"imei\":869999000000113}}"}));
}

// The add command lists the entered fields with no n_abs. Filling the table alone does not end the
// wait. The answer naming 200 does: it selects the new row and returns RememberedId to -1.
TEST_F(WindowTest, ConfirmedAdditionReturnsToBrowseModeAndSelectsTheNewRecord) {
    Load("gps", kVehicles);
    VehiclesPage* page = form->vehicles;
    page->FirstButton()->click();
    page->nameEdit->setText("Новая");
    page->FirstButton()->click();
    const QStringList sent = TakeSoob();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].startsWith(
        "{\"$c$\":\"database\",\"command\":\"netadddatadatabase\",\"nametable\":\"gps\","));
    EXPECT_TRUE(sent[0].contains("\"name\":\"Новая\""));

    // A report for the table while the page waits changes nothing; the confirmation does.
    std::vector<Record> stored = kVehicles;
    stored.push_back({{"n_abs", 200}, {"name", "Новая"}});
    app_test::Fill(Table("gps"), stored);
    Answer("gps", 200);
    EXPECT_EQ(page->FirstButton()->text(), "Новый");
    EXPECT_EQ(page->SecondButton()->text(), "Редактировать");
    EXPECT_TRUE(form->navigationBar->isEnabled());
    EXPECT_TRUE(page->VehiclesGrid()->isEnabled());
    EXPECT_EQ(Cell(page->VehiclesGrid(), page->VehiclesGrid()->CurrentRow(), 2), "Новая");
    EXPECT_EQ(page->nameEdit->text(), "Новая");
    EXPECT_EQ(page->RememberedId, -1);
}

// "Новый" from row 3 locks the grid and empties type, coordinate source and colour.
TEST_F(WindowTest, ANewVehicleIsSentWithWhatWasEnteredAndTheTextsClearedForIt) {
    Load("gps", kVehicles);
    VehiclesPage* page = form->vehicles;
    page->VehiclesGrid()->SelectRow(3);
    page->FirstButton()->click();
    EXPECT_FALSE(page->VehiclesGrid()->isEnabled());
    EXPECT_EQ(page->trackerTypeCombo->currentIndex(), -1);
    EXPECT_EQ(page->coordinateSource->checkedId(), 0);
    EXPECT_EQ(page->MapColour(), 0u);
    page->numberEdit->setText("12");
    page->nameEdit->setText("Новая");
    page->imeiEdit->setText("860000000000002");
    page->trackerTypeCombo->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
    // test emits it by hand.
    emit page->trackerTypeCombo->activated(0);
    page->coordinateSource->button(1)->click();
    pickedColour = QColor(0, 255, 0);
    page->PickMapColourClick();
    // QColor(0, 255, 0) is written as 255 × 256 = 65280, the IMEI as a number, and coord 1 from
    // button 1.
    page->FirstButton()->click();
    // Clearing after the addition began writes the emptied texts of the row selected before.
    EXPECT_EQ(TakeSoob(), QStringList({"{\"$c$\":\"database\",\"command\":\"netadddatadatabase\","
                                       "\"nametable\":\"gps\",\"fields\":{\"number\":\"12\",\"name\":"
                                       "\"Новая\",\"owner\":\"\",\"imei\":860000000000002,\"gosnum\":\"\","
                                       "\"type\":0,\"mapcolor\":65280,\"coord\":1}}"}));
}

// During an addition, a confirmation for gpsshab, a text that is not JSON and an unrelated command
// each end nothing. All three are taken off the notice queue, which ends empty.
TEST_F(WindowTest, NoticesForOtherTablesOrUnreadableOnesAreDropped) {
    Load("gps", kVehicles);
    VehiclesPage* page = form->vehicles;
    page->FirstButton()->click();
    Notice("{\"$c$\":\"netyesadddatadatabase\",\"nametable\":\"gpsshab\",\"n_abs\":1}");
    Notice("not json at all");
    Notice("{\"$c$\":\"newlk\"}");
    EXPECT_EQ(page->FirstButton()->text(), "Сохранить");
    EXPECT_EQ(form->clientU->noticeQueue.CountSoob(), 0);
}

// A table report during an edit leaves the grid at three rows. After "Отменить" the next report
// rebuilds it, with the new record n_abs 1 first.
TEST_F(WindowTest, AChangeReportWhileEditingLeavesTheGridUntilTheTableIsReportedAgain) {
    Load("gps", kVehicles);
    VehiclesPage* page = form->vehicles;
    page->SecondButton()->click();
    std::vector<Record> grown = kVehicles;
    grown.push_back({{"n_abs", 1}, {"name", "Пришла с сервера"}});
    app_test::Fill(Table("gps"), grown);
    Table("gps")->inEditMode = true;  // the edit is still under way
    form->RefreshTable("gps");
    EXPECT_EQ(page->VehiclesGrid()->Idx().size(), 3u);
    page->SecondButton()->click();
    form->RefreshTable("gps");
    EXPECT_EQ(Column(page->VehiclesGrid(), 2),
              QStringList({"Пришла с сервера", "Нива 5", "УАЗ 8", "Газель 7"}));
}

// Every press of the third button asks first. Refused, it sends nothing; confirmed, it deletes
// record 5 of the selected row, so two questions are recorded.
TEST_F(WindowTest, DeletingAsksFirstAndSendsOnlyOnYes) {
    Load("gps", kVehicles);
    form->vehicles->VehiclesGrid()->SelectRow(1);
    confirmAnswer = false;
    form->vehicles->ThirdButton()->click();
    EXPECT_TRUE(TakeSoob().isEmpty());
    confirmAnswer = true;
    form->vehicles->ThirdButton()->click();
    EXPECT_EQ(questions, QStringList(2, "Вы действительно хотите удалить эту запись?"));
    EXPECT_EQ(TakeSoob(), QStringList({"{\"$c$\":\"database\",\"command\":\"netdeletedatadatabase\","
                                       "\"nametable\":\"gps\",\"n_abs\":\"5\",}"}));
}

// Nothing the operator issued is lost in silence: a request the session's full queues refuse, and
// an upload the session gives up, are told; an edit waits in the outbox.
TEST_F(WindowTest, WhatTheSessionRefusesOrGivesUpIsToldToTheOperator) {
    Load("object", {{{"n_abs", 1}, {"number", 1001}, {"name", "Склад"}}});
    Load("gpeople", kPeople);
    Load("gps", kVehicles);
    // Puts filler texts until PutSoob refuses, leaving the queue full.
    const auto fill = [](TextQueue& queue) {
        while (queue.PutSoob(QStringLiteral("{\"$c$\":\"filler\"}"))) {
        }
    };
    fill(form->clientU->outgoing);
    fill(form->clientU->outgoingFiles);

    TerminalsPage* terminals = form->terminals;
    terminals->TerminalsGrid()->SelectRow(2);
    // The photo request cannot be queued, so the box says so and no loading mark is shown.
    EXPECT_EQ(terminals->photo->text(), "Фото не запрошено: очередь отправки заполнена");
    EXPECT_TRUE(terminals->photoLoading->isHidden());

    // A command waits in the session's outbox (on disk) while its queue is full: nothing to tell.
    VehiclesPage* vehicles = form->vehicles;
    vehicles->FirstButton()->click();
    vehicles->nameEdit->setText("Новая");
    vehicles->FirstButton()->click();
    EXPECT_TRUE(informed.isEmpty());
    EXPECT_EQ(form->clientU->outbox.Waiting(), 1);

    informed.clear();
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    pickedPicture = QDir::current().filePath("holder.jpeg");
    ASSERT_TRUE(picture.save(pickedPicture, "JPEG"));
    terminals->SecondButton()->click();
    terminals->LoadPhotoClick();
    terminals->FirstButton()->click();
    // The picked photo's putfile cannot be queued, and the operator is told when the record is
    // saved.
    EXPECT_EQ(informed, QStringList({"Фото не отправлено: очередь файлов заполнена"}));

    informed.clear();
    // A "sendfileerror" from the session reports the upload as not accepted.
    Notice("{\"$c$\":\"sendfileerror\",\"name\":\"a.jpg\",\"nameinserv\":\"b\",\"reason\":\"refused\"}");
    EXPECT_EQ(informed, QStringList({"Фото не отправлено: сервер его не принял"}));
}

}  // namespace
