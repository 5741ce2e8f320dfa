/*
 * Runs the browse/edit cycle that record pages share. StackGridPanelAndButtons stacks the find
 * bar, grid, detail panel and button bar, and wires the grid's signals. The first button starts an
 * addition or, in edit mode, checks and posts the record; the second starts editing or cancels;
 * the third deletes after a confirmation. After Post the page leaves edit mode at once if
 * CommandHandedOver reported a refusal, and otherwise waits until Answered sees the saved
 * command's mark. RecordChangedUnderEdit compares stored texts with shownTexts_, and ApplyOrder
 * installs a rebuild's order unless a save is pending.
 */
#include "record_page.h"

#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/find_bar.h"
#include "app/record_grid.h"
#include "app/table_access.h"
#include "exchange/column_captions.h"
#include "exchange/record_rules.h"
#include "infra/session_texts.h"
#include "tables/replica_table.h"

namespace {

// An edit whose text breaks a rule of the table, until the next save or the end of the edit.
const QString kMarkedEdit = QStringLiteral("QLineEdit { background-color: #FFD8D8; }");
const QString kChangedUnderEdit = QStringLiteral("Запись изменена другим оператором: ");
const QString kRecordGone = QStringLiteral("Запись удалена другим оператором");

}  // namespace

// The grid, finder and buttons stay null until StackGridPanelAndButtons runs, so InEditMode and
// the click handlers must not be reached before then.
RecordPage::RecordPage(QWidget* navigationBar, const Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), navigationBar_(navigationBar) {}

QPushButton* ColouredButton(const QString& caption, const QColor& colour, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    button->setPalette(palette);
    return button;
}

QWidget* RecordPage::MakeButtonBar(RecordGrid* grid, QWidget* detailPanel) {
    grid_ = grid;
    detail_ = detailPanel;
    detail_->setEnabled(false);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(41);
    first_ = ColouredButton(kNewCaption, QColor(0x00, 0x00, 0xFF), bar);
    first_->setGeometry(5, 8, 75, 25);
    second_ = ColouredButton(kEditCaption, QColor(0x00, 0x80, 0x00), bar);
    second_->setGeometry(86, 8, 107, 25);
    third_ = ColouredButton(kDeleteCaption, QColor(0xFF, 0x00, 0x00), bar);
    third_->setGeometry(199, 8, 75, 25);
    first_->setToolTip(QStringLiteral("Новый — Ctrl+N; Сохранить — Ctrl+S"));
    second_->setToolTip(QStringLiteral("Редактировать — F2 или Enter; Отменить — Escape"));
    third_->setToolTip(QStringLiteral("Удалить — Delete"));
    changedNote_ = new QLabel(bar);
    changedNote_->setGeometry(285, 8, 1000, 25);
    QPalette notePalette = changedNote_->palette();
    notePalette.setColor(QPalette::WindowText, QColor(0xA0, 0x00, 0x00));
    changedNote_->setPalette(notePalette);
    connect(first_, &QPushButton::clicked, this, [this] { FirstButtonClick(); });
    connect(second_, &QPushButton::clicked, this, [this] { SecondButtonClick(); });
    connect(third_, &QPushButton::clicked, this, [this] { ThirdButtonClick(); });
    return bar;
}

void RecordPage::StackGridPanelAndButtons(QWidget* host, RecordGrid* grid, QWidget* detailPanel) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    finder_ = new FindBar(grid, host);
    finder_->setFixedHeight(34);
    layout->addWidget(finder_);
    layout->addWidget(grid, 1);
    layout->addWidget(detailPanel);
    layout->addWidget(MakeButtonBar(grid, detailPanel));
    connect(grid, &RecordGrid::rowSelected, this, [this](int r) { SelectRow(r); });
    // Enter on the grid starts editing only in browse mode, and only while the edit button is
    // enabled, which happens when the grid shows rows.
    connect(grid, &RecordGrid::enterPressed, this, [this] {
        if (!InEditMode() && second_->isEnabled()) {
            SecondButtonClick();
        }
    });
    QWidget::setTabOrder(finder_->Field(), grid);
    grid->SetRecordId([this](int32_t p) { return IntegerAt(table_, 1, p); });
    // The operator's sort or find shows other rows: the buttons and the detail panel follow the
    // selected row, as after a rebuild.
    connect(grid, &RecordGrid::shownChanged, this, [this] {
        if (!InEditMode()) {
            const bool any = !grid_->Idx().empty();
            second_->setEnabled(any);
            third_->setEnabled(any);
        }
        SelectRow(grid_->CurrentRow());
    });
}

bool RecordPage::InEditMode() const {
    return first_->text() != kNewCaption;
}

