/*
 * Builds the main window around the archive view and ties menus, toolbar and status bar to one set
 * of actions keyed by command id. A triggered action goes to OnCommand, which checks
 * IsCommandEnabled again and then calls the application, the document, the view or a dialog. A
 * timer drives OnIdle, which feeds the progress bar, lets view and document do their idle work and
 * refreshes command states and the title. Closing the archive or the window under a running worker
 * only cancels the work and sets a flag; OnIdle closes once nothing runs. Window placement, look
 * and recent files are kept in the profile.
 */
#include "ui/MainFrame.h"

#include "ui/AppProfile.h"
#include "ui/Dialogs.h"
#include "ui/ExportDialog.h"
#include "ui/KeldorApp.h"
#include "ui/KeldorView.h"
#include "ui/Looks.h"
#include "ui/MergeWizard.h"
#include "ui/QtFrontend.h"
#include "ui/QtUiPort.h"
#include "ui/WindowPlacement.h"
#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/RepairCache.h"
#include "operations/Workers.h"
#include "operations/ZipDoc.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

namespace {

constexpr const char* kWindowTitle = "Trevanne Keldor 3.0";
// At 40 ms there are at most 25 idle turns a second; deferred closes and progress updates wait for
// the next one.
constexpr int kIdleIntervalMs = 40;

// The texts that size the five status panes.
constexpr std::array<const char*, CMainFrame::kPaneCount> kPaneSizingText = {
    "Total files: 000000", "Selected files: 000000", "Progress:",
    "                                                     ", // 53 spaces
    "                  ",                                    // 18 spaces
};
const QString kNoProgressLabel = QString(16, QLatin1Char(' '));

// Takes the desktop theme's icon by name and falls back to the style's standard one. A command
// without a case gets a null icon, so a new toolbar command needs a case here to show a symbol.
QIcon ToolbarIcon(int id)
{
    QStyle* style = QApplication::style();
    const auto themed = [style](const char* name, QStyle::StandardPixmap fallback) {
        return QIcon::fromTheme(QString::fromLatin1(name), style->standardIcon(fallback));
    };
    switch (id) {
    case cmd::FileNew:
        return themed("document-new", QStyle::SP_FileIcon);
    case cmd::FileOpen:
        return themed("document-open", QStyle::SP_DialogOpenButton);
    case cmd::ExtractAll:
        return themed("archive-extract", QStyle::SP_ArrowDown);
    case cmd::TestAll:
        return themed("dialog-ok", QStyle::SP_DialogApplyButton);
    case cmd::Repair:
        return themed("tools-check-spelling", QStyle::SP_BrowserReload);
    case cmd::FileClose:
        return themed("document-close", QStyle::SP_DialogCloseButton);
    case cmd::SettingsDlg:
        return themed("preferences-system", QStyle::SP_FileDialogDetailedView);
    case cmd::Help:
        return themed("help-contents", QStyle::SP_DialogHelpButton);
    case cmd::AppAbout:
        return themed("help-about", QStyle::SP_MessageBoxInformation);
    default:
        return {};
    }
}

// "&Open\tCtrl+O" gives "&Open"; a text without a tab is returned whole. MenuShortcut reads the
// other half of the same text.
QString MenuLabel(const char* text)
{
    // Everything after the tab is the accelerator, which Qt shows from the shortcut.
    const QString full = QString::fromLatin1(text);
    const qsizetype tab = full.indexOf(QLatin1Char('\t'));
    return tab < 0 ? full : full.left(tab);
}

// "&Open\tCtrl+O" gives Ctrl+O. Without a tab the sequence is empty, which leaves the action
// without a shortcut.
QKeySequence MenuShortcut(const char* text)
{
    const QString full = QString::fromLatin1(text);
    const qsizetype tab = full.indexOf(QLatin1Char('\t'));
    return tab < 0 ? QKeySequence() : QKeySequence(full.mid(tab + 1));
}

// The look ids are taken as one unbroken range with both ends included: 219 passes, 220 does not.
// A look added past 219 needs the bound moved, or its command goes to the view instead.
bool IsLookCommand(int id)
{
    return id >= cmd::LookClassic && id <= 219;
}

} // namespace

