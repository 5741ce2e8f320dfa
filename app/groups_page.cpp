/*
 * Runs the groups page: a groups grid over the page's own table, a members grid over gpsug rows
 * whose column 7 equals the selected group's identifier, and a vehicles grid over gps to add from.
 * Selecting a group row moves the table's current record, fills the name edit and the "Внутренние"
 * box, stores the identifier in Tek_n_abs_gtoupgps and rebuilds the members list through
 * REfreshGPSUG. "Добавить" posts a new gpsug record and keeps it in pending_ until REfreshGPSUG
 * finds it or CheckMemberTimeout passes its deadline, and MonaUp keeps the button off in between.
 * The grid lambdas read gpsug_ and gps_, which only SetTables sets.
 */
#include "groups_page.h"

#include <QCollator>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/detail_layout.h"
#include "app/find_bar.h"
#include "app/record_grid.h"
#include "app/record_order.h"
#include "app/table_access.h"
#include "app/vehicles_page.h"
#include "infra/bytes.h"
#include "infra/ticks.h"
#include "tables/replica_table.h"

namespace {

// Name of the integer field whose bit 1 is shown in, and changed by, the "Внутренние" box.
const QString kStatusColumn = QStringLiteral("status");
const QString kNameColumn = QStringLiteral("name");
// Shown by CheckMemberTimeout when a posted member has not appeared in gpsug before its deadline.
const QString kMemberNotConfirmed = QStringLiteral("Сервер не подтвердил добавление в группу");
// Seconds from the Post in AddMemberClick to the pending member's deadline.
constexpr int kMemberWaitSeconds = 10;

}  // namespace

