// The mobile terminals page ("Default", button "МТК"): the terminals and the people who carry them
// (table "gpeople"), sortable by clicking a header, with the holder's photo fetched from the server
// as a file and uploaded as one. The object a stationary terminal is bound to is looked up by number
// in the table "object".
//
// Only one photo fetch is tracked at a time: photoServerPath is the server path whose photo is shown,
// being fetched or reported missing, photoLocalName the local name of the fetch under way, photoShownAt
// the time after which that fetch counts as lost. A fetch ends with the photo, or with the box saying
// that the server has no such file or that none came in time; the row's next selection asks again.
//
// Thread-safety: UI thread only.
#pragma once

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <functional>
#include <optional>

#include "app/record_page.h"
#include "app/table_access.h"

class SessionClient;

inline const QString kPhotoFolder = QStringLiteral("photo\\mobile\\");

class TerminalsPage : public RecordPage {
  public:
    TerminalsPage(QWidget* navigationBar, const Dialogs& dialogs, QWidget* parent);

    void SetTables(ReplicaTable* gpeople, ReplicaTable* object) {
        SetTable(gpeople);
        object_ = object;
    }
    // The session client the photo requests go to; may be null (no requests are made then).
    std::function<SessionClient*()> client;

    RecordGrid* TerminalsGrid() const { return Grid(); }
    QLineEdit* fullNameEdit;  // full name
    QLineEdit* addressEdit;   // address
    QLineEdit* phoneEdit;     // phone
    QCheckBox* stationaryCheck;
    QLineEdit* objectNumberEdit;  // object number
    QLineEdit* objectNameEdit;    // object name
    QCheckBox* patrolCheck;
    QCheckBox* blockedCheck;
    QLabel* photo;
    QLabel* photoLoading;
    QPushButton* loadPhotoButton;
    QMenu* terminalMenu;
    QAction* resetRequestsAction;      // "Сброс запросов"
    QAction* resetRegistrationAction;  // "Сброс регистрации"

    int SG1Sort = 0;
    QString photoLocalName;
    QString photoServerPath;
    QDateTime photoShownAt;

    // RefreshMobile.
    void Rebuild() override;
    void SelectRow(int r) override;
    void SortByColumn(int column);
    // The name of the object with that number, empty when there is none.
    QString GetNameObj(int32_t number);

    // From the window's polling: a lost fetch is reported; a fetched file arrived; the server has no
    // file of that path (empty: of the fetch under way).
    void CheckPhotoTimeout(const QDateTime& now);
    void PhotoArrived(const QString& name);
    void PhotoMissing(const QString& nameInServ);
    // The session gave up sending a picked photo ("sendfileerror"), for this reason.
    void PhotoNotSent(const QString& reason);

    void LoadPhotoClick();
    void TerminalMenuShown();
    void ResetRequestsClick();
    void ResetRegistrationClick();

  protected:
    void StartAdding() override;
    bool ReadyToSave() override;
    std::vector<std::pair<QString, QLineEdit*>> CheckedEdits() const override;
    void SendWithRecord() override;
    void UndoShown() override;
    void ChangeShown() override;

  private:
    QWidget* MakeDetailPanel();
    // The name of the object whose number the object number edit holds.
    void ShowObjectName();
    QString RegistrationText(int32_t position);
    void RequestPhoto(const QString& foto);
    // Ends the fetch under way, if any, with the box empty or saying why it is.
    void EndPhotoFetch(const QString& text);
    // An empty box for a row without a photo.
    void ClearPhoto();

    ReplicaTable* object_ = nullptr;

    // A photo picked for the record being added or edited; it goes to the server when the record
    // is saved.
    struct PickedPhoto {
        QString path;
        QString nameInServ;
        // What the photo box showed before, for "Отменить": its picture or text, and the foto it
        // showed (empty when its photo was still on its way, so that it is asked for again).
        QPixmap pixmapBefore;
        QString textBefore;
        QString fotoBefore;
    };
    std::optional<PickedPhoto> picked_;
    // The "rez" bits the operator changed with the three boxes.
    FlagChanges rezChanges_{QStringLiteral("rez")};
};

// A new GUID as 36 upper-case characters without braces.
QString NewGUIDStr();
