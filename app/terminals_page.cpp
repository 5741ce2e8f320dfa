/*
 * Shows the terminals of the "gpeople" table in a sortable grid with a detail panel, and fetches
 * or uploads each holder's photo as a file through the session client. Selecting a row moves the
 * table's record, fills the panel and asks for the row's photo unless the same foto is already
 * shown. The replies then come back through CheckPhotoTimeout, PhotoArrived and PhotoMissing,
 * matched on photoLocalName. While a record is added or edited, the three flag boxes collect
 * changed "rez" bits in rezChanges_, and a picked photo waits in picked_. SendWithRecord writes or
 * sends both on save, and UndoShown drops them on cancel.
 */
#include "terminals_page.h"

#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImageReader>
#include <QLocale>
#include <QSignalBlocker>
#include <QUuid>

#include "app/detail_layout.h"
#include "app/record_grid.h"
#include "app/record_order.h"
#include "app/table_access.h"
#include "infra/bytes.h"
#include "infra/json_text.h"
#include "infra/session_texts.h"
#include "infra/ticks.h"
#include "session/session_client.h"
#include "tables/replica_table.h"

namespace {

const QString kRez = QStringLiteral("rez");
const QString kStatus = QStringLiteral("status");
const QString kNotSaved = QStringLiteral("Не введен объект в стационарном режиме");
const QString kPhotoMissing = QStringLiteral("Фото нет на сервере");
const QString kPhotoNotReceived = QStringLiteral("Фото не получено");
const QString kPhotoNotRequested = QStringLiteral("Фото не запрошено: очередь отправки заполнена");
const QString kPhotoNotSent = QStringLiteral("Фото не отправлено: %1");
constexpr int kPhotoWaitSeconds = 10;

// setAutoTransform applies the orientation stored in the image file, so a rotated camera photo
// shows upright. A file that cannot be read gives a null image.
QImage ReadPicture(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read();
}

}  // namespace

// Gives an empty text when Qt returns a null UUID; otherwise the text comes without braces, in
// upper case.
QString NewGUIDStr() {
    const QUuid id = QUuid::createUuid();
    return id.isNull() ? QString() : id.toString(QUuid::WithoutBraces).toUpper();
}

TerminalsPage::TerminalsPage(QWidget* navigationBar, const Dialogs& dialogs, QWidget* parent)
    : RecordPage(navigationBar, dialogs, parent) {
    auto* grid = new RecordGrid(
        {{QStringLiteral("№"), 21},
         {QStringLiteral("ФИО"), 281},
         {QStringLiteral("Телефон"), 108},
         {QStringLiteral("Адрес"), 244},
         {QStringLiteral("Регистрация"), 111}},
        [this](int32_t position, int column) -> QString {
            // Grid column 0 ("№") and any column outside 1 to 4 give an empty text here.
            switch (column) {
                case 1:
                    return TextAt(Table(), QStringLiteral("fio"), position);
                case 2:
                    return TextAt(Table(), QStringLiteral("tel"), position);
                case 3:
                    return TextAt(Table(), QStringLiteral("address"), position);
                case 4:
                    // Registration is derived from several fields, so it has its own method rather
                    // than a single column.
                    return RegistrationText(position);
                default:
                    return {};
            }
        },
        RecordGrid::Origins::Terminals, this);
    StackGridPanelAndButtons(this, grid, MakeDetailPanel());
    // The page orders the rows by its sort field itself; the registration column, which has no order
    // of its own, is sorted by the grid (dates as dates), and a second press reverses either.
    grid->SetPageSorts({-1, 0, 1, 2, 3});
    connect(grid, &RecordGrid::headerPressed, this, [this](int column) { SortByColumn(column); });

    terminalMenu = new QMenu(this);
    resetRequestsAction = terminalMenu->addAction(QStringLiteral("Сброс запросов"));
    terminalMenu->addSeparator();
    resetRegistrationAction = terminalMenu->addAction(QStringLiteral("Сброс регистрации"));
    connect(resetRequestsAction, &QAction::triggered, this, [this] { ResetRequestsClick(); });
    connect(resetRegistrationAction, &QAction::triggered, this, [this] { ResetRegistrationClick(); });
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu's actions are enabled from the current record just before it pops up, so they match
    // the row under the highlight.
    connect(grid, &QWidget::customContextMenuRequested, this, [this, grid](const QPoint& at) {
        TerminalMenuShown();
        terminalMenu->popup(grid->viewport()->mapToGlobal(at));
    });
}

