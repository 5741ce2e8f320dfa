// The real desktop tool's window logs in to the real stand-in server with its demo data, as an
// operator would through the login window, and shows and changes what the server holds.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <functional>

#include "../e2e/harness.h"
#include "app/groups_page.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/record_grid.h"
#include "app/table_access.h"
#include "app/terminals_page.h"
#include "app/vehicles_page.h"
#include "app_fixture.h"
#include "session/session_client.h"
#include "window_e2e.h"

namespace {

using app_test::Cell;
using app_test::Column;

using AppE2eTest = WindowE2eTest;

// Logs in against the server with its default demo data, then checks that every registered table
// finished loading and that the vehicles grid lists the twelve demo vehicles in number order.
TEST_F(AppE2eTest, WindowLogsInLoadsTheSixTablesAndShowsTheDemoVehicles) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    MainWindow form;
    // The server's log is appended to the failure message, so a login that never completes shows
    // what the server saw.
    ASSERT_TRUE(LogIn(form)) << server->Log().toStdString();
    // Each table registered in Base is checked, and a failure prints that table's name.
    for (int i = 0; i < form.Base.Count(); ++i) {
        EXPECT_TRUE(form.Base[i]->FlagLoadData) << form.Base[i]->NameTableS.toStdString();
    }
    form.show();
    RecordGrid* grid = form.vehicles->VehiclesGrid();
    // The count is taken from the replica table rather than from the grid, so the grid is compared
    // against what the table holds.
    const int32_t vehicles = form.Base.Find("gps")->Count();
    EXPECT_EQ(vehicles, 12);
    // The grid fills some time after the table has loaded, so the test polls until the visible
    // index has one entry per record; ASSERT ends the test if this never happens.
    ASSERT_TRUE(WaitUntil([&] { return int32_t(grid->Idx().size()) == vehicles; }));
    EXPECT_EQ(form.ActivePage(), "gps");
    // Grid rows are 1-based: row r shows the number 100 + r in column 1 (row 1 shows "101") and a
    // name in column 2 that ends with the same number.
    for (int r = 1; r <= vehicles; ++r) {
        EXPECT_EQ(Cell(grid, r, 1), QString::number(100 + r));
        EXPECT_TRUE(Cell(grid, r, 2).endsWith(QString::number(100 + r)));
    }
    // The first row is current once the grid fills, so the detail panel shows its number.
    EXPECT_EQ(form.vehicles->numberEdit->text(), "101");

    // Pictures of the three pages for a person to look at, when asked for.
    const QString pictures = qEnvironmentVariable("MOBCFG_APP_SCREENSHOTS");
    // Runs only when the environment variable is set, and writes one PNG per page, named after the
    // page key.
    if (!pictures.isEmpty()) {
        for (const QString page : {"gps", "Default", "group"}) {
            form.ShowPage(page);
            // Lets the page just shown lay itself out and paint before it is grabbed.
            QCoreApplication::processEvents();
            form.grab().save(pictures + u'/' + page + QStringLiteral(".png"));
        }
    }
}