GroupsPage::GroupsPage(QWidget* navigationBar, const Dialogs& dialogs, QWidget* parent)
    : RecordPage(navigationBar, dialogs, parent) {
    // The text lambda ignores the column index and returns column 7 of the page's table for the
    // position, the same column the name edit writes.
    auto* groupsGrid = new RecordGrid(
        {{QStringLiteral("№"), 21}, {QStringLiteral("Наименование"), 230}},
        [this](int32_t position, int) { return TextAt(Table(), 7, position); }, RecordGrid::Origins::Standard,
        this);
    // Only grid column 1 gets text, the member's name through MemberName; the three captionless
    // columns stay empty.
    membersGrid_ = new RecordGrid(
        {{QStringLiteral("№"), 21},
         {QStringLiteral("Наименование"), 97},
         {QString(), 192},
         {QString(), 164},
         {QString(), 169}},
        [this](int32_t position, int column) { return column == 1 ? MemberName(position) : QString(); },
        RecordGrid::Origins::Standard, this);
    // Grid columns are mapped to gps columns by VehicleGridColumnToTable, for single cells here
    // and for whole columns in SetColumnTexts below.
    vehiclesGrid_ = new RecordGrid(
        {{QStringLiteral("№"), 21},
         {QStringLiteral("Номер"), 102},
         {QStringLiteral("Наименование"), 204},
         {QStringLiteral("Гос. номер"), 160},
         {QStringLiteral("Владелец"), 155}},
        [this](int32_t position, int column) {
            return TextAt(gps_, VehicleGridColumnToTable(column), position);
        },
        RecordGrid::Origins::Standard, this);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel13"));
    panel->setFixedHeight(54);
    auto* caption = new QLabel(QStringLiteral("Наименование"), panel);
    caption->move(16, 9);
    groupNameEdit = new QLineEdit(panel);
    groupNameEdit->setGeometry(100, 6, 171, 19);
    // At most 16 characters can be typed, so at most 16 reach column 7 through textChanged.
    groupNameEdit->setMaxLength(16);
    internalCheck = new QCheckBox(QStringLiteral("Внутренние"), panel);
    internalCheck->setLayoutDirection(Qt::RightToLeft);
    internalCheck->move(16, 31);
    // Each keystroke writes the text straight into the current record of the page's table; nothing
    // is buffered in the page.
    connect(groupNameEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { WriteText(Table(), 7, text); });
    // Only the changed bit is remembered here; SendWithRecord writes it with the record and
    // UndoShown drops it.
    connect(internalCheck, &QCheckBox::toggled, this,
            [this](bool on) { statusChanges_.Change(Table(), 1, on); });

    auto* left = new QWidget(this);
    left->setFixedWidth(280);
    StackGridPanelAndButtons(left, groupsGrid, panel);

    auto* members = new QWidget(this);
    members->setFixedHeight(352);
    auto* membersLayout = new QVBoxLayout(members);
    membersLayout->setContentsMargins(0, 0, 0, 0);
    membersLayout->setSpacing(0);
    membersLayout->addSpacing(34);
    membersLayout->addWidget(membersGrid_, 1);
    auto* bar = new QWidget(members);
    bar->setFixedHeight(48);
    addMemberButton = new QPushButton(QStringLiteral("Добавить"), bar);
    addMemberButton->setGeometry(6, 7, 91, 34);
    addMemberButton->setFlat(true);
    removeMemberButton = new QPushButton(QStringLiteral("Удалить"), bar);
    removeMemberButton->setGeometry(103, 7, 91, 34);
    removeMemberButton->setFlat(true);
    // The find of the vehicles list stands right above it, beside the member buttons.
    vehicleFinder_ = new FindBar(vehiclesGrid_, bar);
    vehicleFinder_->setGeometry(200, 7, 480, 34);
    membersLayout->addWidget(bar);
    connect(addMemberButton, &QPushButton::clicked, this, [this] { AddMemberClick(); });
    connect(removeMemberButton, &QPushButton::clicked, this, [this] { RemoveMemberClick(); });

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(4, 0, 0, 0);
    rightLayout->setSpacing(0);
    rightLayout->addWidget(members);
    rightLayout->addWidget(vehiclesGrid_, 1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(left);
    layout->addWidget(right, 1);

    // Selecting a member makes it gpsug's current record, which is the record RemoveMemberClick
    // deletes.
    connect(membersGrid_, &RecordGrid::rowSelected, this, [this](int r) { MemberSelected(r); });
    connect(vehiclesGrid_, &RecordGrid::rowSelected, this, [this](int r) { VehicleSelected(r); });
    // Record identifiers for both grids are read from column 1 of their tables.
    membersGrid_->SetRecordId([this](int32_t p) { return IntegerAt(gpsug_, 1, p); });
    vehiclesGrid_->SetColumnTexts([this](const std::vector<int32_t>& positions, int column) {
        return TextsAt(gps_, VehicleGridColumnToTable(column), positions);
    });
    vehiclesGrid_->SetRecordId([this](int32_t p) { return IntegerAt(gps_, 1, p); });
    // When the shown rows change, the row under the cursor may be another record, so the selection
    // handlers run again for it.
    connect(membersGrid_, &RecordGrid::shownChanged, this,
            [this] { MemberSelected(membersGrid_->CurrentRow()); });
    connect(vehiclesGrid_, &RecordGrid::shownChanged, this,
            [this] { VehicleSelected(vehiclesGrid_->CurrentRow()); });
    // Both buttons stay off until a group has been selected and REfreshGPSUG and VehicleSelected
    // have judged them.
    addMemberButton->setEnabled(false);
    removeMemberButton->setEnabled(false);
}

// groupgps becomes the page's Table(); gpsug and gps are only held for the members and vehicles
// grids.
void GroupsPage::SetTables(ReplicaTable* groupgps, ReplicaTable* gpsug, ReplicaTable* gps) {
    SetTable(groupgps);
    gpsug_ = gpsug;
    gps_ = gps;
}

// Column 8 of a gpsug row holds the vehicle's identifier (HasMember compares it with gps column
// 1), and the name is looked up in gps by that identifier.
QString GroupsPage::MemberName(int32_t memberPosition) {
    return TextOfRecord(gps_, kNameColumn, IntegerAt(gpsug_, 8, memberPosition));
}

void GroupsPage::Rebuild() {
    // Sorts the page's table by column 0; when ApplyOrder reports that it took the order, the
    // current row is selected again so the edit, the box and the members follow it.
    ShowSortedPositions(Table(), 0, [this](std::vector<int32_t> order) {
        if (ApplyOrder(std::move(order))) {
            SelectRow(Grid()->CurrentRow());
        }
    });
}

// r is a 1-based grid row. An empty grid or an out-of-range row only clears the name edit, leaving
// Tek_n_abs_gtoupgps and the members list as they were.
void GroupsPage::SelectRow(int r) {
    const std::vector<int32_t>& idx = Grid()->Idx();
    if (idx.empty() || r < 1 || size_t(r) > idx.size()) {
        groupNameEdit->clear();
        return;
    }
    ReplicaTable* table = Table();
    const int32_t p = idx[size_t(r - 1)];
    {
        // The guard is held only while the current record is moved and is released before the
        // reads below.
        auto guard = table->Guard();
        table->SetRecordIndex(p);
    }
    groupNameEdit->setText(TextAt(table, 7, p));
    // The group's identifier from column 1, which REfreshGPSUG matches against gpsug column 7.
    Tek_n_abs_gtoupgps = IntegerAt(table, 1, p);
    // Reads the status of the record just made current, truncated to its low byte, and shows bit 1
    // of it.
    internalCheck->setChecked(GetBit(uint8_t(CurrentInteger(table, kStatusColumn)), 1));
    REfreshGPSUG();
}

void GroupsPage::REfreshGPSUG() {
    if (gpsug_ == nullptr) {
        return;
    }
    // The pending member is dropped as soon as it is found, before the list is rebuilt, so
    // VehicleSelected below may enable "Добавить" again.
    if (pending_ && HasMember(pending_->group, pending_->vehicle)) {
        pending_.reset();
    }
    std::vector<std::pair<QString, int32_t>> members;
    {
        auto guard = gpsug_->Guard();
        // Positions run from 1 to CountRecordFilter, all scanned under one guard, and MemberName
        // is called inside it.
        for (int32_t p = 1; p <= gpsug_->CountRecordFilter; ++p) {
            if (IntegerAt(gpsug_, 7, p) == Tek_n_abs_gtoupgps) {
                members.emplace_back(MemberName(p), p);
            }
        }
    }
    // Case-insensitive locale collation; stable_sort keeps members with equal names in their gpsug
    // position order.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(members.begin(), members.end(), [&collator](const auto& a, const auto& b) {
        return collator.compare(a.first, b.first) < 0;
    });
    std::vector<int32_t> idx;
    for (const auto& m : members) {
        idx.push_back(m.second);
    }
    // The members grid's index holds gpsug positions, in name order.
    membersGrid_->SetIdx(std::move(idx));
    removeMemberButton->setEnabled(!membersGrid_->Idx().empty());
    // MonaUp compares vehicles with the member names, so the add button is judged again against
    // the new list.
    VehicleSelected(vehiclesGrid_->CurrentRow());
    membersGrid_->viewport()->update();
    // Moves gpsug's current record to the member now under the cursor, which can differ after the
    // rebuild.
    MemberSelected(membersGrid_->CurrentRow());
}

