#pragma once
// The program's one top-level window: menu bar, toolbar, the status bar with its progress bar
// and Cancel button, the application looks, the help links, Clear Temporary Folder and the
// window placement kept between runs. Commands from every menu arrive in OnCommand.

#include "ui/Commands.h"

#include <QMainWindow>
#include <QStringList>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>
#include <map>
#include <vector>

class CKeldorApp;
class CKeldorView;
class CZipDoc;
class QActionGroup;
class QDialog;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolBar;
class QtUiPort;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kPaneCount = 5;

    CMainFrame(CKeldorApp& app, CZipDoc& doc, QtUiPort& port);
    ~CMainFrame() override;

    CKeldorView* View() const { return m_view; }
    // The menu-bar (and toolbar) action of a command; nullptr when there is none.
    QAction* Action(int id) const;
    QMenu* TopMenu(int index) const;
    QToolBar* ToolBar() const { return m_toolBar; }
    QLabel* Pane(int index) const { return m_panes[static_cast<std::size_t>(index)]; }
    QProgressBar* Progress() const { return m_wndProgress; }
    QPushButton* CancelButton() const { return m_wndCancel; }
    // The words of the last operation in the status bar (with a link to its folder).
    QLabel* WorkNote() const { return m_workNote; }
    void ShowWorkNote(const QString& text, const QString& folder);

    void ShowProgress();
    void HideProgress();
    bool IsProgressShown() const;

    void OnCommand(int id);
    bool IsCommandEnabled(int id) const;
    bool IsCommandChecked(int id) const;
    // Brings every action's enabled and checked state up to date.
    void UpdateCommandUi();

    void OnApplicationLook(int id);
    int ApplicationLook() const { return m_nAppLook; }
    void OnCancelOperation();
    void OnClearTempFolder();
    // The merge wizard, on the split set the open volume belongs to (its volumes found beside it).
    void JoinOpenVolumes();
    // Applies the stored placement (when there is one) and shows the window.
    void RestorePlacementAndShow();
    void SavePlacement();

    // An open the document ran on its worker has ended; failed: the file could not be opened.
    void OnOpenEnded(const QString& path, bool failed);

    void AddRecentFile(const QString& path);
    QStringList RecentFiles() const { return m_recentFiles; }

    // A context menu (menu 140 or 142) filled with this window's command states.
    std::unique_ptr<QMenu> BuildContextMenu(bool overRow);

    // The address a help or link command opens; help opens the user guide found from the
    // program's folder, or the web page when there is none.
    QUrl LinkOf(int id) const;
    // The user guide beside an installed program (share/doc/keldor), or in the repository a
    // build tree lies in (docs/); empty when neither is there.
    static QString UserGuidePath(const QString& programFolder);
    // Tests place the program elsewhere.
    void SetProgramFolder(const QString& folder) { m_programFolder = folder; }
    // The maker's web site, the one place it is written.
    static QString WebSite();

    // Tests replace how addresses are opened and how modal boxes run.
    void SetUrlOpener(std::function<void(const QUrl&)> opener) { m_openUrl = std::move(opener); }
    int RunDialog(QDialog& dialog);

    // One turn of the window's timer: rows, progress, deferred closes, command states.
    void OnIdle();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    QAction* MakeAction(int id, const char* text, QObject* owner);
    void FillMenu(QMenu* menu, const std::vector<MenuItemSpec>& items, bool shared);
    void UpdateAction(QAction* action) const;
    void UpdateRecentMenu();
    void UpdateTitle();
    void OpenRecent(int index);
    // Open is offered while nothing runs, or only the reading of an archive (which it stops).
    bool CanOpenNow() const;
    void RunMergeWizard(const QString& destination, const QStringList& volumes);
    // Close Zip File or Exit while the user's work runs: true when it may be stopped (the
    // user agreed, or it is only the listing).
    bool AgreeToStop(bool exiting);
    void OnWorkSummary(const QString& text, const QString& folder, bool stopped);
    void UpdateCounts();

    CKeldorApp& m_app;
    CZipDoc& m_doc;
    QtUiPort& m_port;
    CKeldorView* m_view;
    std::map<int, QAction*> m_actions;
    std::vector<QMenu*> m_topMenus;
    QToolBar* m_toolBar = nullptr;
    std::array<QLabel*, kPaneCount> m_panes{};
    QProgressBar* m_wndProgress = nullptr;
    QPushButton* m_wndCancel = nullptr;
    QLabel* m_workNote = nullptr;
    QLabel* m_tipLabel = nullptr; // the description of the command under the pointer
    QString m_workFolder;
    bool m_bProgressReady = false;
    QTimer* m_idleTimer;
    int m_nAppLook;
    QStringList m_recentFiles;
    QString m_recentOpening; // the recent file being opened, dropped from the list if it fails
    std::vector<QAction*> m_recentActions;
    QAction* m_recentPlaceholder = nullptr;
    bool m_bPlacementKnown = false;
    bool m_bCloseWanted = false;
    bool m_bCloseArchiveWanted = false;
    std::function<void(const QUrl&)> m_openUrl;
    QString m_programFolder;
};