// The server is started with --no-edit-confirm, so it sends no confirmation of the edit, and the
// page's wait can only end through the record update that follows the save; the same row is then
// edited twice in a row.
TEST_F(AppE2eTest, AnEditTheServerDoesNotConfirmEndsWithItsRecordUpdate) {
    auto server = StartServer({"--demo", "--no-edit-confirm"});
    ASSERT_TRUE(server);
    MainWindow form;
    ASSERT_TRUE(LogIn(form)) << server->Log().toStdString();
    VehiclesPage* page = form.vehicles;
    RecordGrid* grid = page->VehiclesGrid();
    ASSERT_TRUE(WaitUntil([&] { return grid->Idx().size() == 12u; }));
    // The second button opens the edit on the second row, and the first button then saves it.
    grid->SelectRow(2);
    for (const QString name : {"Переименованный", "Ещё раз"}) {
        page->SecondButton()->click();
        page->nameEdit->setText(name);
        page->FirstButton()->click();
        // Nothing typed while the server has the record could be sent.
        EXPECT_FALSE(page->DetailPanel()->isEnabled());
        EXPECT_FALSE(page->FirstButton()->isEnabled());
        // The wait ends once the first button reads "Новый" again; the second name starts from the
        // state the first save left behind.
        ASSERT_TRUE(WaitUntil([&] { return page->FirstButton()->text() == "Новый"; }))
            << server->Log().toStdString();
        EXPECT_TRUE(page->FirstButton()->isEnabled());
        EXPECT_TRUE(page->SecondButton()->isEnabled());
        EXPECT_TRUE(grid->isEnabled());
        EXPECT_TRUE(form.navigationBar->isEnabled());
        // The record update keeps the selection on row 2 and puts the new name into both the grid
        // and the detail field.
        EXPECT_EQ(grid->CurrentRow(), 2);
        EXPECT_EQ(Cell(grid, 2, 2), name);
        EXPECT_EQ(page->nameEdit->text(), name);
    }
}

// Two operators change two different flags of one terminal: the window ticks "Патруль" while the
// command-line client blocks the terminal, and the window's save, made after the block has reached
// its replica, keeps the block.
TEST_F(AppE2eTest, TwoOperatorsChangingTwoFlagsOfOneTerminalKeepBoth) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    MainWindow form;
    ASSERT_TRUE(LogIn(form)) << server->Log().toStdString();
    form.ShowPage("Default");
    TerminalsPage* page = form.terminals;
    ReplicaTable* people = form.Base.Find("gpeople");
    ASSERT_TRUE(WaitUntil([&] { return !page->TerminalsGrid()->Idx().empty(); }));
    page->TerminalsGrid()->SelectRow(1);
    // Reads the n_abs of the terminal selected in the grid, so the command-line client can change
    // that same record.
    const int32_t n_abs = CurrentInteger(people, 1);
    // Takes the table's guard and looks the record up by n_abs; a RecNoTemp below 1 means it was
    // not found, which reads as 0.
    auto stored = [&] {
        auto guard = people->Guard();
        TableColumn* rez = people->GetFieldInAbs("rez", n_abs);
        return people->RecNoTemp >= 1 ? uint8_t(rez->AsIntegerA()) : uint8_t(0);
    };
    const uint8_t before = stored();

    page->SecondButton()->click();
    // The click toggles the patrol box, which stands for bit 2 of rez; the block is bit 4. For
    // example, with before = 1 the block makes 5 and the save should make 7.
    page->patrolCheck->click();
    CliProcess other(Path("other"), port_);
    other.SetCredentials("admin", "admin");
    const CliResult blocked =
        other.Run({"edit", "gpeople", QString::number(n_abs), "rez=" + QString::number(before ^ 4)});
    ASSERT_EQ(blocked.exitCode, 0) << blocked.errors.toStdString();
    // The test waits until the block reaches the window's replica, so the save that follows is
    // made after it.
    ASSERT_TRUE(WaitUntil([&] { return stored() == (before ^ 4); }));
    // The box the operator left alone shows the other operator's flag; the ticked one stays.
    EXPECT_TRUE(WaitUntil([&] { return page->blockedCheck->isChecked() == bool((before ^ 4) & 4); }));
    // The ticked box still shows the operator's change, which is the inverse of bit 2 in before.
    EXPECT_EQ(page->patrolCheck->isChecked(), bool((before ^ 2) & 2));
    page->FirstButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return page->FirstButton()->text() == "Новый"; }));

    // After the save both bits are flipped relative to before, which is before ^ 6.
    EXPECT_TRUE(WaitUntil([&] { return stored() == (before ^ 6); })) << int(stored());
    // The dump prints one line per record; filtering first by n_abs and then by the rez value
    // leaves a line only if the server holds both flags.
    const CliResult dump = other.Run({"dump", "gpeople"});
    EXPECT_FALSE(dump.lines.filter(QStringLiteral("\"n_abs\":%1,").arg(n_abs))
                     .filter(QStringLiteral("\"rez\":\"%1\"").arg(before ^ 6))
                     .isEmpty());
}