QWidget* TerminalsPage::MakeDetailPanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel5"));
    panel->setFixedHeight(174);
    // Each edit with a column name writes its text into that column on every change. Per
    // table_access, this changes the record only in add or edit mode, so filling the panel from a
    // record writes nothing outside those modes.
    auto edit = [this, panel](const QString& caption, QRect geometry, const QString& column) {
        auto* e = new QLineEdit(panel);
        e->setGeometry(geometry);
        CaptionLeftOf(panel, caption, geometry);
        if (!column.isEmpty()) {
            connect(e, &QLineEdit::textChanged, this,
                    [this, column](const QString& text) { WriteText(Table(), column, text); });
        }
        return e;
    };
    fullNameEdit = edit(QStringLiteral("ФИО"), {58, 21, 423, 19}, QStringLiteral("fio"));
    addressEdit = edit(QStringLiteral("Адрес"), {58, 47, 423, 19}, QStringLiteral("address"));
    phoneEdit = edit(QStringLiteral("Телефон"), {58, 72, 148, 19}, QStringLiteral("tel"));
    // The object number edit gets no column here because it needs its own handler, which writes
    // "number" and also refreshes the object name.
    objectNumberEdit = edit(QStringLiteral("Номер объекта"), {199, 97, 58, 19}, QString());
    connect(objectNumberEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        WriteText(Table(), QStringLiteral("number"), text);
        ShowObjectName();
    });
    objectNameEdit = new QLineEdit(panel);
    objectNameEdit->setGeometry(263, 97, 218, 19);
    objectNameEdit->setReadOnly(true);

    auto box = [this, panel](const QString& caption, QPoint at) {
        auto* c = new QCheckBox(caption, panel);
        c->setLayoutDirection(Qt::RightToLeft);
        c->setGeometry(at.x(), at.y(), 97, 17);
        return c;
    };
    stationaryCheck = box(QStringLiteral("Стационарная"), {8, 97});
    patrolCheck = box(QStringLiteral("Патруль"), {8, 120});
    blockedCheck = box(QStringLiteral("Заблокировать"), {384, 122});
    // The boxes map to "rez" bits 1, 2 and 3 in this order. Each lambda captures bit by value
    // before the increment.
    uint8_t bit = 1;
    for (QCheckBox* c : {stationaryCheck, patrolCheck, blockedCheck}) {
        connect(c, &QCheckBox::toggled, this, [this, bit](bool on) { rezChanges_.Change(Table(), bit, on); });
        ++bit;
    }

    auto* frame = new QGroupBox(QStringLiteral("Фотография"), panel);
    frame->setGeometry(492, 5, 118, 134);
    photo = new QLabel(panel);
    photo->setGeometry(496, 23, 110, 113);
    photo->setScaledContents(true);
    photo->setAlignment(Qt::AlignCenter);
    photo->setWordWrap(true);
    photoLoading = new QLabel(QStringLiteral("Загрузка..."), panel);
    photoLoading->move(524, 72);
    photoLoading->hide();
    loadPhotoButton = new QPushButton(QStringLiteral("Загрузить"), panel);
    loadPhotoButton->setGeometry(492, 145, 118, 26);
    connect(loadPhotoButton, &QPushButton::clicked, this, [this] { LoadPhotoClick(); });
    // Tab goes through the panel as it reads, row by row.
    QWidget* const order[] = {fullNameEdit,   addressEdit, phoneEdit,    stationaryCheck, objectNumberEdit,
                              objectNameEdit, patrolCheck, blockedCheck, loadPhotoButton};
    for (size_t k = 1; k < std::size(order); ++k) {
        QWidget::setTabOrder(order[k - 1], order[k]);
    }
    return panel;
}

