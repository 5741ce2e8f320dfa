// RecordPage: what the three record pages share. A page is in browse mode or in edit mode (adding or
// editing a record); the mode is carried by the captions of its first two buttons ("Новый" /
// "Редактировать" in browse mode, "Сохранить" / "Отменить" in edit mode). While a page is in edit
// mode its detail panel is enabled and its grid and the navigation bar are disabled, so the operator
// cannot leave the page until it returns to browse mode.
//
// "Сохранить" sends the record and leaves the page waiting for the server, its detail panel and
// "Сохранить" disabled (what is typed then could no longer be sent), until the answer that names
// the saved command's mark: a confirmation, or a refusal, whose reason the window shows. (A server
// that does not confirm edits answers with the record update; the session takes that as the
// confirmation.) "Отменить" ends the wait.
//
// A page reaches its table only once the tables are registered (SetTable). The page's grid rebuild
// skips a table that is being added to or edited; the table is reported again when it leaves that
// mode.
//
// Thread-safety: UI thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/dialogs.h"
#include "infra/session_event.h"

class FindBar;
class RecordGrid;
class ReplicaTable;

inline const QString kNewCaption = QStringLiteral("Новый");
inline const QString kEditCaption = QStringLiteral("Редактировать");
inline const QString kSaveCaption = QStringLiteral("Сохранить");
inline const QString kCancelCaption = QStringLiteral("Отменить");
inline const QString kDeleteCaption = QStringLiteral("Удалить");
inline const QString kDeleteQuestion = QStringLiteral("Вы действительно хотите удалить эту запись?");

class RecordPage : public QWidget {
  public:
    RecordPage(QWidget* navigationBar, const Dialogs& dialogs, QWidget* parent);

    void SetTable(ReplicaTable* table) { table_ = table; }
    ReplicaTable* Table() const { return table_; }

    QPushButton* FirstButton() const { return first_; }
    QPushButton* SecondButton() const { return second_; }
    QPushButton* ThirdButton() const { return third_; }
    QWidget* DetailPanel() const { return detail_; }
    RecordGrid* Grid() const { return grid_; }
    FindBar* Finder() const { return finder_; }

    // Identifier of a record the next rebuild selects, -1 for none.
    int32_t RememberedId = -1;

    bool InEditMode() const;
    // Whether the page is adding a record (until the addition is confirmed or cancelled).
    bool Adding() const { return adding_; }

    // Edit (true) or browse (false) captions and states of a page's three buttons.
    static void SetButton(QPushButton* b1, QPushButton* b2, QPushButton* b3, bool Yes);

    void FirstButtonClick();
    void SecondButtonClick();
    void ThirdButtonClick();
    // The table handed a command over; during the page's own save it is the one the page waits
    // for. When the session could not keep it, no answer will come and the page does not wait.
    void CommandHandedOver(const QString& command, bool queued);
    // The server's answer naming the command the page waits for ends the wait: confirmed, back to
    // browse mode with that record selected; refused, back to browse mode (the owner shows the
    // reason). False for any other answer, which leaves the page alone.
    bool Answered(const SessionEvent& event);

    // The page's table changed. While an existing record is edited, the page shows under its buttons
    // which of the record's fields another operator changed meanwhile (old → new, or that the
    // record is gone); an edit the operator has not touched takes the new value, one the operator
    // changed keeps what was typed, and "Сохранить" still sends only the operator's fields.
    void RecordChangedUnderEdit();

    // The page's grid rebuild.
    virtual void Rebuild() = 0;
    // The row-selection handler of the page's grid.
    virtual void SelectRow(int r) = 0;

  protected:
    // Lays out the page's grid, its detail panel and the button bar top to bottom in `host` (the page
    // or a part of it), under room for the navigation bar; the grid's row selection goes to
    // SelectRow. Call once from the page's constructor.
    void StackGridPanelAndButtons(QWidget* host, RecordGrid* grid, QWidget* detailPanel);
    // Steps shared by every rebuild once the order is known: the grid's index array, the buttons
    // that need a record, and the remembered record's row. False, with nothing shown, while the page
    // waits for the server and the saved record has not changed; the page then leaves the rest of
    // its rebuild too.
    bool ApplyOrder(std::vector<int32_t> order);

    // Clears the page's edits and calls the table's Add, in the page's order.
    virtual void StartAdding() = 0;
    // Whether the record may be posted; a page that refuses tells the operator why.
    virtual bool ReadyToSave() { return true; }
    // The edits whose texts go into the record, with the name of the column each fills. Before every
    // save their texts are checked by the table's rules (record_rules.h): an edit that breaks one is
    // marked and the record stays unsaved, with the operator's input as typed; a value that must not
    // repeat and that another record holds asks first.
    virtual std::vector<std::pair<QString, QLineEdit*>> CheckedEdits() const { return {}; }
    // Sends what goes to the server with the record, just before it is posted.
    virtual void SendWithRecord() {}
    // Shows what follows from edits that took another operator's values without writing them.
    virtual void ChangeShown() {}
    // Undoes what the page showed of a cancelled addition or edit beyond the record's own values
    // (the grid's row selection then shows those again).
    virtual void UndoShown() {}

    const Dialogs& dialogs_;

  private:
    // Marks the edits whose texts break the table's rules and tells the operator why; true when none
    // does.
    bool KeepsRules();
    // The stored texts of the checked edits' columns for the record being edited; false when the
    // record is no longer in the table.
    bool StoredTexts(std::vector<std::pair<QString, QString>>& texts);
    std::vector<std::pair<QString, QString>> EditTexts() const;
    void ClearMarks();
    // Asks the operator whether to save a record whose unique values another record holds.
    bool ConfirmDuplicates();
    QWidget* MakeButtonBar(RecordGrid* grid, QWidget* detailPanel);
    void EnterEditMode();
    void AwaitServer();
    void LeaveEditMode();

    QWidget* navigationBar_;
    ReplicaTable* table_ = nullptr;
    RecordGrid* grid_ = nullptr;
    FindBar* finder_ = nullptr;
    QWidget* detail_ = nullptr;
    QPushButton* first_ = nullptr;
    QPushButton* second_ = nullptr;
    QPushButton* third_ = nullptr;
    bool adding_ = false;
    bool awaitingServer_ = false;
    // The edited record's texts as the page last showed them, and what changed underneath the edit.
    std::vector<std::pair<QString, QString>> shownTexts_;
    QStringList changedUnderEdit_;
    QLabel* changedNote_ = nullptr;
    // The session could not keep the command posted last.
    bool refused_ = false;
    // The page's Post runs, and the mark of the command it saved.
    bool posting_ = false;
    QString savedMark_;
};

// A button whose caption is drawn in the given colour.
QPushButton* ColouredButton(const QString& caption, const QColor& colour, QWidget* parent);