// The stored look is read before any widget exists but applied only after the bars are built,
// because applying it repaints the toolbar icons. The window is not shown here;
// RestorePlacementAndShow does that.
CMainFrame::CMainFrame(CKeldorApp& app, CZipDoc& doc, QtUiPort& port)
    : m_app(app), m_doc(doc), m_port(port), m_view(new CKeldorView(doc, port, this)),
      m_idleTimer(new QTimer(this)),
      m_nAppLook(profile::ReadInt(profile::ApplicationKey(), "ApplicationLook").value_or(looks::kDefaultLook)),
      m_openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("CMainFrame"));
    setCentralWidget(m_view);
    // The order matters: the toolbar takes its actions from the map the menus fill, HideProgress
    // touches widgets made by CreateStatusBar, and applying the look needs the toolbar and the
    // recent-file placeholder.
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    HideProgress();
    // An unknown stored id is replaced by the default, and OnApplicationLook writes that back to
    // the profile.
    OnApplicationLook(looks::IsLook(m_nAppLook) ? m_nAppLook : looks::kDefaultLook);

    m_recentFiles = profile::ReadRecentFiles();
    UpdateRecentMenu();

    connect(m_view, &CKeldorView::contextMenuWanted, this, [this](bool overRow, const QPoint& globalPos) {
        // The menu is owned here, and exec() returns only when it has closed, so the menu and its
        // actions are destroyed afterwards.
        std::unique_ptr<QMenu> menu = BuildContextMenu(overRow);
        menu->exec(globalPos);
    });
    // A dropped archive, or a repaired copy the user wants to see, opens as if chosen in Open.
    connect(m_view, &CKeldorView::openArchiveWanted, this, [this](const QString& path) { m_app.OpenDocument(path); });
    connect(m_view, &CKeldorView::workSummary, this, &CMainFrame::OnWorkSummary);
    connect(m_view, &CKeldorView::countsChanged, this, &CMainFrame::UpdateCounts);
    connect(m_view, &CKeldorView::joinVolumesWanted, this, &CMainFrame::JoinOpenVolumes);
    connect(m_idleTimer, &QTimer::timeout, this, &CMainFrame::OnIdle);
    m_idleTimer->start(kIdleIntervalMs);
    resize(800, 560);
    UpdateTitle();
}

// Saving happens in the destructor's body, while the window's geometry can still be asked for.
CMainFrame::~CMainFrame()
{
    SavePlacement();
    profile::WriteRecentFiles(m_recentFiles);
}

// The id is stored twice on purpose: as the action's data, from which UpdateAction and the toolbar
// icons find the command, and in the lambda that runs it. The owner decides how long the action
// lives. A null description or tooltip leaves Qt's default in place.
QAction* CMainFrame::MakeAction(int id, const char* text, QObject* owner)
{
    auto* action = new QAction(MenuLabel(text), owner);
    action->setData(id);
    action->setShortcut(MenuShortcut(text));
    const CommandDescription description = DescribeCommand(id);
    if (description.description != nullptr)
        action->setStatusTip(QString::fromLatin1(description.description));
    if (description.tooltip != nullptr)
        action->setToolTip(QString::fromLatin1(description.tooltip));
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    return action;
}

// Id 0 without text is a separator, id 0 with text a submenu filled by recursion, and any other id
// a command. Shared items belong to the window and are entered in m_actions; the others belong to
// the menu.
void CMainFrame::FillMenu(QMenu* menu, const std::vector<MenuItemSpec>& items, bool shared)
{
    for (const MenuItemSpec& item : items) {
        if (item.id == 0 && item.text == nullptr) {
            menu->addSeparator();
        } else if (item.id == 0) {
            FillMenu(menu->addMenu(QString::fromLatin1(item.text)), item.popup, shared);
        } else if (shared) {
            QAction* action = MakeAction(item.id, item.text, this);
            // An id should occur once in the main menu: emplace keeps the first action for an id,
            // and a second one would be missed by UpdateCommandUi.
            m_actions.emplace(item.id, action);
            menu->addAction(action);
        } else {
            // A context menu has texts of its own; its actions live as long as the menu.
            QAction* action = MakeAction(item.id, item.text, menu);
            // Set once, while the menu is built: the idle refresh goes through m_actions and does
            // not reach these actions. OnCommand checks again when one is chosen.
            UpdateAction(action);
            menu->addAction(action);
        }
    }
}

void CMainFrame::CreateMenus()
{
    for (const MenuItemSpec& popup : MainMenu()) {
        QMenu* menu = menuBar()->addMenu(QString::fromLatin1(popup.text));
        m_topMenus.push_back(menu);
        FillMenu(menu, popup.popup, true);
        // Brings the states up to date as the menu opens, without waiting for the next idle turn.
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUi);
    }

    // The recent-file list takes the place of its placeholder item.
    m_recentPlaceholder = m_actions.at(cmd::FileMru);
    // The first top menu is taken to be the one with the placeholder. Inserting each action before
    // the placeholder keeps them in list order.
    QMenu* fileMenu = m_topMenus.front();
    for (int i = 0; i < profile::kRecentFileCount; ++i) {
        auto* action = new QAction(this);
        // Slot 0 has the same id as the placeholder, for which IsCommandEnabled answers false. So
        // these actions stay out of m_actions, and UpdateCommandUi enables them on its own.
        action->setData(cmd::FileMru + i);
        connect(action, &QAction::triggered, this, [this, i] { OpenRecent(i); });
        fileMenu->insertAction(m_recentPlaceholder, action);
        m_recentActions.push_back(action);
    }

    // A QActionGroup is exclusive by default, so checking one mode unchecks the one before it. The
    // looks below work the same way.
    auto* modesGroup = new QActionGroup(this);
    for (int id : {cmd::ModeLargeIcons, cmd::ModeSmallIcons, cmd::ModeList, cmd::ModeTable}) {
        m_actions.at(id)->setCheckable(true);
        modesGroup->addAction(m_actions.at(id));
    }
    // Ctrl+F4 closes too, as elsewhere on the desktop.
    m_actions.at(cmd::FileClose)->setShortcuts({QKeySequence(QStringLiteral("Ctrl+W")), QKeySequence(QStringLiteral("Ctrl+F4"))});

    auto* looksGroup = new QActionGroup(this);
    for (int id : {cmd::LookClassic, cmd::LookBlue, cmd::LookBlack, cmd::LookSilver, cmd::LookAqua})
        looksGroup->addAction(m_actions.at(id));
    // UpdateAction makes an action checkable only when it finds it checked. These are made so at
    // once, so that the ones still unchecked are toggles too.
    for (auto& [id, action] : m_actions) {
        if (id == cmd::ViewToolbar || id == cmd::ViewStatusBar || IsLookCommand(id))
            action->setCheckable(true);
    }
}