// The result is "Зарегистрирован" when status bit 1 is set. Otherwise it is "Не запрашивал" when
// smsdate is 0. Otherwise it is the smsdate day in the locale's short format, followed by the
// smssend number.
QString TerminalsPage::RegistrationText(int32_t position) {
    ReplicaTable* table = Table();
    if (GetBit(uint8_t(IntegerAt(table, kStatus, position)), 1)) {
        return QStringLiteral("Зарегистрирован");
    }
    const int32_t day = IntegerAt(table, QStringLiteral("smsdate"), position);
    if (day == 0) {
        return QStringLiteral("Не запрашивал");
    }
    // smsdate counts whole days from the base date on this line; day 1 is the day after it.
    const QDate date = QDate(1899, 12, 30).addDays(day);
    return QLocale().toString(date, QLocale::ShortFormat) + u' ' +
           QString::number(IntegerAt(table, QStringLiteral("smssend"), position));
}

void TerminalsPage::Rebuild() {
    // When ApplyOrder declines the new order, the sort field, header and selection are all left
    // alone.
    ShowSortedPositions(Table(), SG1Sort, [this](std::vector<int32_t> order) {
        if (!ApplyOrder(std::move(order))) {
            return;
        }
        Grid()->Model().SetSortField(SG1Sort);
        Grid()->horizontalHeader()->viewport()->update();
        // The highlighted row may now show another terminal: the detail panel follows it, as on the
        // other pages, so that it and the pop-up menu never act on a record the operator does not see.
        SelectRow(Grid()->CurrentRow());
    });
}

// SG1Sort is kept and passed to ShowSortedPositions, so later rebuilds sort the same way.
void TerminalsPage::SortByColumn(int column) {
    SG1Sort = column;
    if (Table() != nullptr) {
        Table()->RefreshYes = true;
    }
    Rebuild();
}

// r is a 1-based grid row, and Idx maps it to the table position. A row outside Idx empties the
// text edits and the photo box, but leaves the check boxes as they are.
void TerminalsPage::SelectRow(int r) {
    const std::vector<int32_t>& idx = Grid()->Idx();
    if (idx.empty() || r < 1 || size_t(r) > idx.size()) {
        fullNameEdit->clear();
        addressEdit->clear();
        phoneEdit->clear();
        objectNumberEdit->clear();
        ClearPhoto();
        return;
    }
    ReplicaTable* table = Table();
    const int32_t p = idx[size_t(r - 1)];
    {
        // The lock is held only to move the record. Each TextAt and IntegerAt below takes it again
        // for its own read.
        auto guard = table->Guard();
        table->SetRecordIndex(p);
    }
    fullNameEdit->setText(TextAt(table, QStringLiteral("fio"), p));
    addressEdit->setText(TextAt(table, QStringLiteral("address"), p));
    phoneEdit->setText(TextAt(table, QStringLiteral("tel"), p));
    objectNumberEdit->setText(TextAt(table, QStringLiteral("number"), p));
    const auto rez = uint8_t(IntegerAt(table, kRez, p));
    stationaryCheck->setChecked(GetBit(rez, 1));
    patrolCheck->setChecked(GetBit(rez, 2));
    blockedCheck->setChecked(GetBit(rez, 3));
    const QString foto = TextAt(table, QStringLiteral("foto"), p);
    if (foto.isEmpty()) {
        ClearPhoto();
    } else if (foto != photoServerPath) {
        photo->clear();
        RequestPhoto(foto);
    }
}

void TerminalsPage::RequestPhoto(const QString& foto) {
    // The server's reply arrives under this fresh local name, so PhotoArrived can tell it from a
    // reply to an earlier fetch.
    const QString name = NewGUIDStr() + QStringLiteral(".jpg");
    // A full outgoing queue ends the fetch at once. With no client, nothing is sent, yet the fetch
    // still counts as under way and ends at the timeout.
    if (SessionClient* c = client ? client() : nullptr;
        c != nullptr && !c->outgoing.PutSoob(GetFileRequest(foto).Name(name).Text())) {
        // Asked for again at the next selection, like a photo that did not come.
        photoServerPath = foto;
        EndPhotoFetch(kPhotoNotRequested);
        return;
    }
    photoLoading->show();
    photoLocalName = name;
    photoServerPath = foto;
    // The deadline CheckPhotoTimeout compares against is kPhotoWaitSeconds (10 s) after the
    // request.
    photoShownAt = CurrentDateTime().addSecs(kPhotoWaitSeconds);
}

// Only a fetch under way times out; a photo that has come stays for as long as its row's foto is the
// same.
void TerminalsPage::CheckPhotoTimeout(const QDateTime& now) {
    // An empty photoLocalName means no fetch is under way, so nothing times out.
    if (!photoLocalName.isEmpty() && now > photoShownAt) {
        EndPhotoFetch(kPhotoNotReceived);
    }
}