// Another operator changes a vehicle the window is editing: the page says what changed, a field the
// operator left alone shows the new value, the operator's own field keeps what was typed, and the
// save changes only that field.
TEST_F(AppE2eTest, AChangeUnderAnEditIsShownAndOnlyTheOperatorsFieldsAreSaved) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    MainWindow form;
    ASSERT_TRUE(LogIn(form)) << server->Log().toStdString();
    VehiclesPage* page = form.vehicles;
    RecordGrid* grid = page->VehiclesGrid();
    ASSERT_TRUE(WaitUntil([&] { return grid->Idx().size() == 12u; }));
    grid->SelectRow(2);
    ReplicaTable* gps = form.Base.Find("gps");
    // The n_abs of the selected second row, which the other client edits.
    const int32_t n_abs = CurrentInteger(gps, 1);
    // Both values are captured before the other edit, because the change note quotes them as the
    // old values.
    const QString ownerBefore = page->ownerEdit->text();
    const QString nameBefore = page->nameEdit->text();

    page->SecondButton()->click();
    // The operator edits the name only; the owner field is left untouched.
    page->nameEdit->setText("Имя оператора");
    CliProcess other(Path("other"), port_);
    const CliResult changed = other.Run(
        {"edit", "gps", QString::number(n_abs), "owner=Новый владелец", "name=Имя другого оператора"});
    ASSERT_EQ(changed.exitCode, 0) << changed.errors.toStdString();
    // The owner field, which the operator left alone, follows the server's new value.
    ASSERT_TRUE(WaitUntil([&] { return page->ownerEdit->text() == "Новый владелец"; }));
    QString note;  // the page's texts
    // The texts of all labels are joined into one string, so the note is found whichever label
    // holds it.
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        note += label->text() + u'\n';
    }
    EXPECT_TRUE(note.contains("Запись изменена другим оператором")) << note.toStdString();
    EXPECT_TRUE(note.contains("Владелец: «" + ownerBefore + "» → «Новый владелец»")) << note.toStdString();
    EXPECT_TRUE(note.contains("Наименование: «" + nameBefore + "» → «Имя другого оператора»"))
        << note.toStdString();
    // The name the operator typed survives the other operator's change to the same field.
    EXPECT_EQ(page->nameEdit->text(), "Имя оператора");

    page->FirstButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return page->FirstButton()->text() == "Новый"; }));
    const CliResult dump = other.Run({"dump", "gps"});
    // Exactly one dump line must belong to the record.
    const QStringList record = dump.lines.filter(QStringLiteral("\"n_abs\":%1,").arg(n_abs));
    ASSERT_EQ(record.size(), 1);
    // The saved record has the operator's name and the other operator's owner, so the save sent
    // only the field the operator edited.
    EXPECT_EQ(ParseLine(record[0]).value("name").toString(), "Имя оператора");
    EXPECT_EQ(ParseLine(record[0]).value("owner").toString(), "Новый владелец");
}