// Reuses the menu's actions, so state, shortcut and tooltip are shared between menu and toolbar.
// Each toolbar command must therefore also be in the main menu; at() throws for one that is not.
void CMainFrame::CreateToolBar()
{
    m_toolBar = addToolBar(QStringLiteral("Standard"));
    m_toolBar->setObjectName(QStringLiteral("Standard"));
    m_toolBar->setIconSize(QSize(32, 32));
    m_toolBar->setMovable(true);
    for (const int id : ToolbarCommands()) {
        if (id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = m_actions.at(id);
        action->setIcon(ToolbarIcon(id));
        m_toolBar->addAction(action);
    }
}

// Builds five panes as permanent widgets and puts the progress bar, the work note and the command
// tip into pane 3. The three share one layout, and the code that shows one hides the others.
void CMainFrame::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    const QFontMetrics metrics(bar->font());
    for (int i = 0; i < kPaneCount; ++i) {
        auto* pane = new QLabel(bar);
        pane->setObjectName(QStringLiteral("pane%1").arg(i));
        pane->setFrameShape(QFrame::Panel);
        pane->setFrameShadow(QFrame::Sunken);
        // The text's width in the bar's own font plus 8 pixels of room.
        const int width = metrics.horizontalAdvance(QString::fromLatin1(kPaneSizingText[static_cast<std::size_t>(i)])) + 8;
        // Sized by their texts; only pane 3 grows with the window. The counts may need more
        // room than their sizing text: their panes grow to what they say.
        if (i == 3 || i == 0 || i == 1)
            pane->setMinimumWidth(width);
        else
            pane->setFixedWidth(width);
        m_panes[static_cast<std::size_t>(i)] = pane;
        // Every pane stays put; the menu descriptions are shown in pane 0 (see event()).
        bar->addPermanentWidget(pane, i == 3 ? 1 : 0);
    }
    Pane(0)->clear();
    Pane(1)->clear();

    // The progress bar and the Cancel button live inside panes 3 and 4, so they follow them
    // whenever the window is resized.
    auto* progressLayout = new QHBoxLayout(Pane(3));
    progressLayout->setContentsMargins(2, 1, 2, 1);
    m_wndProgress = new QProgressBar(Pane(3));
    m_wndProgress->setRange(0, 100);
    m_wndProgress->setValue(0);
    m_wndProgress->setTextVisible(false);
    progressLayout->addWidget(m_wndProgress);
    // Where the bar is while an operation runs, what it came to once it has ended.
    m_workNote = new QLabel(Pane(3));
    m_workNote->setObjectName(QStringLiteral("workNote"));
    m_workNote->setTextFormat(Qt::RichText);
    m_workNote->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With the horizontal policy Ignored, a long text is cut off at the pane's edge and does not
    // force the window wider. The tip label below does the same.
    m_workNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_workNote->hide();
    // The link's own target is only a marker. The folder comes from m_workFolder, so a path never
    // has to be encoded into the HTML.
    connect(m_workNote, &QLabel::linkActivated, this, [this](const QString&) {
        if (!m_workFolder.isEmpty())
            m_openUrl(QUrl::fromLocalFile(m_workFolder));
    });
    progressLayout->addWidget(m_workNote);
    m_tipLabel = new QLabel(Pane(3));
    m_tipLabel->setObjectName(QStringLiteral("commandTip"));
    m_tipLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_tipLabel->hide();
    progressLayout->addWidget(m_tipLabel);

    auto* cancelLayout = new QHBoxLayout(Pane(4));
    cancelLayout->setContentsMargins(1, 0, 1, 0);
    m_wndCancel = new QPushButton(QStringLiteral("Cancel"), Pane(4));
    m_wndCancel->setObjectName(QStringLiteral("cancelButton"));
    m_wndCancel->setProperty("commandId", cmd::CancelOperation);
    QFont font = m_wndCancel->font();
    font.setPixelSize(12);
    m_wndCancel->setFont(font);
    cancelLayout->addWidget(m_wndCancel);
    connect(m_wndCancel, &QPushButton::clicked, this, [this] { OnCommand(cmd::CancelOperation); });
    // Both are set last, once the panes, the progress bar and Cancel exist.
    m_bProgressReady = true;
    m_port.SetReadyForList(true);
}

// Finds main menu commands only; null for any other id. The recent-file actions are not in the
// map, and asking for the first one's id gives the placeholder.
QAction* CMainFrame::Action(int id) const
{
    const auto found = m_actions.find(id);
    return found == m_actions.end() ? nullptr : found->second;
}