void TerminalsPage::PhotoMissing(const QString& nameInServ) {
    if (!photoLocalName.isEmpty() && (nameInServ.isEmpty() || nameInServ == photoServerPath)) {
        EndPhotoFetch(kPhotoMissing);
    }
}

void TerminalsPage::PhotoNotSent(const QString& reason) {
    // Only "refused" and "unreadable" have their own text; any other reason is reported as a path
    // that is too long.
    const QString why = reason == u"refused"      ? QStringLiteral("сервер его не принял")
                        : reason == u"unreadable" ? QStringLiteral("файл не читается")
                                                  : QStringLiteral("слишком длинный путь к файлу");
    dialogs_.inform(this, kPhotoNotSent.arg(why));
}

// photoServerPath stays, so that the rebuilds of the table leave the box as it is until the row is
// selected again.
void TerminalsPage::EndPhotoFetch(const QString& text) {
    photoLocalName.clear();
    photoLoading->hide();
    photo->setText(text);
}

void TerminalsPage::ClearPhoto() {
    // Clearing photoServerPath after ending the fetch lets the next non-empty foto be fetched,
    // even one equal to the foto shown before.
    EndPhotoFetch(QString());
    photoServerPath.clear();
}

void TerminalsPage::PhotoArrived(const QString& name) {
    // A file whose name is not that of the fetch under way is ignored, as is a late one after a
    // timeout or a newer request.
    if (name.isEmpty() || name != photoLocalName) {
        return;
    }
    photoLoading->hide();
    const QString path = kTempDir + u'/' + name;
    // A file that is no picture leaves the box empty; it is not kept either way.
    photo->setPixmap(QPixmap::fromImage(ReadPicture(path)));
    photo->repaint();
    QFile::remove(path);
    photoLocalName.clear();
}

// Only the rows in the object table's filtered view are scanned, and the first match wins. The
// lock is held across the whole scan so the view cannot change midway.
QString TerminalsPage::GetNameObj(int32_t number) {
    if (object_ == nullptr) {
        return {};
    }
    auto guard = object_->Guard();
    for (int32_t p = 1; p <= object_->CountRecordFilter; ++p) {
        if (IntegerAt(object_, 7, p) == number) {
            return TextAt(object_, 8, p);
        }
    }
    return {};
}

// The object's name follows its number, and a box the operator has not touched shows the flag the
// record now holds.
void TerminalsPage::ChangeShown() {
    ShowObjectName();
    const uint8_t rez = StoredFlags(Table(), kRez);
    uint8_t bit = 1;
    for (QCheckBox* box : {stationaryCheck, patrolCheck, blockedCheck}) {
        if (!rezChanges_.Changed(bit)) {
            // Blocking signals keeps this refresh from being recorded in rezChanges_ as the
            // operator's change.
            const QSignalBlocker quiet(box);
            box->setChecked(GetBit(rez, bit));
        }
        ++bit;
    }
}

void TerminalsPage::ShowObjectName() {
    bool ok = false;
    const int32_t number = objectNumberEdit->text().toInt(&ok);
    // Text that is not a whole number is looked up as -1.
    objectNameEdit->setText(GetNameObj(ok ? number : -1));
}

void TerminalsPage::StartAdding() {
    fullNameEdit->clear();
    addressEdit->clear();
    phoneEdit->clear();
    objectNumberEdit->clear();
    objectNameEdit->clear();
    // These unchecks fire toggled before Add. rezChanges_.Change ignores them unless the table is
    // already in add or edit mode, and Clear then drops whatever was recorded.
    stationaryCheck->setChecked(false);
    patrolCheck->setChecked(false);
    blockedCheck->setChecked(false);
    rezChanges_.Clear();
    Table()->Add();
}

bool TerminalsPage::ReadyToSave() {
    // A stationary terminal can be saved only with a number that names an existing object. For
    // example, "0", or a number with no object (which leaves the name empty), shows kNotSaved and
    // blocks saving.
    if (stationaryCheck->isChecked() &&
        (objectNameEdit->text().isEmpty() || objectNumberEdit->text() == QStringLiteral("0"))) {
        dialogs_.inform(this, kNotSaved);
        return false;
    }
    return true;
}

