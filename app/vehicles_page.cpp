/*
 * Shows the vehicles in a grid with a detail panel whose controls write into the current record
 * while it is added or edited. AddEdit registers each text edit with its column in edits_, and
 * SelectRow, ClearEdits and CheckedEdits walk that list. The IMEI edit, tracker type list, map
 * colour swatch and coordinate source buttons are handled one by one. Row order comes from outside
 * through ShowOrder, and Rebuild only calls refreshGPS.
 */
#include "vehicles_page.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/detail_layout.h"
#include "app/record_grid.h"
#include "app/table_access.h"
#include "tables/replica_table.h"

namespace {

constexpr int32_t kTypeColumn = 29;
constexpr int32_t kMapColourColumn = 30;
constexpr int32_t kCoordinatesColumn = 40;
const QString kImeiColumn = QStringLiteral("imei");

// The stored colour keeps red in the low byte, green in the next and blue in the third; the top
// byte is ignored. For example, 0x0080FF gives red 255, green 128, blue 0.
QColor SwatchColour(uint32_t stored) {
    return QColor(int(stored & 0xFF), int((stored >> 8) & 0xFF), int((stored >> 16) & 0xFF));
}

}  // namespace

// Grid column 0 ("№") and any unknown column map to 0.
int32_t VehicleGridColumnToTable(int column) {
    switch (column) {
        case 1:
            return 8;
        case 2:
            return 9;
        case 3:
            return 24;
        case 4:
            return 15;
        default:
            return 0;
    }
}

VehiclesPage::VehiclesPage(QWidget* navigationBar, const Dialogs& dialogs, QWidget* parent)
    : RecordPage(navigationBar, dialogs, parent) {
    auto* grid = new RecordGrid(
        {{QStringLiteral("№"), 21},
         {QStringLiteral("Номер"), 68},
         {QStringLiteral("Наименование"), 389},
         {QStringLiteral("Гос. номер"), 290},
         {QStringLiteral("Владелец"), 156}},
        [this](int32_t position, int column) {
            return TextAt(Table(), VehicleGridColumnToTable(column), position);
        },
        RecordGrid::Origins::Standard, this);
    // The batch form reads a whole column under one hold of the lock rather than one per cell.
    grid->SetColumnTexts([this](const std::vector<int32_t>& positions, int column) {
        return TextsAt(Table(), VehicleGridColumnToTable(column), positions);
    });
    StackGridPanelAndButtons(this, grid, MakeDetailPanel());
}

QLineEdit* VehiclesPage::AddEdit(QWidget* panel, const QString& caption, QRect geometry, int32_t column,
                                 int maxLength) {
    auto* edit = new QLineEdit(panel);
    edit->setGeometry(geometry);
    // A maxLength of 0 keeps QLineEdit's default limit.
    if (maxLength > 0) {
        edit->setMaxLength(maxLength);
    }
    CaptionLeftOf(panel, caption, geometry);
    // A column of 0 leaves the edit out of edits_ and unwired, so its caller handles it.
    if (column > 0) {
        edits_.push_back({edit, column});
        connect(edit, &QLineEdit::textChanged, this,
                [this, column](const QString& text) { WriteText(Table(), column, text); });
    }
    return edit;
}