// An index out of range throws; a negative one does too, since the cast makes it a huge number.
QMenu* CMainFrame::TopMenu(int index) const
{
    return m_topMenus.at(static_cast<std::size_t>(index));
}

// The label shows rich text, so the message is escaped first: a file name with "<" or "&" appears
// as written. An empty text clears the note.
void CMainFrame::ShowWorkNote(const QString& text, const QString& folder)
{
    m_workFolder = folder;
    QString html = text.toHtmlEscaped();
    if (!folder.isEmpty())
        html += QStringLiteral(" &nbsp;<a href=\"open\">Open folder</a>");
    m_workNote->setText(html);
    m_workNote->setToolTip(text);
    // While the bar is visible the text is only stored, and HideProgress shows it when the
    // operation ends.
    m_workNote->setVisible(!text.isEmpty() && !m_wndProgress->isVisible());
}

// The note alone is enough while the window stays. The message box comes only when work was
// stopped because the window is closing, as the note would vanish with it.
void CMainFrame::OnWorkSummary(const QString& text, const QString& folder, bool stopped)
{
    ShowWorkNote(text, folder);
    // The window is about to go: the user is told before it does.
    if (stopped && m_bCloseWanted) {
        QMessageBox box(QMessageBox::Information, QString::fromLatin1(kWindowTitle), text, QMessageBox::Ok, this);
        RunDialog(box);
    }
}