// The picked photo is shown at once and sent with the record; the box then counts as showing the new
// foto, so the record's update does not fetch back what was just sent.
void TerminalsPage::LoadPhotoClick() {
    if (!InAddOrEdit(Table())) {
        return;
    }
    const QString path = dialogs_.openPicture(this);
    if (path.isEmpty()) {
        return;
    }
    const QString suffix = QFileInfo(path).suffix();
    // For example, a picked "a.png" goes to the server as kPhotoFolder + GUID + ".png"; a file
    // without a suffix gets no dot.
    const QString nameInServ = kPhotoFolder + NewGUIDStr() + (suffix.isEmpty() ? QString() : u'.' + suffix);
    // The state from before the first pick is kept, so that after several picks "Отменить" still
    // goes back to the photo the record had.
    if (!picked_) {
        picked_ = PickedPhoto{
            {}, {}, photo->pixmap(), photo->text(), photoLocalName.isEmpty() ? photoServerPath : QString()};
    }
    picked_->path = path;
    picked_->nameInServ = nameInServ;
    // A fetch under way is dropped, so its late arrival cannot replace the picked photo.
    photoLocalName.clear();
    photoLoading->hide();
    photo->setPixmap(QPixmap::fromImage(ReadPicture(path)));
    photoServerPath = nameInServ;
    WriteText(Table(), QStringLiteral("foto"), nameInServ);
}

void TerminalsPage::SendWithRecord() {
    // The changed "rez" bits are written before the photo is handled, even when no photo was
    // picked.
    rezChanges_.Write(Table());
    if (!picked_) {
        return;
    }
    // With no client, the photo is dropped without a message; a full file queue is reported. In
    // both cases picked_ is cleared.
    if (SessionClient* c = client ? client() : nullptr;
        c != nullptr && !c->outgoingFiles.PutSoob(PutFileText(picked_->nameInServ, picked_->path))) {
        dialogs_.inform(this, kPhotoNotSent.arg(QStringLiteral("очередь файлов заполнена")));
    }
    picked_.reset();
}

void TerminalsPage::UndoShown() {
    rezChanges_.Clear();
    if (!picked_) {
        return;
    }
    // Before the pick, the box showed either a picture or a text (a message, or empty), never
    // both, so a null pixmap means the text is restored.
    if (picked_->pixmapBefore.isNull()) {
        photo->setText(picked_->textBefore);
    } else {
        photo->setPixmap(picked_->pixmapBefore);
    }
    // When fotoBefore is empty, the photo that was on its way is asked for again at the next
    // selection.
    photoServerPath = picked_->fotoBefore;
    picked_.reset();
}

void TerminalsPage::TerminalMenuShown() {
    if (Grid()->Idx().empty()) {
        resetRequestsAction->setEnabled(false);
        resetRegistrationAction->setEnabled(false);
        return;
    }
    // Only one action is enabled at a time: a registered terminal can have its registration reset,
    // any other its requests.
    const bool registered = GetBit(uint8_t(CurrentInteger(Table(), kStatus)), 1);
    resetRequestsAction->setEnabled(!registered);
    resetRegistrationAction->setEnabled(registered);
}

void TerminalsPage::ResetRequestsClick() {
    ReplicaTable* table = Table();
    if (table == nullptr || Grid()->Idx().empty()) {
        return;
    }
    table->Edit();
    WriteInteger(table, QStringLiteral("smssend"), 0);
    table->Post();
}

void TerminalsPage::ResetRegistrationClick() {
    ReplicaTable* table = Table();
    if (table == nullptr || Grid()->Idx().empty()) {
        return;
    }
    table->Edit();
    // Only status bit 1 is cleared; the other low bits are those the replica holds for the record
    // when this is called.
    WriteFlagBits(table, kStatus, {{1, false}});
    table->Post();
}

// The pairs name the column each edit belongs to; the object name edit is not among them.
std::vector<std::pair<QString, QLineEdit*>> TerminalsPage::CheckedEdits() const {
    return {{QStringLiteral("fio"), fullNameEdit},
            {QStringLiteral("address"), addressEdit},
            {QStringLiteral("tel"), phoneEdit},
            {QStringLiteral("number"), objectNumberEdit}};
}
