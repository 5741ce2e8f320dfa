// The main window's groups page: members, additions, the internal flag, navigation while editing.
#include "main_window_fixture.h"

namespace {

using app_test::Cell;
using app_test::Column;
using app_test::kPeople;
using app_test::kVehicles;
using app_test::Record;
using app_test::WindowTest;

// Group 1's memberships point at vehicles 99999, 4242 and 5, and the members grid names each by
// its vehicle, in alphabetical order. No loaded vehicle carries 4242, so that member shows as
// "Запись не найдена". The add button is offered only for a vehicle the selected group does not
// already hold.
TEST_F(WindowTest, GroupMembersAreListedByNameAndMembersCannotJoinTwice) {
    Load("gps", kVehicles);
    Load("groupgps", {{{"n_abs", 1}, {"name", "Первая"}}, {{"n_abs", 2}, {"name", "Вторая"}}});
    Load("gpsug", {{{"n_abs", 10}, {"n_absg", 1}, {"n_absu", 99999}, {"typeu", 1}},
                   {{"n_abs", 11}, {"n_absg", 1}, {"n_absu", 4242}, {"typeu", 1}},
                   {{"n_abs", 12}, {"n_absg", 1}, {"n_absu", 5}, {"typeu", 1}},
                   {{"n_abs", 13}, {"n_absg", 2}, {"n_absu", 100000}, {"typeu", 1}}});
    GroupsPage* page = form->groups;
    page->GroupsGrid()->SelectRow(1);
    // Tek_n_abs_gtoupgps follows the selected group: row 1 is group 1, which the join command
    // below carries as n_absg.
    EXPECT_EQ(page->Tek_n_abs_gtoupgps, 1);
    EXPECT_EQ(Column(page->MembersGrid(), 1), QStringList({"Газель 7", "Запись не найдена", "Нива 5"}));
    EXPECT_TRUE(page->removeMemberButton->isEnabled());

    page->GroupVehiclesGrid()->SelectRow(1);  // "Нива 5", already a member
    EXPECT_FALSE(page->addMemberButton->isEnabled());
    page->GroupVehiclesGrid()->SelectRow(2);  // "УАЗ 8"
    ASSERT_TRUE(page->addMemberButton->isEnabled());
    // Joining asks no question, unlike removal below. The command names the selected group as
    // n_absg and the selected vehicle as n_absu, with typeu 1.
    page->addMemberButton->click();
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(TakeSoob(), QStringList({"{\"$c$\":\"database\",\"command\":\"netadddatadatabase\","
                                       "\"nametable\":\"gpsug\",\"fields\":{\"n_absg\":1,\"n_absu\":100000,"
                                       "\"typeu\":1}}"}));

    // Group 2 holds only membership 13, so removal acts on it and the delete names the membership
    // record 13, not the vehicle 100000.
    page->GroupsGrid()->SelectRow(2);
    EXPECT_EQ(Column(page->MembersGrid(), 1), QStringList({"УАЗ 8"}));
    page->removeMemberButton->click();
    EXPECT_EQ(questions, QStringList({"Вы действительно хотите удалить эту запись?"}));
    EXPECT_EQ(TakeSoob(), QStringList({"{\"$c$\":\"database\",\"command\":\"netdeletedatadatabase\","
                                       "\"nametable\":\"gpsug\",\"n_abs\":\"13\",}"}));
}

// Both pages work the same way: "Новый" then "Сохранить" sends one add command. Only the answer
// naming the new record returns the page to browse mode, with that record selected and its name in
// the edit.
TEST_F(WindowTest, AConfirmedAdditionOfATerminalOrAGroupSelectsItsRow) {
    struct Case {
        const char* table;
        RecordPage* page;
        QLineEdit* name;
        const char* column;  // the name's column
        std::vector<Record> records;
    };
    const std::vector<Case> cases = {
        {"gpeople", form->terminals, form->terminals->fullNameEdit, "fio", kPeople},
        {"groupgps", form->groups, form->groups->groupNameEdit, "name", {{{"n_abs", 1}, {"name", "Первая"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        Load(c.table, c.records);
        c.page->Grid()->SelectRow(1);
        c.page->FirstButton()->click();
        c.name->setText("Новая");
        c.page->FirstButton()->click();
        ASSERT_EQ(TakeSoob().size(), 1);
        // The table gets the new record, n_abs 50, before the answer, as a server report would.
        // The new row is expected last, so CurrentRow equals the record count: 2 for groups, and
        // kPeople's count plus one for terminals.
        std::vector<Record> stored = c.records;
        stored.push_back({{"n_abs", 50}, {c.column, "Новая"}});
        app_test::Fill(Table(c.table), stored);
        Answer(c.table, 50);
        EXPECT_EQ(c.page->FirstButton()->text(), "Новый");
        EXPECT_FALSE(c.page->DetailPanel()->isEnabled());
        EXPECT_TRUE(c.page->Grid()->isEnabled());
        EXPECT_TRUE(form->navigationBar->isEnabled());
        EXPECT_EQ(c.page->Grid()->CurrentRow(), int(stored.size()));
        EXPECT_EQ(Cell(c.page->Grid(), c.page->Grid()->CurrentRow(), 1), "Новая");
        EXPECT_EQ(c.name->text(), "Новая");
    }
}

// Reloading with the only group marked p_d 1 leaves nothing to show. The grid keeps one blank row,
// and with no current group only "Новый" is offered.
TEST_F(WindowTest, AnEmptyGroupsTableOffersOnlyANewGroup) {
    Load("gps", kVehicles);
    Load("groupgps", {{{"n_abs", 1}, {"name", "Первая"}}});
    Load("gpsug", {{{"n_abs", 10}, {"n_absg", 1}, {"n_absu", 5}, {"typeu", 1}}});
    GroupsPage* page = form->groups;
    page->GroupsGrid()->SelectRow(1);
    // The last group is deleted.
    Load("groupgps", {{{"n_abs", 1}, {"name", "Первая"}, {"p_d", 1}}});
    EXPECT_EQ(page->GroupsGrid()->model()->rowCount(), 1);
    EXPECT_EQ(Cell(page->GroupsGrid(), 1, 1), "");
    EXPECT_EQ(page->groupNameEdit->text(), "");
    EXPECT_TRUE(page->FirstButton()->isEnabled());
    EXPECT_FALSE(page->SecondButton()->isEnabled());
    EXPECT_FALSE(page->ThirdButton()->isEnabled());
    // The members grid keeps the last group's members; no vehicle can join a group that is not there.
    EXPECT_EQ(Column(page->MembersGrid(), 1), QStringList({"Нива 5"}));
    for (int row = 1; row <= 3; ++row) {
        page->GroupVehiclesGrid()->SelectRow(row);
        EXPECT_FALSE(page->addMemberButton->isEnabled());
    }
    // AddMemberClick is called past the disabled button, so the page itself must refuse a
    // membership without a current group.
    page->AddMemberClick();
    EXPECT_TRUE(TakeSoob().isEmpty());
}

// Joining goes one command at a time. After a press, no vehicle can join until the new membership
// arrives in gpsug or the wait times out. While a new group is being entered there is nothing to
// join.
TEST_F(WindowTest, AVehicleJoinsAGroupOnceAndNotAGroupBeingAdded) {
    Load("gps", kVehicles);
    Load("groupgps", {{{"n_abs", 1}, {"name", "Первая"}}, {{"n_abs", 2}, {"name", "Вторая"}}});
    std::vector<Record> members = {{{"n_abs", 10}, {"n_absg", 1}, {"n_absu", 99999}, {"typeu", 1}}};
    Load("gpsug", members);
    GroupsPage* page = form->groups;
    RecordGrid* vehicles = page->GroupVehiclesGrid();
    page->GroupsGrid()->SelectRow(1);
    vehicles->SelectRow(2);  // "УАЗ 8"
    ASSERT_TRUE(page->addMemberButton->isEnabled());
    page->addMemberButton->click();
    EXPECT_FALSE(page->addMemberButton->isEnabled());
    page->AddMemberClick();  // a second press before the new member has come
    EXPECT_EQ(TakeSoob().size(), 1);
    vehicles->SelectRow(1);
    EXPECT_FALSE(page->addMemberButton->isEnabled());

    // The new member comes: "Нива 5" may join, "УАЗ 8" is a member now.
    members.push_back({{"n_abs", 11}, {"n_absg", 1}, {"n_absu", 100000}, {"typeu", 1}});
    // The reload holding membership 11 ends the wait: the selected "Нива 5" may now join, while
    // "УАЗ 8" is a member.
    Load("gpsug", members);
    EXPECT_TRUE(page->addMemberButton->isEnabled());
    vehicles->SelectRow(2);
    EXPECT_FALSE(page->addMemberButton->isEnabled());

    // A member that does not come in time is reported, and "Добавить" is back.
    vehicles->SelectRow(1);
    page->addMemberButton->click();
    ASSERT_EQ(TakeSoob().size(), 1);
    // Moving the test clock 11 seconds ahead and polling ends the unanswered join: the operator is
    // told, and joining is offered again.
    now = now.addSecs(11);
    form->PollNotices();
    EXPECT_EQ(informed, QStringList({"Сервер не подтвердил добавление в группу"}));
    EXPECT_TRUE(page->addMemberButton->isEnabled());

    // While a group is being added there is no group to join.
    page->FirstButton()->click();
    EXPECT_FALSE(page->addMemberButton->isEnabled());
    vehicles->SelectRow(2);
    vehicles->SelectRow(1);
    EXPECT_FALSE(page->addMemberButton->isEnabled());
    page->AddMemberClick();
    EXPECT_TRUE(TakeSoob().isEmpty());
    page->SecondButton()->click();
    EXPECT_TRUE(page->addMemberButton->isEnabled());
}

// Group 1 has status 1, so "Внутренние" shows checked. "Новый" clears the name but keeps the box
// and locks the navigation bar, and the new group goes out with status 1.
TEST_F(WindowTest, NavigationIsRefusedWhileAPageIsBeingEdited) {
    Load("groupgps", {{{"n_abs", 1}, {"name", "Первая"}, {"status", 1}}});
    form->groupsPageButton->click();
    EXPECT_EQ(form->ActivePage(), "group");
    GroupsPage* page = form->groups;
    EXPECT_TRUE(page->internalCheck->isChecked());
    page->FirstButton()->click();
    EXPECT_EQ(page->groupNameEdit->text(), "");
    EXPECT_TRUE(page->internalCheck->isChecked());  // kept for the new group
    EXPECT_FALSE(form->navigationBar->isEnabled());
    page->groupNameEdit->setText("Ночная смена");
    page->FirstButton()->click();
    EXPECT_EQ(TakeSoob(), QStringList({"{\"$c$\":\"database\",\"command\":\"netadddatadatabase\","
                                       "\"nametable\":\"groupgps\",\"fields\":{\"name\":\"Ночная смена\","
                                       "\"status\":1}}"}));
}

// Group 1 has status 1|2 = 3: bit 1 is the box, and bit 2 is not shown. Adding from group 1 with
// no click sends status 1, so bit 2 is not copied, while one click sends an explicit 0. Adding
// from group 2, which has no status, sends none until the box is clicked. Editing group 1 with one
// click, or three, clears only bit 1: 3 becomes 2. Editing group 2 sends 1 after one click and an
// empty field list after none.
TEST_F(WindowTest, AGroupIsSavedWithTheInternalFlagItsBoxShows) {
    // The first group is internal and carries another flag the page does not show.
    Load("groupgps",
         {{{"n_abs", 1}, {"name", "Первая"}, {"status", 1 | 2}}, {{"n_abs", 2}, {"name", "Вторая"}}});
    GroupsPage* page = form->groups;
    struct Case {
        int row;
        bool adding;  // "Новый", else "Редактировать"
        int clicks;   // on "Внутренние"
        QString command;
    };
    const QString add =
        "{\"$c$\":\"database\",\"command\":\"netadddatadatabase\",\"nametable\":\"groupgps\","
        "\"fields\":{\"name\":\"Новая\"";
    const QString edit =
        "{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\",\"nametable\":\"groupgps\","
        "\"n_abs\":%1,\"fields\":{";
    const std::vector<Case> cases = {
        {1, true, 0, add + ",\"status\":1}}"},
        {1, true, 1, add + ",\"status\":0}}"},
        {2, true, 0, add + "}}"},
        {2, true, 1, add + ",\"status\":1}}"},
        {1, false, 1, edit.arg(1) + "\"status\":2}}"},
        {1, false, 3, edit.arg(1) + "\"status\":2}}"},
        {2, false, 1, edit.arg(2) + "\"status\":1}}"},
        {2, false, 0, edit.arg(2) + "}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        page->GroupsGrid()->SelectRow(c.row);
        (c.adding ? page->FirstButton() : page->SecondButton())->click();
        if (c.adding) {
            page->groupNameEdit->setText("Новая");
        }
        for (int i = 0; i < c.clicks; ++i) {
            page->internalCheck->click();
        }
        // After the save the page awaits its answer, and the second button cancels that wait, so
        // the next case starts in browse mode.
        page->FirstButton()->click();
        EXPECT_EQ(TakeSoob(), QStringList({c.command}));
        page->SecondButton()->click();
    }
}

}  // namespace
