/*
 * Builds the main window and ties it to the session client. The constructor lays out the
 * navigation bar and a stack of the three record pages, found again by object name. It starts two
 * timers: one every 10 ms drains the client's notices into TakeEvent, and one every 250 ms redraws
 * the status line. FormCreate reads the settings, registers and wires the tables, opens the change
 * journal and the session, then runs the login loop. Table reports from the client reach
 * RefreshTable through refreshes_, while edit commands and notices go to the journal first, then
 * to a running import or to the pages.
 */
#include "main_window.h"

#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>

#include "app/find_bar.h"
#include "app/groups_page.h"
#include "app/import_dialog.h"
#include "app/journal_window.h"
#include "app/login_window.h"
#include "app/record_grid.h"
#include "app/record_order.h"
#include "app/sheet_reading.h"
#include "app/table_refreshes.h"
#include "app/tahoma.h"
#include "app/terminals_page.h"
#include "app/vehicles_page.h"
#include "exchange/table_export.h"
#include "infra/json_text.h"
#include "infra/session_texts.h"
#include "infra/ticks.h"
#include "journal/change_journal.h"
#include "session/session_client.h"
#include "session/session_door.h"
#include "session/session_events.h"
#include "session/session_status.h"
#include "session/settings.h"

namespace {

// Object names of the pages, the keys ShowPage matches; the Ctrl+1 to Ctrl+3 shortcuts spell the
// same strings out, so a rename must change both places.
const QString kPageTerminals = QStringLiteral("Default");
const QString kPageVehicles = QStringLiteral("gps");
const QString kPageGroups = QStringLiteral("group");
// While the window's import streams records in, the pages are rebuilt at most this often (and no
// more than a fifth of the time).
constexpr std::chrono::milliseconds kRebuildGapWhileImporting{100};

}  // namespace