QWidget* VehiclesPage::MakeDetailPanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel8"));
    panel->setFixedHeight(149);
    numberEdit = AddEdit(panel, QStringLiteral("Номер"), {63, 7, 67, 19}, 8, 16);
    imeiEdit = AddEdit(panel, QStringLiteral("IMEI"), {169, 7, 159, 19}, 0, 16);
    connect(imeiEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        bool ok = false;
        // Text that is not a whole number, or an empty edit, writes 0. WriteInt64IfChanged skips
        // the write when the record already holds the value.
        const qlonglong value = text.toLongLong(&ok);
        WriteInt64IfChanged(Table(), kImeiColumn, ok ? value : 0);
    });
    simEdit = AddEdit(panel, QStringLiteral("Номер SIM"), {397, 7, 90, 19}, 7, 10);
    plateEdit = AddEdit(panel, QStringLiteral("Гос. номер"), {575, 9, 90, 19}, 24);
    nameEdit = AddEdit(panel, QStringLiteral("Наименование"), {103, 33, 225, 19}, 9);
    trackerTypeCombo = new QComboBox(panel);
    trackerTypeCombo->setGeometry(397, 32, 90, 21);
    trackerTypeCombo->addItem(QStringLiteral("GT-20"));
    CaptionLeftOf(panel, QStringLiteral("Тип"), trackerTypeCombo->geometry());
    // Only the operator's choice is written; the page setting the list from a record writes nothing.
    connect(trackerTypeCombo, &QComboBox::activated, this,
            [this] { WriteInteger(Table(), kTypeColumn, trackerTypeCombo->currentIndex()); });
    trackerPasswordEdit = AddEdit(panel, QStringLiteral("Пароль"), {575, 32, 90, 19}, 14);
    ownerEdit = AddEdit(panel, QStringLiteral("Владелец"), {103, 58, 225, 19}, 15);
    responsiblePhoneEdit = AddEdit(panel, QStringLiteral("Телефон ответственного"), {488, 57, 177, 19}, 17);
    responsibleEdit = AddEdit(panel, QStringLiteral("Ответственный"), {103, 82, 225, 19}, 16);
    vinEdit = AddEdit(panel, QStringLiteral("VIN"), {363, 82, 124, 19}, 19);
    modelEdit = AddEdit(panel, QStringLiteral("Модель"), {538, 82, 127, 19}, 18);
    colourEdit = AddEdit(panel, QStringLiteral("Цвет"), {103, 107, 177, 19}, 20);
    mapColourSwatch = new QFrame(panel);
    mapColourSwatch->setGeometry(364, 105, 101, 21);
    mapColourSwatch->setFrameShape(QFrame::Box);
    mapColourSwatch->setAutoFillBackground(true);
    CaptionLeftOf(panel, QStringLiteral("Цвет на карте"), mapColourSwatch->geometry());
    PaintSwatch(0);
    mapColourButton = new QPushButton(QStringLiteral(".."), panel);
    mapColourButton->setGeometry(470, 105, 17, 21);
    connect(mapColourButton, &QPushButton::clicked, this, [this] { PickMapColourClick(); });
    deviceImeiEdit = AddEdit(panel, QStringLiteral("IMEI Велта"), {552, 107, 113, 19}, 31);
    noteEdit = AddEdit(panel, QStringLiteral("Примечание"), {103, 130, 562, 19}, 21);

    auto* box = new QGroupBox(QStringLiteral("Брать координаты"), panel);
    box->setGeometry(671, 6, 122, 70);
    auto* boxLayout = new QVBoxLayout(box);
    coordinateSource = new QButtonGroup(box);
    const QStringList sources = {QStringLiteral("Планшет"), QStringLiteral("Трекер")};
    for (int i = 0; i < sources.size(); ++i) {
        auto* radio = new QRadioButton(sources[i], box);
        boxLayout->addWidget(radio);
        coordinateSource->addButton(radio, i);
    }
    // idToggled also fires for the button being unchecked; only the newly checked id is written.
    connect(coordinateSource, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) {
            WriteInteger(Table(), kCoordinatesColumn, id);
        }
    });
    // Set last, after the group is wired, so the form starts on "Планшет". Per table_access, the
    // write this triggers changes nothing outside add or edit mode.
    SetCoordinateSource(0);
    return panel;
}

void VehiclesPage::PaintSwatch(uint32_t colour) {
    // The value is kept so the colour dialog opens on the colour the swatch shows.
    mapColour_ = colour;
    QPalette palette = mapColourSwatch->palette();
    palette.setColor(QPalette::Window, SwatchColour(colour));
    mapColourSwatch->setPalette(palette);
}