// Only asks; the caller does the cancelling. The view words the question through its current work.
// No is the default button, and any answer but Yes lets the operation go on.
bool CMainFrame::AgreeToStop(bool exiting)
{
    const QString question = StopQuestion(m_view->Work(), exiting);
    if (question.isEmpty())
        return true; // the listing: nothing of the user's is lost
    QMessageBox box(QMessageBox::Question, exiting ? QStringLiteral("Exit") : QStringLiteral("Close Zip File"), question,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (RunDialog(box) != QMessageBox::Yes)
        return false;
    // Told before the caller cancels, so the view knows of the user's request by the time the work
    // stops.
    m_view->NoteStopAsked();
    return true;
}

// The note and the tip are hidden first because they share pane 3 with the bar.
void CMainFrame::ShowProgress()
{
    m_workNote->hide();
    m_tipLabel->hide();
    m_wndProgress->show();
    Pane(2)->setText(QStringLiteral("Progress:"));
    m_wndCancel->show();
    // OnCancelOperation disables the button after one press, so each new operation must enable it
    // again.
    m_wndCancel->setEnabled(true);
}

// The counterpart of ShowProgress. It brings back the last note if there is one, including a note
// that arrived while the bar was showing.
void CMainFrame::HideProgress()
{
    m_wndProgress->hide();
    m_workNote->setVisible(!m_workNote->text().isEmpty());
    Pane(2)->setText(kNoProgressLabel);
    m_wndCancel->hide();
}

// isVisibleTo(this) leaves out whether the window itself is shown, so the answer also holds before
// the first show. With the status bar hidden it is false.
bool CMainFrame::IsProgressShown() const
{
    return m_wndProgress->isVisibleTo(this) && m_wndCancel->isVisibleTo(this);
}

// The one rule for menus, toolbar and OnCommand alike. Ids not handled here are passed to the
// view.
bool CMainFrame::IsCommandEnabled(int id) const
{
    const bool idle = !IsAnyOperationRunning();
    switch (id) {
    case cmd::FileOpen:
        return CanOpenNow();
    case cmd::FileNew:
    case cmd::SettingsDlg:
    case cmd::ClearTemp:
        return idle;
    case cmd::FileClose:
        // Also enabled while an archive is still being opened, where closing means stopping that
        // work.
        return m_doc.IsArchiveOpen() || m_doc.IsOpening();
    case cmd::FileMru:
        return false; // the placeholder of an empty list
    case cmd::OpenSpanned:
        return idle;
    case cmd::ExportSfx:
        // Reads the archive file: nothing may be writing it meanwhile.
        return idle && m_doc.IsArchiveOpen() && m_view->Model().rowCount() > 0;
    case cmd::AppExit:
    case cmd::AppAbout:
    case cmd::ViewToolbar:
    case cmd::ViewStatusBar:
    case cmd::Help:
    case cmd::HomePage:
    case cmd::Support:
    case cmd::Suggestion:
    case cmd::ReportBug:
        return true;
    case cmd::CancelOperation:
        return !idle;
    default:
        if (IsLookCommand(id))
            return true;
        // FileMru itself was answered above, so the range starts one past it: with N slots it
        // covers FileMru + 1 to FileMru + N - 1.
        if (id > cmd::FileMru && id < cmd::FileMru + profile::kRecentFileCount)
            return CanOpenNow();
        return m_view->IsCommandEnabled(id);
    }
}

bool CMainFrame::IsCommandChecked(int id) const
{
    if (id == cmd::ViewToolbar)
        return m_toolBar->isVisibleTo(this);
    if (id == cmd::ViewStatusBar)
        return statusBar()->isVisibleTo(this);
    if (IsLookCommand(id))
        return id == m_nAppLook;
    return m_view->IsCommandChecked(id);
}

// setChecked does not emit triggered, so refreshing a mark never runs the command. Once made
// checkable, an action stays so and can show its unchecked state later.
void CMainFrame::UpdateAction(QAction* action) const
{
    const int id = action->data().toInt();
    action->setEnabled(IsCommandEnabled(id));
    const bool checked = IsCommandChecked(id);
    if (checked || action->isCheckable()) {
        action->setCheckable(true);
        action->setChecked(checked);
    }
}

void CMainFrame::UpdateCommandUi()
{
    for (auto& [id, action] : m_actions)
        UpdateAction(action);
    // The text names the direction of the export. It uses the same test as OnCommand, so menu text
    // and dialog agree.
    if (QAction* exportAction = Action(cmd::ExportSfx))
        exportAction->setText(ExportCommandText(
            IsSelfExtractingArchive(m_doc.IsSelfExtracting(), QString::fromUtf8(m_doc.GetPathName().c_str()))));
    m_recentPlaceholder->setEnabled(false);
    const bool canOpen = CanOpenNow();
    for (QAction* action : m_recentActions)
        action->setEnabled(canOpen);
}

void CMainFrame::UpdateTitle()
{
    // Runs on each idle turn, so the title is set only when it has changed.
    const QString title = QString::fromUtf8(m_doc.GetTitle().c_str()) + QStringLiteral(" - ") +
                          QString::fromLatin1(kWindowTitle);
    if (windowTitle() != title)
        setWindowTitle(title);
}

// The order is view, progress bar, document, then the deferred closes, and last the refresh. The
// refresh is needed without any command, because workers starting and ending change what is
// enabled.
void CMainFrame::OnIdle()
{
    m_view->OnIdleWork();
    if (m_wndProgress->isVisible()) {
        const QtUiPort::Progress progress = m_port.ProgressState();
        // The port counts in 64 bits, QProgressBar in int. Values are held at the limits instead
        // of wrapping: 5,000,000,000 becomes 2,147,483,647.
        const auto clamp = [](std::int64_t v) {
            return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
        };
        // The range is set only when it differs. An upper end below the lower one is raised to it,
        // so low 10 and high 4 give 10 to 10.
        if (m_wndProgress->minimum() != clamp(progress.low) || m_wndProgress->maximum() != clamp(progress.high))
            m_wndProgress->setRange(clamp(progress.low), clamp(std::max(progress.high, progress.low)));
        m_wndProgress->setValue(clamp(progress.position));
    }
    m_doc.OnIdle();
    if (!IsAnyOperationRunning()) {
        // The archive close comes before the window close, and both wait until no operation runs.
        // The flag is cleared first so that the close is done once.
        if (m_bCloseArchiveWanted) {
            m_bCloseArchiveWanted = false;
            if (m_doc.IsArchiveOpen())
                m_doc.CloseArchive();
        }
        if (m_bCloseWanted) {
            // Must be cleared before close(): closeEvent takes a set flag to mean that a stop is
            // already under way and ignores the request if work is running. The return skips a
            // refresh of a closed window.
            m_bCloseWanted = false;
            close();
            return;
        }
    }
    UpdateCommandUi();
    UpdateTitle();
}

void CMainFrame::OnCommand(int id)
{
    // A menu's state may be out of date by the time an item is chosen, so the rule is asked again
    // before anything runs.
    if (!IsCommandEnabled(id) && !IsLookCommand(id))
        return;
    switch (id) {
    case cmd::FileNew:
        m_app.OnFileNew();
        break;
    case cmd::FileOpen:
        m_app.OnFileOpen();
        break;
    case cmd::FileClose:
        if (IsAnyOperationRunning()) {
            // Nothing is closed under a running worker: stop it, close when it has stopped.
            if (!AgreeToStop(false))
                break;
            m_doc.CancelOperations();
            // If the work ended while the question was on screen, nothing is lost: the next idle
            // turn finds no operation and closes the archive.
            m_bCloseArchiveWanted = true;
            UpdateCounts();
        } else if (m_doc.IsArchiveOpen()) {
            m_doc.CloseArchive();
        }
        break;
    case cmd::AppExit:
        // Goes through closeEvent, so Exit asks about running work just as the window's close
        // button does.
        close();
        break;
    case cmd::AppAbout:
        m_app.OnAppAbout();
        break;
    case cmd::CancelOperation:
        OnCancelOperation();
        break;
    case cmd::ClearTemp:
        OnClearTempFolder();
        break;
    case cmd::OpenSpanned:
        RunMergeWizard({}, {});
        break;
    case cmd::ExportSfx: {
        // Names ending in "/" are folder entries in a ZIP archive, so only files are offered to
        // the dialog.
        std::vector<String> names;
        m_view->GetAllEntryNames(names);
        QStringList files;
        for (const String& name : names)
            if (!name.IsEmpty() && !name.View().ends_with('/'))
                files << QString::fromUtf8(name.c_str());
        const QString archive = QString::fromUtf8(m_doc.GetPathName().c_str());
        // The export turns the archive into its other kind: a self-extracting one into a regular
        // one, and the reverse.
        CExportDlg dialog(IsSelfExtractingArchive(m_doc.IsSelfExtracting(), archive) ? CExportDlg::Kind::Regular
                                                                                     : CExportDlg::Kind::SelfExtracting,
                          archive, files, this);
        if (RunDialog(dialog) == QDialog::Accepted && !dialog.WrittenPath().isEmpty()) {
            const QFileInfo written(dialog.WrittenPath());
            ShowWorkNote(QStringLiteral("Exported to %1").arg(QDir::toNativeSeparators(written.absoluteFilePath())),
                         written.absolutePath());
        }
        break;
    }
    case cmd::SettingsDlg: {
        // Kept before the dialog runs, to compare afterwards. The view is updated only if the
        // dialog was accepted and this setting changed.
        const bool rateBefore = theSettings.m_bRateAsSaving;
        CSettingsDlg dialog(this);
        if (RunDialog(dialog) == QDialog::Accepted && rateBefore != theSettings.m_bRateAsSaving)
            m_view->OnUpdate();
        break;
    }
    case cmd::ViewToolbar:
        m_toolBar->setVisible(!m_toolBar->isVisible());
        break;
    case cmd::ViewStatusBar:
        statusBar()->setVisible(!statusBar()->isVisible());
        break;
    case cmd::Help:
        // LinkOf gives a local file when it finds the guide, so any other URL means the web page,
        // and the user is asked first.
        if (!LinkOf(id).isLocalFile()) {
            // Say why the guide does not open here before sending the user to the web.
            const QString folder = QDir::toNativeSeparators(
                m_programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_programFolder);
            QMessageBox box(QMessageBox::Information, QStringLiteral("Keldor Help"),
                            QStringLiteral("The user guide is not on this computer: it is neither installed beside "
                                           "Keldor (share/doc/keldor/user-guide.html next to %1) nor in a source tree "
                                           "above it (docs/user-guide.html).\n\nOpen the guide on the web instead?")
                                .arg(folder),
                            QMessageBox::Yes | QMessageBox::No, this);
            if (RunDialog(box) != QMessageBox::Yes)
                break;
        }
        m_openUrl(LinkOf(id));
        break;
    case cmd::HomePage:
    case cmd::Support:
    case cmd::Suggestion:
    case cmd::ReportBug:
        m_openUrl(LinkOf(id));
        break;
    default:
        if (IsLookCommand(id))
            OnApplicationLook(id);
        else
            m_view->OnCommand(id);
        break;
    }
    // Choosing a checkable item flips its mark before the command runs; this sets each mark back
    // to the real state.
    UpdateCommandUi();
}

// Without volumes the wizard starts with nothing proposed, as from the menu; JoinOpenVolumes
// passes a target and a set. If the wizard is not accepted, nothing is opened or noted.
void CMainFrame::RunMergeWizard(const QString& destination, const QStringList& volumes)
{
    CMergeDlg wizard(this);
    if (!volumes.isEmpty())
        wizard.OfferSet(destination, volumes);
    if (RunDialog(wizard) != QDialog::Accepted)
        return;
    const QString target = QString::fromUtf8(wizard.Target().c_str());
    if (wizard.OpenWhenDone())
        m_app.OpenDocument(target);
    const QFileInfo merged(target);
    ShowWorkNote(QStringLiteral("Volumes merged into %1").arg(QDir::toNativeSeparators(merged.absoluteFilePath())),
                 merged.absolutePath());
}

// Acts only on a split set with no volume missing, and only while nothing runs. The names are
// copied out of the view's facts before the wizard starts.
void CMainFrame::JoinOpenVolumes()
{
    const std::optional<SplitVolumeFacts>& split = m_view->SplitVolume();
    if (!split || !split->missing.empty() || IsAnyOperationRunning())
        return;
    QStringList volumes;
    for (const std::string& volume : split->present)
        volumes << QString::fromStdString(volume);
    // Beside the set, named after it; the user may change it before the first volume.
    const QFileInfo last(volumes.back());
    // completeBaseName drops only the last suffix: "/data/backup.v1.zip" as the last volume
    // proposes "/data/backup.v1-joined.zip".
    RunMergeWizard(last.absolutePath() + QLatin1Char('/') + last.completeBaseName() + QStringLiteral("-joined.zip"),
                   volumes);
}

// Each toolbar icon is made afresh by ToolbarIcon and then recoloured. Recolouring the icon
// already on the action would pile one look's changes on another's.
void CMainFrame::OnApplicationLook(int id)
{
    // Override cursors stack, so this needs exactly one restoreOverrideCursor; a return added in
    // between would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    looks::Apply(looks::IsLook(id) ? id : looks::kDefaultLook);
    m_nAppLook = id;
    // The toolbar's symbols read on the look's ground.
    for (QAction* action : m_toolBar->actions())
        if (!action->isSeparator())
            action->setIcon(looks::ForLook(ToolbarIcon(action->data().toInt()), id));
    update();
    QApplication::restoreOverrideCursor();
    profile::WriteInt(profile::ApplicationKey(), "ApplicationLook", id);
    UpdateCommandUi();
}

void CMainFrame::OnCancelOperation()
{
    m_view->NoteStopAsked();
    // The document stops every worker; a listing also takes the archive with it, once the
    // list worker has let go of it (the idle turn finishes that close).
    m_doc.CancelOperations();
    // One press is enough; the button stays disabled until ShowProgress enables it for the next
    // operation.
    m_wndCancel->setEnabled(false);
    UpdateCounts(); // an open that is stopping says so
}

// IsCommandEnabled allows this only while no operation runs. Any answer but Yes leaves the folder
// untouched.
void CMainFrame::OnClearTempFolder()
{
    const String& folder = theSettings.m_strTempFolder;
    const QString text = QStringLiteral("Warning! ALL files and folders in the temporary folder, which is located "
                                        "at:\n%1\nwill be permanently DELETED! Proceed?")
                             .arg(QString::fromUtf8(folder.c_str()));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Clear Temporary Folder"), text,
                    QMessageBox::Yes | QMessageBox::No, this);
    if (RunDialog(box) != QMessageBox::Yes)
        return;
    // The caches of repairs still running (in this window or another program) stay.
    ClearTemporaryFolder(folder);
}