void RecordPage::SetButton(QPushButton* b1, QPushButton* b2, QPushButton* b3, bool Yes) {
    // With true, b1 and b2 become save and cancel, both enabled, and b3 is disabled. With false,
    // the captions are restored and b3 is enabled, but b1 and b2 keep their enabled state, which
    // is why LeaveEditMode enables first_ itself.
    if (Yes) {
        b1->setText(kSaveCaption);
        b2->setText(kCancelCaption);
        b1->setEnabled(true);
        b2->setEnabled(true);
        b3->setEnabled(false);
    } else {
        b1->setText(kNewCaption);
        b2->setText(kEditCaption);
        b3->setEnabled(true);
    }
}

void RecordPage::EnterEditMode() {
    SetButton(first_, second_, third_, true);
    detail_->setEnabled(true);
    grid_->setEnabled(false);
    finder_->setEnabled(false);
    navigationBar_->setEnabled(false);
}

void RecordPage::AwaitServer() {
    // The second button stays enabled, so the operator can still cancel while the answer is
    // awaited.
    awaitingServer_ = true;
    detail_->setEnabled(false);
    first_->setEnabled(false);
}

void RecordPage::LeaveEditMode() {
    // Resets every piece of edit-mode state, the pending wait included, so cancel, refusal and
    // confirmation all end the same way.
    ClearMarks();
    shownTexts_.clear();
    changedUnderEdit_.clear();
    changedNote_->clear();
    changedNote_->setToolTip(QString());
    adding_ = false;
    awaitingServer_ = false;
    first_->setEnabled(true);
    SetButton(first_, second_, third_, false);
    detail_->setEnabled(false);
    grid_->setEnabled(true);
    finder_->setEnabled(true);
    navigationBar_->setEnabled(true);
}

void RecordPage::FirstButtonClick() {
    if (table_ == nullptr) {
        return;
    }
    if (!InEditMode()) {
        EnterEditMode();
        adding_ = true;
        StartAdding();
    } else if (KeepsRules() && ReadyToSave() && ConfirmDuplicates()) {
        SendWithRecord();
        refused_ = false;
        savedMark_.clear();
        // refused_ and savedMark_ are reset before Post, so a value left from an earlier save
        // cannot decide this one. posting_ brackets Post so that CommandHandedOver only records
        // the command this save hands over.
        posting_ = true;
        table_->Post();
        posting_ = false;
        // The session refuses at once, while Post runs: then no answer is to be waited for.
        if (refused_) {
            LeaveEditMode();
        } else {
            AwaitServer();
        }
    }
}

std::vector<std::pair<QString, QString>> RecordPage::EditTexts() const {
    std::vector<std::pair<QString, QString>> texts;
    for (const auto& [column, edit] : CheckedEdits()) {
        texts.emplace_back(column, edit->text());
    }
    return texts;
}

void RecordPage::ClearMarks() {
    for (const auto& [column, edit] : CheckedEdits()) {
        edit->setStyleSheet(QString());
        edit->setToolTip(QString());
    }
}

bool RecordPage::KeepsRules() {
    ClearMarks();
    const std::vector<RuleBreach> breaches = CheckRecord(*table_, EditTexts(), adding_, /*unique=*/false, 0);
    if (breaches.empty()) {
        return true;
    }
    QStringList texts;
    QLineEdit* first = nullptr;
    for (const RuleBreach& breach : breaches) {
        const QString text = BreachText(table_->NameTableS, breach);
        texts << text;
        for (const auto& [column, edit] : CheckedEdits()) {
            if (column == breach.column) {
                edit->setStyleSheet(kMarkedEdit);
                edit->setToolTip(text);
                first = first != nullptr ? first : edit;
            }
        }
    }
    dialogs_.inform(this, texts.join(u'\n'));
    if (first != nullptr) {
        first->setFocus();
        first->selectAll();
    }
    return false;
}

bool RecordPage::ConfirmDuplicates() {
    // The uniqueness check gets the identifier of the record being edited; when the table has no
    // EditRecord it gets 0.
    const int32_t self = table_->EditRecord ? table_->editedRecordId : 0;
    QStringList found;
    for (const RuleBreach& breach : CheckRecord(*table_, EditTexts(), false, /*unique=*/true, self)) {
        if (breach.kind == RuleBreach::Kind::Taken) {
            found << BreachText(table_->NameTableS, breach) + u'.';
        }
    }
    return found.isEmpty() ||
           dialogs_.confirm(this, found.join(u'\n') + QStringLiteral("\nСохранить всё равно?"));
}

bool RecordPage::StoredTexts(std::vector<std::pair<QString, QString>>& texts) {
    texts.clear();
    auto guard = table_->Guard();
    if (!table_->EditRecord) {
        return false;
    }
    for (const auto& [column, edit] : CheckedEdits()) {
        TableColumn* stored = table_->GetFieldInAbs(column, table_->editedRecordId);
        // A RecNoTemp below 1 after GetFieldInAbs is taken to mean the record is gone. The list is
        // emptied, so callers never see a partial one.
        if (table_->RecNoTemp < 1) {
            texts.clear();
            return false;
        }
        texts.emplace_back(column, stored != nullptr ? stored->AsString() : QString());
    }
    return true;
}