MainWindow::MainWindow(Dialogs dialogs) : dialogs_(std::move(dialogs)) {
    setWindowTitle(kMainCaption);
    setFont(Tahoma(11));
    auto* central = new QWidget(this);
    central->setAutoFillBackground(true);
    QPalette palette = central->palette();
    palette.setColor(QPalette::Window, QColor(0xE9, 0xF1, 0xFA));
    central->setPalette(palette);
    setCentralWidget(central);
    // The pages' own room; the window is grown at the end of the constructor once the menu and
    // status line add their height.
    resize(1282, 886);

    navigationBar = new QWidget(central);
    navigationBar->setFixedWidth(113);
    // Buttons sit at fixed positions, not in a layout: these tops and heights stack ТС at 8 to 50,
    // МТК at 56 to 97 and Группы at 103 to 146.
    vehiclesPageButton = NavigationButton(QStringLiteral("ТС"), 8, 42);
    terminalsPageButton = NavigationButton(QStringLiteral("МТК"), 56, 41);
    groupsPageButton = NavigationButton(QStringLiteral("Группы"), 103, 43);
    // In an exclusive group checking one button unchecks the others; ShowPage still sets all three
    // so that the shortcuts keep them in step.
    auto* navigation = new QButtonGroup(this);
    navigation->setExclusive(true);
    for (QToolButton* b : {terminalsPageButton, vehiclesPageButton, groupsPageButton}) {
        navigation->addButton(b);
    }
    vehiclesPageButton->setChecked(true);

    pageStack = new QStackedWidget(central);
    terminals = new TerminalsPage(navigationBar, dialogs_, pageStack);
    vehicles = new VehiclesPage(navigationBar, dialogs_, pageStack);
    groups = new GroupsPage(navigationBar, dialogs_, pageStack);
    terminals->setObjectName(kPageTerminals);
    vehicles->setObjectName(kPageVehicles);
    groups->setObjectName(kPageGroups);
    for (QWidget* page :
         {static_cast<QWidget*>(terminals), static_cast<QWidget*>(vehicles), static_cast<QWidget*>(groups)}) {
        pageStack->addWidget(page);
    }
    ShowPage(kPageVehicles);
    connect(terminalsPageButton, &QToolButton::clicked, this, [this] { ShowPage(kPageTerminals); });
    connect(vehiclesPageButton, &QToolButton::clicked, this, [this] { ShowPage(kPageVehicles); });
    connect(groupsPageButton, &QToolButton::clicked, this, [this] { ShowPage(kPageGroups); });

    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(navigationBar);
    layout->addWidget(pageStack, 1);

    // The vehicles page can ask for the same sorted rebuild that also reorders the groups page.
    // The terminals page reads clientU at each call, so it sees a client attached later, or null
    // before one exists.
    vehicles->refreshGPS = [this] { RefreshGPS(); };
    terminals->client = [this] { return clientU.get(); };

    // TableRefreshes calls RefreshTable on this thread and asks ImportGoing whether to space
    // rebuilds out by kRebuildGapWhileImporting.
    refreshes_ = new TableRefreshes([this](const QString& name) { RefreshTable(name); },
                                    [this] { return ImportGoing(); }, kRebuildGapWhileImporting, this);

    // Runs whether or not a client exists: PollNotices checks the pages' timeouts before it looks
    // for one.
    noticeTimer = new QTimer(this);
    noticeTimer->setInterval(10);
    connect(noticeTimer, &QTimer::timeout, this, [this] { PollNotices(); });
    noticeTimer->start();
    MakeStatusLine();
    MakeMenuAndKeys();
    // The pages keep the room they had: the menu and the status line come on top of it.
    resize(1282, 886 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    // Centred in the primary screen's free area; with no screen the window stays where the system
    // puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Nothing kept is lost: the operator is told that it goes at the next start.
    if (const int32_t kept = clientU ? clientU->outbox.Open() : 0; kept > 0) {
        dialogs_.inform(this, kClosingWithCommands.arg(kept));
    }
    // The close is never refused: the notice only informs, and with no client the count is 0 and
    // nothing is shown.
    QMainWindow::closeEvent(event);
}

// The client thread calls into this window: it stops before anything of the window goes.
MainWindow::~MainWindow() {
    clientU.reset();
}

// Every navigation button is 84 pixels wide at x 13 inside the bar, and checkable so the button
// group can mark the shown page.
QToolButton* MainWindow::NavigationButton(const QString& caption, int top, int height) {
    auto* button = new QToolButton(navigationBar);
    button->setText(caption);
    button->setCheckable(true);
    button->setGeometry(13, top, 84, height);
    button->setFont(Tahoma(16, true));
    return button;
}

// Object names are unique, so at most one index matches; an unknown name leaves the shown page as
// it was but unchecks all three buttons.
void MainWindow::ShowPage(const QString& name) {
    for (int i = 0; i < pageStack->count(); ++i) {
        if (pageStack->widget(i)->objectName() == name) {
            pageStack->setCurrentIndex(i);
        }
    }
    terminalsPageButton->setChecked(name == kPageTerminals);
    vehiclesPageButton->setChecked(name == kPageVehicles);
    groupsPageButton->setChecked(name == kPageGroups);
}

QString MainWindow::ActivePage() const {
    return pageStack->currentWidget()->objectName();
}

// Order matters: OpenSession needs the host, port and registered tables that the first step fills
// in. A false result from the login loop is passed straight back, and main then exits without
// showing the window.
bool MainWindow::FormCreate() {
    ReadSettingsAndRegisterTables();
    clientU = OpenSession(Base, host, port, Handlers());
    ShowPage(kPageVehicles);
    return ConnectAndLoad(*clientU, dir, &Base);
}

void MainWindow::ReadSettingsAndRegisterTables() {
    terminals->RememberedId = -1;
    vehicles->RememberedId = -1;
    groups->RememberedId = -1;
    // A current path of /srv/mobcfg becomes /srv/mobcfg/, so appended file names such as
    // journal.db fall inside it.
    dir = QDir::currentPath();
    if (!dir.endsWith(u'/')) {
        dir += u'/';
    }
    const ServerSettings settings = ReadServerSettings(dir);
    host = settings.host;
    port = settings.port;
    // The numbers index Base; WirePages must follow registration, since it fetches each page's
    // tables by them.
    numbers = RegisterConfigTables(Base);
    WirePages();
    journal_ = std::make_unique<ChangeJournal>(dir + QStringLiteral("journal.db"));
    // Changes reach the journal window only once ShowJournal has created it; before that they are
    // dropped here.
    journal_->onChanged = [this] {
        if (journalWindow_ != nullptr) {
            journalWindow_->JournalChanged();
        }
    };
    journal_->StartLoad([this](std::vector<JournalEntry> entries) {
        // The entries come back through a queued call, so Loaded and Outbox run on the window's
        // thread in a later event-loop turn, never inside StartLoad's callback.
        QMetaObject::invokeMethod(
            this,
            [this, entries = std::move(entries)]() mutable {
                journal_->Loaded(std::move(entries));
                // What the session still keeps from earlier runs is listed as waiting.
                QStringList kept;
                // With no client yet, the journal is given an empty outbox list.
                if (clientU) {
                    for (const OutboxEntry& entry : clientU->outbox.OpenEntries()) {
                        kept << entry.text;
                    }
                }
                journal_->Outbox(kept);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::WirePages() {
    // The groups page receives the vehicles table too, the one the vehicles page shows, which is
    // why RefreshGPS reorders both pages.
    terminals->SetTables(Base.At(numbers.NumberGPeople), Base.At(numbers.NumberObject));
    vehicles->SetTable(Base.At(numbers.NumberGPS));
    groups->SetTables(Base.At(numbers.NumberGroupGPS), Base.At(numbers.Numbergpsug),
                      Base.At(numbers.NumberGPS));
}

void MainWindow::AttachClient(ThreadPtr<SessionClient> client) {
    // No login runs here, unlike FormCreate: the caller's client gets the same handlers as one
    // opened by OpenSession.
    clientU = std::move(client);
    WireSession(*clientU, Base, Handlers());
}

SessionHandlers MainWindow::Handlers() {
    return {[this](SessionClient* sender, const QString& name) { RefreshDataBase(sender, name); },
            // Edit commands are posted on this thread, so the journal takes them here.
            [this](ReplicaTable* table, const QString& command, bool queued) {
                // A command with no table stays out of the journal but is still routed to the
                // import or to the pages.
                if (journal_ && table != nullptr) {
                    journal_->CommandQueued(*table, command, queued);
                }
                // An import follows its own lines; a page follows the command it saved.
                if (ImportGoing()) {
                    importDialog_->HandedOver(command, queued);
                    return;
                }
                CommandHandedOver(table, command, queued);
            }};
}

void MainWindow::CommandHandedOver(ReplicaTable* table, const QString& command, bool queued) {
    // Every page whose table is the command's follows it; a command whose table no page shows
    // still brings the notice below when it was not queued.
    for (RecordPage* page : std::initializer_list<RecordPage*>{vehicles, terminals, groups}) {
        if (page->Table() == table) {
            page->CommandHandedOver(command, queued);
        }
    }
    if (!queued) {
        dialogs_.inform(this, kCommandNotQueued);
    }
}

// Runs on the client thread: it only hands the name on and touches nothing else of the window.
void MainWindow::RefreshDataBase(SessionClient*, const QString& name) {
    refreshes_->Report(name);
}

bool MainWindow::ImportGoing() const {
    // True only while a dialog exists, has a run and that run is unfinished; a finished import
    // left open lets commands reach the pages again and rebuilds run at their normal rate.
    return importDialog_ != nullptr && importDialog_->Run() != nullptr && !importDialog_->Run()->Finished();
}

void MainWindow::RefreshTable(const QString& name) {
    // Each page showing this table is told first through RecordChangedUnderEdit, then the rebuild
    // for the name runs.
    for (RecordPage* page : std::initializer_list<RecordPage*>{vehicles, terminals, groups}) {
        if (page->Table() != nullptr && page->Table()->NameTableS == name) {
            page->RecordChangedUnderEdit();
        }
    }
    // Names other than these four, such as object, get no rebuild here.
    if (name == u"gpeople") {
        RefreshMobile();
    } else if (name == u"gps") {
        RefreshGPS();
    } else if (name == u"groupgps") {
        RefreshGroupGPS();
    } else if (name == u"gpsug") {
        REfreshGPSUG();
    }
}

// The client clears a table's RefreshYes right after reporting it, before the posted rebuild runs
// here, so the report itself stands for the flag: only a table being added to or edited is skipped.
void MainWindow::RefreshMobile() {
    terminals->Rebuild();
}

void MainWindow::RefreshGPS() {
    // The groups page gets a copy of the order before the vehicles page takes it by move; swapping
    // the two lines would hand the groups page a moved-from vector.
    ShowSortedPositions(vehicles->Table(), 0, [this](std::vector<int32_t> order) {
        groups->ShowVehicleOrder(order);
        vehicles->ShowOrder(std::move(order));
    });
}

void MainWindow::RefreshGroupGPS() {
    groups->Rebuild();
}

void MainWindow::REfreshGPSUG() {
    groups->REfreshGPSUG();
}

void MainWindow::PollNotices() {
    // One time stamp serves both timeout checks of this tick.
    const QDateTime now = CurrentDateTime();
    terminals->CheckPhotoTimeout(now);
    groups->CheckMemberTimeout(now);
    if (!clientU) {
        return;
    }
    // Every notice waiting is taken, each read once into its event.
    QString message;
    while (clientU->noticeQueue.GetSoobD(message)) {
        TakeEvent(DecodeNotice(message));
    }
}

void MainWindow::TakeEvent(const SessionEvent& event) {
    using Kind = SessionEvent::Kind;
    // The journal sees every event, including those an import then claims.
    if (journal_) {
        journal_->Take(event);
    }
    // An answer to an imported line is the import's, not the page's.
    if (importDialog_ != nullptr && importDialog_->Take(event)) {
        return;
    }
    if (event.kind == Kind::Replica) {
        // The message stays 15 s unless another replaces it.
        statusBar()->showMessage(kReplicaReload.arg(event.table), 15000);
    } else if (event.kind == Kind::FileArrived) {
        terminals->PhotoArrived(event.name);
    } else if (event.kind == Kind::FileNotSent) {
        terminals->PhotoNotSent(event.reason);
    } else if (event.kind == Kind::FileMissing) {
        terminals->PhotoMissing(event.name);
    } else if (event.kind == Kind::Confirmed || event.kind == Kind::Refused) {
        for (RecordPage* page : std::initializer_list<RecordPage*>{vehicles, terminals, groups}) {
            // Each page that recognises the answer acts on it; a refusal is shown once per such
            // page, with the server's reason appended.
            if (page->Answered(event) && event.kind == Kind::Refused) {
                dialogs_.inform(this, kSaveRefused + event.reason);
            }
        }
    }
}

void MainWindow::MakeStatusLine() {
    // Link and load widgets sit on the left of the status bar, where showMessage texts cover them;
    // the waiting count is permanent on the right.
    LinkState = new QLabel(this);
    LinkState->setObjectName(QStringLiteral("link"));
    LoadState = new QLabel(this);
    LoadBar = new QProgressBar(this);
    LoadBar->setMaximumWidth(200);
    LoadBar->setTextVisible(true);
    WaitingState = new QLabel(this);
    statusBar()->addWidget(LinkState);
    statusBar()->addWidget(LoadState);
    statusBar()->addWidget(LoadBar);
    statusBar()->addPermanentWidget(WaitingState);
    LoadState->hide();
    LoadBar->hide();
    statusTimer_ = new QTimer(this);
    statusTimer_->setInterval(250);
    connect(statusTimer_, &QTimer::timeout, this, [this] { UpdateStatus(); });
    statusTimer_->start();
}

void MainWindow::UpdateStatus() {
    if (!clientU) {
        return;
    }
    // One snapshot per tick; with no client yet the line keeps its last texts.
    const SessionStatus s = StatusOf(*clientU, Base);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (s.connected) {
        linkLostAt_ = 0;
        LinkState->setText(QStringLiteral("Связь есть: %1").arg(s.server));
    } else {
        // Stamped on the first tick without a link and kept until it returns: lost at t, the line
        // reads Соединение... while the client connects up to t+5000 ms, then Нет связи even if it
        // still tries.
        linkLostAt_ = linkLostAt_ == 0 ? now : linkLostAt_;
        const bool trying = s.connecting && now - linkLostAt_ <= 5000;
        LinkState->setText(
            (trying ? QStringLiteral("Соединение... %1") : QStringLiteral("Нет связи: %1")).arg(s.server));
    }
    const bool loading = !s.loadingTable.isEmpty();
    LoadState->setVisible(loading);
    LoadBar->setVisible(loading);
    if (loading) {
        // The table in progress is counted: with 2 of 6 tables loaded the line shows 3 из 6.
        LoadState->setText(QStringLiteral("Загрузка таблицы %1 (%2 из %3)")
                               .arg(s.loadingTable)
                               .arg(s.tablesLoaded + 1)
                               .arg(s.tablesTotal));
        // Kilobytes, rounded down; the range stays at least 1 so a size under 1024 bytes gives no
        // 0..0 range, which QProgressBar draws as busy. A 3000-byte table with 1500 received shows
        // 1 из 2 КБ.
        LoadBar->setRange(0, int(std::max<int64_t>(s.loadSize / 1024, 1)));
        LoadBar->setValue(int(s.loadReceived / 1024));
        LoadBar->setFormat(QStringLiteral("%1 из %2 КБ").arg(s.loadReceived / 1024).arg(s.loadSize / 1024));
    }
    WaitingState->setText(QStringLiteral("Ожидают отправки: %1").arg(s.waitingCommands));
}

RecordPage* MainWindow::ActivePageWidget() const {
    // The stack holds only the three pages added in the constructor, each a RecordPage.
    return static_cast<RecordPage*>(pageStack->currentWidget());
}

RecordGrid* MainWindow::ActiveGrid() const {
    // The groups page's member and vehicle grids win when visible and focused; otherwise the shown
    // page's main grid is used.
    for (RecordGrid* grid : {groups->MembersGrid(), groups->GroupVehiclesGrid()}) {
        if (grid->isVisible() && grid->hasFocus()) {
            return grid;
        }
    }
    return ActivePageWidget()->Grid();
}

void MainWindow::ExportGrid(RecordGrid* grid) {
    // Terminals grid to the terminals table, the vehicles grid or the groups page's vehicle grid
    // to the vehicles table, the groups grid to the groups table, any other grid to gpsug looked
    // up by name.
    ReplicaTable* table = grid == terminals->TerminalsGrid() ? terminals->Table()
                          : grid == vehicles->VehiclesGrid() || grid == groups->GroupVehiclesGrid()
                              ? vehicles->Table()
                          : grid == groups->GroupsGrid() ? groups->Table()
                                                         : Base.Find(QStringLiteral("gpsug"));
    // Nothing happens when that table is not registered or no save dialog is given; the suggested
    // name is the table name with .csv.
    if (table == nullptr || !dialogs_.saveSheet) {
        return;
    }
    const QString path = dialogs_.saveSheet(this, table->NameTableS + QStringLiteral(".csv"));
    if (path.isEmpty()) {
        return;
    }
    // Only the rows the grid lists, by its Idx, are written; an empty error text means the export
    // went through.
    if (const QString error = ExportRecords(*table, grid->Idx(), path); !error.isEmpty()) {
        dialogs_.inform(this, error);
    }
}

JournalWindow* MainWindow::ShowJournal() {
    // Created once on first use as the window's child and reused afterwards; null while no journal
    // exists, before the settings are read.
    if (journalWindow_ == nullptr && journal_) {
        journalWindow_ = new JournalWindow(*journal_, this);
    }
    if (journalWindow_ != nullptr) {
        journalWindow_->Refilter();
        journalWindow_->show();
        journalWindow_->raise();
    }
    return journalWindow_;
}

void MainWindow::MakeMenuAndKeys() {
    QMenu* menu = menuBar()->addMenu(QStringLiteral("Сервис"));
    menu->addAction(QStringLiteral("Экспорт строк таблицы…"), QKeySequence(QStringLiteral("Ctrl+E")), this,
                    [this] { ExportGrid(ActiveGrid()); });
    menu->addAction(QStringLiteral("Импорт из файла…"), QKeySequence(QStringLiteral("Ctrl+I")), this,
                    [this] { ImportIntoPage(); });
    menu->addAction(QStringLiteral("Журнал изменений"), QKeySequence(QStringLiteral("Ctrl+J")), this,
                    [this] { ShowJournal(); });
    auto key = [this](const char* sequence, std::function<void()> act) {
        // Shortcuts belong to the window, so they fire only while it is the active window, not
        // while the modal import dialog is.
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(sequence)), this);
        connect(shortcut, &QShortcut::activated, this, std::move(act));
    };
    // On the groups page a press while its own finder has focus moves to the vehicle finder; the
    // next press goes back, since the own field no longer has focus. A disabled field is left
    // alone.
    key("Ctrl+F", [this] {
        QLineEdit* own = ActivePageWidget()->Finder()->Field();
        QLineEdit* field =
            ActivePage() == u"group" && own->hasFocus() ? groups->VehicleFinder()->Field() : own;
        if (field->isEnabled()) {
            field->setFocus();
            field->selectAll();
        }
    });
    // Ctrl+N and Ctrl+S share the first button, F2 and Escape the second; edit mode decides which
    // of each pair acts, so Ctrl+S does nothing outside edit mode.
    key("Ctrl+N", [this] {
        RecordPage* page = ActivePageWidget();
        if (!page->InEditMode() && page->FirstButton()->isEnabled()) {
            page->FirstButtonClick();
        }
    });
    key("Ctrl+S", [this] {
        RecordPage* page = ActivePageWidget();
        if (page->InEditMode() && page->FirstButton()->isEnabled()) {
            page->FirstButtonClick();
        }
    });
    key("F2", [this] {
        RecordPage* page = ActivePageWidget();
        if (!page->InEditMode() && page->SecondButton()->isEnabled()) {
            page->SecondButtonClick();
        }
    });
    key("Escape", [this] {
        RecordPage* page = ActivePageWidget();
        if (page->InEditMode() && page->SecondButton()->isEnabled()) {
            page->SecondButtonClick();
        }
    });
    // A focused member grid of the groups page takes Delete first; otherwise only the page's main
    // grid, focused and not in edit mode, deletes through the third button.
    key("Delete", [this] {
        if (groups->MembersGrid()->hasFocus() && groups->removeMemberButton->isEnabled()) {
            groups->RemoveMemberClick();
            return;
        }
        RecordPage* page = ActivePageWidget();
        if (page->Grid()->hasFocus() && !page->InEditMode() && page->ThirdButton()->isEnabled()) {
            page->ThirdButtonClick();
        }
    });
    // The same order as the bar from the top: vehicles, terminals, groups.
    const std::pair<const char*, QString> pages[] = {{"Ctrl+1", QStringLiteral("gps")},
                                                     {"Ctrl+2", QStringLiteral("Default")},
                                                     {"Ctrl+3", QStringLiteral("group")}};
    for (const auto& [sequence, page] : pages) {
        key(sequence, [this, page] {
            // Ignored while the navigation bar is disabled, as its buttons would be.
            if (navigationBar->isEnabled()) {
                ShowPage(page);
            }
        });
    }
    vehiclesPageButton->setToolTip(QStringLiteral("Транспортные средства (Ctrl+1)"));
    terminalsPageButton->setToolTip(QStringLiteral("Мобильные терминалы (Ctrl+2)"));
    groupsPageButton->setToolTip(QStringLiteral("Группы (Ctrl+3)"));
}

ImportDialog* MainWindow::ImportIntoPage() {
    RecordPage* page = ActivePageWidget();
    // One import at a time, and never over a record being edited.
    if (page->InEditMode() || importDialog_ != nullptr) {
        return nullptr;
    }
    if (page != vehicles && page != terminals) {
        dialogs_.inform(this, QStringLiteral("Импорт возможен на страницах «ТС» и «МТК»"));
        return nullptr;
    }
    // A cancelled or absent file dialog ends it quietly, as does a reading the operator stopped,
    // marked by SheetReadStopped; other read errors are shown.
    const QString path = dialogs_.openSheet ? dialogs_.openSheet(this) : QString();
    if (path.isEmpty()) {
        return nullptr;
    }
    const SheetRead read = ReadSheetFileBehindProgress(path, this);
    if (read.error == SheetReadStopped()) {
        return nullptr;
    }
    if (!read.ok()) {
        dialogs_.inform(this, QStringLiteral("Файл не загружен: %1").arg(read.error));
        return nullptr;
    }
    // Without a known encoding the text is just Файл and the path; with one, the encoding follows
    // after a comma.
    const QString about =
        QStringLiteral("Файл %1%2")
            .arg(path, read.encoding.isEmpty() ? QString() : QStringLiteral(", кодировка ") + read.encoding);
    importDialog_ =
        new ImportDialog(*page->Table(), Base.Find(QStringLiteral("object")), read.sheet, about, this);
    // The dialog deletes itself on close and the destroyed connection clears importDialog_, so
    // ImportGoing, TakeEvent and the handlers stop routing to it and a new import may start.
    importDialog_->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog can drain the session's notices through this window, so answers to its lines
    // still pass through TakeEvent and the journal.
    importDialog_->pollNotices = [this] { PollNotices(); };
    connect(importDialog_, &QObject::destroyed, this, [this] { importDialog_ = nullptr; });
    importDialog_->setModal(true);
    // show, not exec: the call returns at once and hands the running dialog back to the caller.
    importDialog_->show();
    return importDialog_;
}