// The dialogs this class opens all go through the view's runner; a new one should too.
int CMainFrame::RunDialog(QDialog& dialog)
{
    return m_view->RunDialog(dialog);
}

QString CMainFrame::WebSite()
{
    // Keep the trailing slash: LinkOf appends page names directly.
    return QStringLiteral("https://www.trevanne.example/");
}

// For a program in /usr/bin the first place is /usr/share/doc/keldor/user-guide.html. The
// canonical path returned has ".." and symbolic links resolved. An empty string means that no
// guide was found.
QString CMainFrame::UserGuidePath(const QString& programFolder)
{
    // The user guide that ships with an installed program comes first.
    const QFileInfo installed(programFolder + QStringLiteral("/../share/doc/keldor/user-guide.html"));
    if (installed.isFile())
        return installed.canonicalFilePath();
    // A program run from its build tree: the repository the tree lies in has the guide.
    QDir folder(programFolder);
    // Looks in six folders at most: the program's own and five above it. From
    // /src/keldor/build/bin the third one is /src/keldor. cdUp fails at the root and ends the
    // search early.
    for (int up = 0; up < 6; ++up) {
        const QFileInfo guide(folder.filePath(QStringLiteral("docs/user-guide.html")));
        // The CMakeLists.txt beside it is required so that the docs folder of some unrelated
        // parent is not taken for the guide's.
        if (guide.isFile() && QFileInfo::exists(folder.filePath(QStringLiteral("CMakeLists.txt"))))
            return guide.canonicalFilePath();
        if (!folder.cdUp())
            break;
    }
    return {};
}