// The order comes from the vehicles page; the grid keeps gps positions.
void GroupsPage::ShowVehicleOrder(std::vector<int32_t> order) {
    vehiclesGrid_->SetIdx(std::move(order));
    vehiclesGrid_->viewport()->update();
    // The row may now show another vehicle, so whether it may be added is decided again.
    VehicleSelected(vehiclesGrid_->CurrentRow());
}

void GroupsPage::MemberSelected(int r) {
    const std::vector<int32_t>& idx = membersGrid_->Idx();
    // Rows outside the list leave gpsug's current record where it was.
    if (!idx.empty() && r >= 1 && size_t(r) <= idx.size()) {
        auto guard = gpsug_->Guard();
        gpsug_->SetRecordIndex(idx[size_t(r - 1)]);
    }
}

void GroupsPage::VehicleSelected(int r) {
    addMemberButton->setEnabled(MonaUp(r));
}

// down is a 1-based row of the vehicles grid. False for a row out of range, an empty groups grid,
// a group being added, or a member still pending.
bool GroupsPage::MonaUp(int down) {
    const std::vector<int32_t>& vehicles = vehiclesGrid_->Idx();
    if (vehicles.empty() || down < 1 || size_t(down) > vehicles.size()) {
        return false;
    }
    // Without a group to join there is nothing to add to; a group being added is none yet, and the
    // row selected in the groups grid is another group.
    if (Grid()->Idx().empty() || Adding() || pending_) {
        return false;
    }
    // Column 9 of the vehicle is compared with each member's name; only an exact, case-sensitive
    // match blocks the vehicle.
    const QString s = TextAt(gps_, 9, vehicles[size_t(down - 1)]);
    for (int32_t member : membersGrid_->Idx()) {
        if (MemberName(member) == s) {
            return false;
        }
    }
    return true;
}