void VehiclesPage::SetCoordinateSource(int index) {
    if (QAbstractButton* button = coordinateSource->button(index)) {
        button->setChecked(true);
        return;
    }
    // A value outside the list shows neither source.
    coordinateSource->setExclusive(false);
    for (QAbstractButton* button : coordinateSource->buttons()) {
        button->setChecked(false);
    }
    coordinateSource->setExclusive(true);
}

void VehiclesPage::ClearEdits() {
    for (const TextEdit& e : edits_) {
        e.edit->clear();
    }
    imeiEdit->clear();
}

void VehiclesPage::SelectRow(int r) {
    const std::vector<int32_t>& idx = Grid()->Idx();
    if (idx.empty() || r < 1 || size_t(r) > idx.size()) {
        ClearEdits();
        PaintSwatch(0);
        trackerTypeCombo->setCurrentIndex(-1);
        SetCoordinateSource(0);
        return;
    }
    ReplicaTable* table = Table();
    const int32_t p = idx[size_t(r - 1)];
    {
        auto guard = table->Guard();
        table->SetRecordIndex(p);
    }
    for (const TextEdit& e : edits_) {
        e.edit->setText(TextAt(table, e.column, p));
    }
    // IMEI is read from column 23 and written under the name kImeiColumn.
    imeiEdit->setText(TextAt(table, 23, p));
    PaintSwatch(uint32_t(IntegerAt(table, kMapColourColumn, p)));
    const int32_t type = IntegerAt(table, kTypeColumn, p);
    // With the single "GT-20" item, type 0 shows it, while a negative type or type 1 shows no
    // choice.
    if (type <= trackerTypeCombo->count()) {
        trackerTypeCombo->setCurrentIndex(type >= 0 && type < trackerTypeCombo->count() ? type : -1);
    }
    SetCoordinateSource(IntegerAt(table, kCoordinatesColumn, p));
}

void VehiclesPage::StartAdding() {
    // Clearing after Add sends the emptied texts into the new record's edit buffer whenever Add
    // has put the table into add mode.
    Table()->Add();
    ClearEdits();
    PaintSwatch(0);
    trackerTypeCombo->setCurrentIndex(-1);
    SetCoordinateSource(0);
}

void VehiclesPage::PickMapColourClick() {
    const QColor colour = dialogs_.pickColor(this, SwatchColour(mapColour_));
    if (!colour.isValid()) {
        return;
    }
    // For example, a pick of red 255, green 128, blue 0 is stored as 255 + 128 × 256 = 33023.
    const uint32_t stored =
        uint32_t(colour.red()) | uint32_t(colour.green()) << 8 | uint32_t(colour.blue()) << 16;
    PaintSwatch(stored);
    WriteCardinal(Table(), kMapColourColumn, stored);
}

void VehiclesPage::Rebuild() {
    // Without a refreshGPS handler, a rebuild does nothing.
    if (refreshGPS) {
        refreshGPS();
    }
}

void VehiclesPage::ShowOrder(std::vector<int32_t> order) {
    // The highlighted row may now show another vehicle, so the panel is refilled from it.
    if (ApplyOrder(std::move(order))) {
        SelectRow(Grid()->CurrentRow());
    }
}

std::vector<std::pair<QString, QLineEdit*>> VehiclesPage::CheckedEdits() const {
    // The IMEI edit comes first under its column name. Each other edit follows with the name of
    // the field at index column − 1, and an edit without such a field is left out.
    std::vector<std::pair<QString, QLineEdit*>> edits = {{kImeiColumn, imeiEdit}};
    for (const TextEdit& e : edits_) {
        if (const TableColumn* column = Table()->GetFieldIndex(e.column - 1)) {
            edits.emplace_back(column->name, e.edit);
        }
    }
    return edits;
}