// A nonempty m_programFolder replaces the folder of the running program in the search. An id
// without a link gives an empty URL.
QUrl CMainFrame::LinkOf(int id) const
{
    switch (id) {
    case cmd::Help: {
        const QString guide =
            UserGuidePath(m_programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_programFolder);
        if (!guide.isEmpty())
            return QUrl::fromLocalFile(guide);
        return QUrl(WebSite() + QStringLiteral("userGuide.asp?id=9"));
    }
    case cmd::HomePage:
        return QUrl(WebSite());
    case cmd::Support:
        return QUrl(WebSite() + QStringLiteral("support.asp"));
    case cmd::Suggestion:
        return QUrl(WebSite() + QStringLiteral("suggestion.asp?id=6"));
    case cmd::ReportBug:
        return QUrl(WebSite() + QStringLiteral("supportReportBug.asp"));
    default:
        return {};
    }
}

void CMainFrame::RestorePlacementAndShow()
{
    // Lets SavePlacement write. A window destroyed without being placed would otherwise replace
    // the stored placement with its starting size.
    m_bPlacementKnown = true;
    const auto stored = profile::ReadBinary(profile::SettingsKey(), "wstatus");
    const auto placement = stored ? WindowPlacement::Decode(*stored) : std::nullopt;
    // All of the window on a screen: the one the placement lies on, else the primary one;
    // the title bar above the window's rectangle is kept on it too.
    const auto fitted = [](const QRect& wanted) {
        // The screen is chosen by the rectangle's centre. If that lies on no screen, say because a
        // monitor was unplugged, the primary one is used.
        const QScreen* screen = QGuiApplication::screenAt(wanted.center());
        if (screen == nullptr)
            screen = QGuiApplication::primaryScreen();
        if (screen == nullptr)
            return wanted;
        const QRect area = screen->availableGeometry();
        constexpr int kTitleRoom = 30;
        // setGeometry places the area inside the frame, so the top is lowered by 30 pixels or a
        // tenth of the height, whichever is less: 30 on a height of 1040, 20 on 200.
        return FitOnScreen(wanted, area.adjusted(0, std::min(kTitleRoom, area.height() / 10), 0, 0));
    };
    // Nothing stored, or data that does not decode: the constructor's size is centred on the
    // primary screen.
    if (!placement) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        QRect first(QPoint(0, 0), size());
        if (screen != nullptr)
            first.moveCenter(screen->availableGeometry().center());
        setGeometry(fitted(first));
        show();
        return;
    }
    // Set before showMaximized, so that leaving the maximized state returns the window to this
    // rectangle.
    setGeometry(fitted(placement->normal));
    // A window saved minimized is shown at its normal size, not minimized.
    if (placement->showCmd == WindowPlacement::kShowMaximized)
        showMaximized();
    else
        show();
}