void GroupsPage::AddMemberClick() {
    if (gpsug_ == nullptr || !MonaUp(vehiclesGrid_->CurrentRow())) {
        return;
    }
    // The group comes from the groups grid's current row and the vehicle from the vehicles grid's
    // current row, both read by identifier in column 1.
    const int32_t group = IntegerAt(Table(), 1, Grid()->Idx()[size_t(Grid()->CurrentRow() - 1)]);
    const int32_t vehicle = IntegerAt(gps_, 1, vehiclesGrid_->Idx()[size_t(vehiclesGrid_->CurrentRow() - 1)]);
    // A new gpsug record is filled by field name and posted; the members list changes only when
    // the record comes back and REfreshGPSUG runs.
    gpsug_->Add();
    WriteInteger(gpsug_, QStringLiteral("n_absg"), group);
    WriteInteger(gpsug_, QStringLiteral("n_absu"), vehicle);
    WriteInteger(gpsug_, QStringLiteral("typeu"), 1);
    gpsug_->Post();
    // The deadline is 10 seconds after now; until then MonaUp returns false for every vehicle.
    pending_ = PendingMember{group, vehicle, CurrentDateTime().addSecs(kMemberWaitSeconds)};
    addMemberButton->setEnabled(false);
}

// Linear scan over positions 1 to CountRecordFilter for a row with both identifiers, under gpsug's
// guard.
bool GroupsPage::HasMember(int32_t group, int32_t vehicle) {
    auto guard = gpsug_->Guard();
    for (int32_t p = 1; p <= gpsug_->CountRecordFilter; ++p) {
        if (IntegerAt(gpsug_, 7, p) == group && IntegerAt(gpsug_, 8, p) == vehicle) {
            return true;
        }
    }
    return false;
}

// The button is back before the message is shown, which waits for the operator.
void GroupsPage::CheckMemberTimeout(const QDateTime& now) {
    // Fires only once the time is strictly past the deadline; with nothing pending it does
    // nothing.
    if (!pending_ || now <= pending_->deadline) {
        return;
    }
    // pending_ is cleared before VehicleSelected so that MonaUp can enable the button again.
    pending_.reset();
    VehicleSelected(vehiclesGrid_->CurrentRow());
    dialogs_.inform(this, kMemberNotConfirmed);
}

void GroupsPage::RemoveMemberClick() {
    // Asks for confirmation and deletes gpsug's current record, the one MemberSelected last
    // positioned; the list itself changes only when REfreshGPSUG runs again.
    if (gpsug_ != nullptr && !membersGrid_->Idx().empty() && dialogs_.confirm(this, kDeleteQuestion)) {
        gpsug_->DeleteRecordCurrent();
    }
}

// The box keeps its state for the new group, and what it shows is what the group is saved with.
void GroupsPage::StartAdding() {
    // Clearing the edit after Add fires textChanged, which writes an empty name into the new
    // record.
    Table()->Add();
    groupNameEdit->clear();
    statusChanges_.Clear();
    // setChecked is not called, so toggled does not fire; a checked box is recorded here by hand
    // so that the new group is saved with it.
    if (internalCheck->isChecked()) {
        statusChanges_.Change(Table(), 1, true);
    }
    // Adding() is now true, so MonaUp turns "Добавить" off.
    VehicleSelected(vehiclesGrid_->CurrentRow());
}