void RecordPage::RecordChangedUnderEdit() {
    // Nothing is compared during an addition, while the page awaits a save's answer, or before
    // SecondButtonClick has filled shownTexts_.
    if (table_ == nullptr || !InEditMode() || adding_ || awaitingServer_ || shownTexts_.empty()) {
        return;
    }
    std::vector<std::pair<QString, QString>> now;
    if (!StoredTexts(now)) {
        changedNote_->setText(kRecordGone);
        return;
    }
    const auto edits = CheckedEdits();
    // Entries match by index, because StoredTexts walks CheckedEdits in the same order; the
    // shortest of the three lists bounds the walk.
    for (size_t i = 0; i < now.size() && i < shownTexts_.size() && i < edits.size(); ++i) {
        const QString& before = shownTexts_[i].second;
        const QString& after = now[i].second;
        if (before == after) {
            continue;
        }
        changedUnderEdit_ << QStringLiteral("%1: «%2» → «%3»")
                                 .arg(ColumnCaption(table_->NameTableS, now[i].first), before, after);
        // An edit the operator left alone shows the new value without writing it: the save sends
        // only what the operator changed.
        QLineEdit* edit = edits[i].second;
        // Example: shown «A», now stored «B». An edit still reading «A» becomes «B" with its
        // signals blocked, while an edit the operator changed to «C» keeps «C».
        if (edit->text() == before) {
            const QSignalBlocker quiet(edit);
            edit->setText(after);
        }
    }
    // The new stored texts become the baseline, so the next change is compared with them;
    // changedUnderEdit_ keeps growing until LeaveEditMode clears it.
    shownTexts_ = std::move(now);
    ChangeShown();
    if (!changedUnderEdit_.isEmpty()) {
        changedNote_->setText(kChangedUnderEdit + changedUnderEdit_.join(QStringLiteral("; ")));
        changedNote_->setToolTip(changedUnderEdit_.join(u'\n'));
    }
}

void RecordPage::SecondButtonClick() {
    if (table_ == nullptr) {
        return;
    }
    if (!InEditMode()) {
        EnterEditMode();
        table_->Edit();
        // The baseline is taken right after the table's Edit, from the stored record, for
        // RecordChangedUnderEdit to compare against.
        StoredTexts(shownTexts_);
        return;
    }
    // Edit mode is left first, then the table cancels, then the page undoes its extras, and the
    // current row is shown again from the restored record.
    LeaveEditMode();
    table_->Cancel();
    UndoShown();
    SelectRow(grid_->CurrentRow());
    if (table_->Count() == 0) {
        second_->setEnabled(false);
        third_->setEnabled(false);
    }
}

void RecordPage::ThirdButtonClick() {
    if (table_ != nullptr && dialogs_.confirm(this, kDeleteQuestion)) {
        table_->DeleteRecordCurrent();
    }
}

void RecordPage::CommandHandedOver(const QString& command, bool queued) {
    if (!posting_) {
        return;
    }
    refused_ = !queued;
    // A queued command's mark becomes the one Answered waits for. A refused command leaves no
    // mark, and FirstButtonClick then leaves edit mode instead of waiting.
    savedMark_ = queued ? MarkOf(command) : QString();
}

bool RecordPage::Answered(const SessionEvent& event) {
    // Answers match by mark alone, and an empty mark never matches, so every other answer goes
    // back to the caller.
    if (!awaitingServer_ || event.mark.isEmpty() || event.mark != savedMark_) {
        return false;
    }
    savedMark_.clear();
    LeaveEditMode();
    // A confirmed record is selected; after a refusal the grid shows the records as they are.
    RememberedId = event.kind == SessionEvent::Kind::Confirmed ? event.record : -1;
    if (table_ != nullptr) {
        table_->RefreshYes = true;
    }
    Rebuild();
    if (event.kind == SessionEvent::Kind::Refused) {
        SelectRow(grid_->CurrentRow());
    }
    return true;
}

bool RecordPage::ApplyOrder(std::vector<int32_t> order) {
    // The page waits for the answer to its save; the rebuild follows it.
    if (awaitingServer_) {
        // False tells the caller to stop its rebuild; the grid keeps its old order until the save
        // is answered.
        return false;
    }
    grid_->SetIdx(std::move(order));
    // In edit mode the second button cancels and the third stays off until the page is back.
    if (!InEditMode()) {
        const bool any = !grid_->Idx().empty();
        second_->setEnabled(any);
        third_->setEnabled(any);
    }
    if (RememberedId != -1) {
        const int row =
            grid_->RowOfRecord([this](int32_t p) { return IntegerAt(table_, 1, p); }, RememberedId);
        // RememberedId is cleared only when its row is found; a result of 0 or less keeps it for a
        // later rebuild.
        if (row > 0) {
            grid_->SelectRow(row);
            RememberedId = -1;
        }
    }
    grid_->viewport()->update();
    return true;
}