void CMainFrame::SavePlacement()
{
    if (!m_bPlacementKnown)
        return;
    WindowPlacement placement;
    placement.showCmd = isMaximized() ? WindowPlacement::kShowMaximized
                                      : (isMinimized() ? WindowPlacement::kShowMinimized : WindowPlacement::kShowNormal);
    // For a maximized window this is the rectangle it returns to, not the full screen. geometry()
    // serves where Qt has no valid normal one.
    placement.normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    profile::WriteBinary(profile::SettingsKey(), "wstatus", placement.Encode());
}

// Removing before prepending moves a known file to the front without a duplicate: adding B to A,
// B, C gives B, A, C. Beyond the limit the oldest entries drop off. The list is written at once.
void CMainFrame::AddRecentFile(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_recentFiles.removeAll(absolute);
    m_recentFiles.prepend(absolute);
    while (m_recentFiles.size() > profile::kRecentFileCount)
        m_recentFiles.removeLast();
    profile::WriteRecentFiles(m_recentFiles);
    UpdateRecentMenu();
}

void CMainFrame::UpdateRecentMenu()
{
    for (int i = 0; i < profile::kRecentFileCount; ++i) {
        QAction* action = m_recentActions[static_cast<std::size_t>(i)];
        if (i < m_recentFiles.size()) {
            // The path is filled in last, so a "%1" within a file name is not taken for a
            // placeholder. The "&" makes the number the item's access key.
            action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(m_recentFiles[i]));
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
    m_recentPlaceholder->setVisible(m_recentFiles.isEmpty());
}

bool CMainFrame::CanOpenNow() const
{
    // Reading another archive only gives way: nothing of the user's is lost.
    return !IsAnyOperationRunning() || m_doc.IsOnlyOpeningOrListing();
}

void CMainFrame::OpenRecent(int index)
{
    // There are as many actions as slots, even when the list is shorter, so the index is checked
    // here.
    if (index >= m_recentFiles.size() || !CanOpenNow())
        return;
    const QString path = m_recentFiles[index];
    // The path is remembered only if the opening was accepted, so that OnOpenEnded can recognize
    // its result.
    if (m_app.OpenDocument(path))
        m_recentOpening = path;
}

void CMainFrame::OnOpenEnded(const QString& path, bool failed)
{
    m_view->OnOpenEnded();
    // A recent file that cannot be opened any more leaves the list.
    if (!m_recentOpening.isEmpty() && path == m_recentOpening) {
        // Cleared on success and failure alike. Only a file chosen from the recent list is dropped
        // from it on failure; a failed open by another route leaves the list alone.
        m_recentOpening.clear();
        if (failed) {
            m_recentFiles.removeAll(path);
            profile::WriteRecentFiles(m_recentFiles);
            UpdateRecentMenu();
        }
    }
    UpdateCounts();
    UpdateCommandUi();
    UpdateTitle();
}

// The menu has no parent, so the caller owns it. Its item states are those of the moment it is
// built.
std::unique_ptr<QMenu> CMainFrame::BuildContextMenu(bool overRow)
{
    auto menu = std::make_unique<QMenu>();
    FillMenu(menu.get(), overRow ? RowContextMenu() : SpaceContextMenu(), false);
    return menu;
}

void CMainFrame::UpdateCounts()
{
    Pane(0)->setText(m_view->TotalFilesText());
    Pane(1)->setText(m_view->SelectedFilesText());
}

bool CMainFrame::event(QEvent* event)
{
    // Returning true keeps the event from QMainWindow, which would show the tip as a status bar
    // message of its own.
    if (event->type() == QEvent::StatusTip) {
        // The descriptions of the commands are read in the wide pane, whole; the counts
        // stay where they are. A running operation's bar keeps its place.
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        if (m_tipLabel != nullptr && !m_wndProgress->isVisible()) {
            m_tipLabel->setText(tip);
            m_tipLabel->setVisible(!tip.isEmpty());
            // An empty tip, as sent when the pointer leaves an item, hides the tip label and
            // brings the work note back.
            m_workNote->setVisible(tip.isEmpty() && !m_workNote->text().isEmpty());
        }
        return true;
    }
    return QMainWindow::event(event);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (IsAnyOperationRunning()) {
        // Nothing goes away under a running worker: stop it and close once it has stopped.
        event->ignore();
        // A second close request while the first still waits is ignored without asking again.
        if (m_bCloseWanted || !AgreeToStop(true))
            return;
        m_doc.CancelOperations();
        // OnIdle sees this flag once the workers have stopped and calls close() again; that pass
        // finds nothing running and goes on to close the archive and accept.
        m_bCloseWanted = true;
        Pane(0)->setText(QStringLiteral("Stopping..."));
        event->ignore();
        return;
    }
    if (m_doc.IsArchiveOpen())
        m_doc.CloseArchive();
    event->accept();
}