// Closing the window while an edit waits for the server says so, loses nothing, and the next start
// in the same folder delivers the edit.
TEST_F(AppE2eTest, AnEditQueuedWhenTheWindowClosesIsDeliveredAtTheNextStart) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    QStringList told;
    Dialogs dialogs = RealDialogs();
    // The inform dialog is replaced so that messages are recorded instead of shown.
    dialogs.inform = [&told](QWidget*, const QString& text) { told << text; };
    {
        // The window lives in this block, so it is closed and destroyed before the second start.
        MainWindow form(dialogs);
        ASSERT_TRUE(LogIn(form)) << server->Log().toStdString();
        RecordGrid* grid = form.vehicles->VehiclesGrid();
        ASSERT_TRUE(WaitUntil([&] { return grid->Idx().size() == 12u; }));
        // The server is gone: the edit cannot reach it in this run.
        server->Kill();
        grid->SelectRow(2);
        form.vehicles->SecondButton()->click();
        form.vehicles->nameEdit->setText("Сохранена до закрытия");
        form.vehicles->FirstButton()->click();
        // Open() counts commands not yet delivered; the one save is still waiting.
        EXPECT_EQ(form.clientU->outbox.Open(), 1);
        form.close();
        // Closing tells the operator how many commands are still waiting.
        EXPECT_EQ(told, QStringList({kClosingWithCommands.arg(1)}));
    }
    // A new server starts on the same port with the demo data; the second window then runs in the
    // same working folder.
    server = std::make_unique<ServerProcess>(Path("server"), port_, QStringList{"--demo"});
    ASSERT_TRUE(server->Start()) << server->Log().toStdString();
    MainWindow again(dialogs);
    ASSERT_TRUE(LogIn(again)) << server->Log().toStdString();
    RecordGrid* grid = again.vehicles->VehiclesGrid();
    EXPECT_TRUE(WaitUntil([&] { return Column(grid, 2).contains("Сохранена до закрытия"); }))
        << Column(grid, 2).join(", ").toStdString();
    // The outbox empties once the queued edit has been delivered.
    EXPECT_TRUE(WaitUntil([&] { return again.clientU->outbox.Open() == 0; }));
}

// The server refuses a save (the record was deleted by another client meanwhile): the page's wait
// ends, and the window shows the server's reason.
TEST_F(AppE2eTest, ARefusedSaveEndsThePagesWaitWithTheServersReason) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    QStringList told;
    Dialogs dialogs = RealDialogs();
    dialogs.inform = [&told](QWidget*, const QString& text) { told << text; };
    MainWindow form(dialogs);
    ASSERT_TRUE(LogIn(form)) << server->Log().toStdString();
    VehiclesPage* page = form.vehicles;
    RecordGrid* grid = page->VehiclesGrid();
    ASSERT_TRUE(WaitUntil([&] { return grid->Idx().size() == 12u; }));
    grid->SelectRow(2);
    // Idx() is 0-based, so Idx()[1] is the storage record shown on grid row 2.
    const QString n_abs = TextAt(page->Table(), QStringLiteral("n_abs"), grid->Idx()[1]);
    page->SecondButton()->click();
    page->nameEdit->setText("Уже удалена");
    CliProcess other(Path("other"), port_);
    // The record is deleted before the save is sent, so the server refuses the save.
    const CliResult deleted = other.Run({"delete", "gps", n_abs});
    ASSERT_EQ(deleted.exitCode, 0) << deleted.errors.toStdString();
    page->FirstButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return page->FirstButton()->text() == "Новый"; }))
        << server->Log().toStdString();
    EXPECT_TRUE(page->FirstButton()->isEnabled());
    EXPECT_TRUE(form.navigationBar->isEnabled());
    // Exactly one message is shown; it starts with the refusal text and carries the server's
    // reason, which names the missing n_abs.
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith(kSaveRefused)) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains("no record " + n_abs)) << told[0].toStdString();
}

TEST_F(AppE2eTest, APhotoTheServerDoesNotHaveIsReportedAndFetchedOnceItIs) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    const QString picked = Path("holder.jpg");
    // The 24x32 size is what later identifies this picture in the photo label.
    QImage picture(24, 32, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(picked, "JPEG"));
    Dialogs dialogs = RealDialogs();
    // The picture dialog returns this path without asking.
    dialogs.openPicture = [&picked](QWidget*) { return picked; };
    MainWindow form(dialogs);
    ASSERT_TRUE(LogIn(form)) << server->Log().toStdString();
    form.ShowPage("Default");
    TerminalsPage* page = form.terminals;
    RecordGrid* grid = page->TerminalsGrid();
    // The demo data holds ten terminals.
    ASSERT_TRUE(WaitUntil([&] { return grid->Idx().size() == 10u; }));

    // The first terminal gets a photo; the server then loses the file.
    grid->SelectRow(1);
    page->SecondButton()->click();
    // Loads the picture through openPicture, that is, the file prepared above.
    page->LoadPhotoClick();
    page->FirstButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return page->FirstButton()->text() == "Новый"; }));
    // The foto field stores a backslash-separated path under photo\mobile\.
    const QString foto = TextAt(page->Table(), QStringLiteral("foto"), grid->Idx()[0]);
    ASSERT_TRUE(foto.startsWith("photo\\mobile\\"));
    // The file's place on the server: under server-files, with the backslashes turned into
    // slashes.
    const QString onServer = Path("server/server-files/") + QString(foto).replace(u'\\', u'/');
    // Waits for the uploaded file to appear before moving it away.
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(onServer); }));
    ASSERT_TRUE(QFile::rename(onServer, Path("lost.jpg")));

    // Selecting another row and then coming back makes the page fetch the photo again; the loading
    // indicator shows only during that fetch.
    grid->SelectRow(2);
    EXPECT_TRUE(page->photoLoading->isHidden());
    grid->SelectRow(1);
    EXPECT_FALSE(page->photoLoading->isHidden());
    // The fetch ends with the "not on server" text, and the indicator is hidden again.
    ASSERT_TRUE(WaitUntil([&] { return page->photo->text() == "Фото нет на сервере"; }))
        << server->Log().toStdString();
    EXPECT_TRUE(page->photoLoading->isHidden());

    // The file is put back, and reselecting the row fetches again; a 24x32 pixmap shows the
    // picture arrived.
    ASSERT_TRUE(QFile::rename(Path("lost.jpg"), onServer));
    grid->SelectRow(2);
    grid->SelectRow(1);
    ASSERT_TRUE(WaitUntil([&] { return page->photo->pixmap().size() == QSize(24, 32); }));
    EXPECT_TRUE(page->photoLoading->isHidden());
}

TEST_F(AppE2eTest, AVehicleAddedToAGroupByADoubleClickJoinsItOnce) {
    auto server = StartServer();
    ASSERT_TRUE(server);
    MainWindow form;
    ASSERT_TRUE(LogIn(form)) << server->Log().toStdString();
    form.ShowPage("group");
    GroupsPage* page = form.groups;
    // The demo data holds four groups and twelve vehicles.
    ASSERT_TRUE(WaitUntil([&] { return page->GroupsGrid()->Idx().size() == 4u; }));
    ASSERT_TRUE(WaitUntil([&] { return page->GroupVehiclesGrid()->Idx().size() == 12u; }));
    page->GroupsGrid()->SelectRow(1);
    const size_t before = page->MembersGrid()->Idx().size();
    int row = 1;
    // Picks the first row that MonaUp accepts.
    while (!page->MonaUp(row)) {
        ++row;
    }
    page->GroupVehiclesGrid()->SelectRow(row);
    // Two clicks in a row, as a double click delivers them.
    page->addMemberButton->click();
    page->addMemberButton->click();
    // The first click already disables the button, so the second click adds nothing.
    EXPECT_FALSE(page->addMemberButton->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return page->MembersGrid()->Idx().size() > before; }));
    // A second member would follow the first at once.
    EXPECT_FALSE(WaitUntil([&] { return page->MembersGrid()->Idx().size() > before + 1; }, 1000));
    // The vehicle's column 2 text appears exactly once in the members list.
    EXPECT_EQ(Column(page->MembersGrid(), 1).count(Cell(page->GroupVehiclesGrid(), row, 2)), 1);
    EXPECT_FALSE(page->addMemberButton->isEnabled());
    // Moves to a neighbouring row; the button's state then follows MonaUp for that row.
    page->GroupVehiclesGrid()->SelectRow(row == 1 ? 2 : row - 1);
    EXPECT_EQ(page->addMemberButton->isEnabled(), page->MonaUp(page->GroupVehiclesGrid()->CurrentRow()));
}

}  // namespace
