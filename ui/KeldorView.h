#pragma once
// The archive list: one row per file entry of the open archive, in one of four display
// modes, sorted by one of six keys. It is the window the workers report to: every call of a
// worker's port arrives here on the user-interface thread.
//
// Its jobs, each in a file of its own: the list faces and their modes (EntryViews), the rows
// arriving from the worker (RowFeed), the damage notice (DamageBanner), the filter box
// (NameFilterBox), the type icons (TypeIcons); as parts of this class, the commands
// (ViewCommands.cpp), the questions they ask (ViewQuestions.cpp), drag and drop
// (ViewDragDrop.cpp), what the workers' reports leave (ViewReports.cpp) and the work that waits
// for the worker (ViewWaitingWork.cpp). This file wires them and keeps the sort order.

#include "operations/ArchiveProbe.h"
#include "operations/Jobs.h"
#include "operations/OperationReport.h"
#include "operations/UiPort.h"
#include "app/String.h"
#include "ui/EntryListModel.h"
#include "ui/OperationOutcome.h"
#include "ui/PathPrompt.h"
#include "ui/RowFeed.h"
#include "ui/TypeIcons.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CMainFrame;
class CZipDoc;
class DamageBanner;
class EntryViews;
class NameFilterBox;
class QDialog;
class QAbstractItemView;
class QLabel;
class QLineEdit;
class QListView;
class QMimeData;
class PreviewWatcher;
class QTableView;
class QtUiPort;

class CKeldorView : public QWidget {
    Q_OBJECT
public:
    CKeldorView(CZipDoc& doc, QtUiPort& port, QWidget* parent);
    ~CKeldorView() override;

    // First attachment to the document: columns, icons, the stored mode and sort key.
    void OnInitialUpdate(CMainFrame* frame);
    // The document changed: the rows go, and a listing starts when an archive is open.
    void OnUpdate();
    // The workers' calls through the port (user-interface thread).
    void OnWorkerStarted();
    void OnWorkerEnded();
    // The document's open has ended (the archive shows, or it stayed as it was).
    void OnOpenEnded();
    // Opens the archive once no worker runs any more (one asked for while another was read).
    void OpenWhenIdle(const QString& path) { m_pendingOpen = path; }
    void OnListCleared();
    void OnResortWanted();
    void OnReportReady(WorkerReport& report);
    OverwriteReply OnOverwriteQuestion(const String& target);
    // Shows up to `limit` of the rows the list worker has added.
    void FlushRows(std::size_t limit = SIZE_MAX);
    // One turn of the window's timer: a share of the arrived rows is shown, and a re-sort the
    // list worker asked for starts (on a helper thread) or is applied.
    void OnIdleWork();
    // Rows still to show, a sort still to finish, or an add or open waiting for a worker.
    bool IsBusy() const;
    // The work the user started from the list while it runs (kind None for none, and for
    // the listing); the user asked to stop it (Cancel, or agreed to stop it to close).
    const RunningWork& Work() const { return m_work; }
    void NoteStopAsked() { m_bStopAsked = true; }

    void GetSelectedEntryNames(std::vector<String>& names) const;
    // Selects the shown row of the entry stored as name and brings it into view (the report's
    // map asks so); false when no shown row is that entry.
    bool SelectEntry(const String& name);
    void GetAllEntryNames(std::vector<String>& names) const;

    void SortList(int key);
    void ResortList();
    void OnHeaderClick(int column);
    int SortKey() const { return m_nSortKey; }
    bool SortDescending() const { return m_bSortDescending; }

    // "view" values: 0 large icons, 1 table, 2 small icons, 3 list.
    void SetViewMode(int view);
    int ViewMode() const;

    bool OnCommand(int id);
    bool IsCommandEnabled(int id) const;
    bool IsCommandChecked(int id) const;

    // What the first two status panes say: the files of the archive (and how many the filter
    // shows), the selected ones and their size. Empty with no archive open.
    QString TotalFilesText() const;
    QString SelectedFilesText() const;

    // The text drawn while the list has no rows.
    QString EmptyText() const;
    // The notice above the list about damage Keldor found; empty when there is none.
    QString DamageNotice() const;
    // The open archive when it is one volume of a split set; nothing otherwise.
    const std::optional<SplitVolumeFacts>& SplitVolume() const { return m_split; }

    // Runs a modal dialog; tests replace it to answer without a user.
    using DialogRunner = std::function<int(QDialog&)>;
    void SetDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }
    int RunDialog(QDialog& dialog);

    // How file and folder paths are asked for; tests answer without a dialog.
    void SetPathAsker(PathAsker asker) { m_askPath = std::move(asker); }
    QString AskPath(const PathRequest& request);
    // The save question for a Zip File to be written (New Zip File, a drop with nothing open,
    // Repair): the typed name is completed with ".zip" first, and only then is an existing
    // file offered for replacing (a folder is refused); No goes back to the question. Empty
    // when the user cancelled.
    QString AskZipFilePath(const QString& title, const QString& initial = QString());
    // Creates the empty archive at target; says so when the file cannot be made (its folder
    // is missing or refuses it), as every command that creates a Zip File does.
    bool CreateEmptyArchive(const String& target);

    // Files, folders or links dropped from the file manager (local paths, in drop order).
    void DropPaths(const QStringList& paths);
    // Whether a drop would be taken now (no worker runs).
    bool AcceptsDrops() const;
    // Starts extracting the selected rows into a new folder below the temporary folder and
    // returns their file URLs to hand over; nullptr when there is nothing to drag now.
    std::unique_ptr<QMimeData> PrepareDragOut();

    // The filter box above the list (Ctrl+F).
    QLineEdit* FilterBox() const;
    void FocusFilter();
    PreviewWatcher& Previews() { return *m_previews; }

    EntryListModel& Model() { return m_model; }
    QTableView* Table() const;
    QListView* List() const;
    QWidget* ActiveView() const;
    QLabel* DamageBar() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void operationStarted();
    void operationEnded();
    void reportShown(const QString& text);
    // What the user's work came to once it ended (stopped, or an extraction done); folder is
    // where its files are, empty when there is nothing to open.
    void workSummary(const QString& text, const QString& folder, bool stopped);
    // The rows, the filter or the selection changed: the counts in the status bar are due.
    void countsChanged();
    void contextMenuWanted(bool overRow, const QPoint& globalPos);
    // The user asked to open another archive (a dropped one, or a repaired copy).
    void openArchiveWanted(const QString& path);
    // The user asked to join the split set the open volume belongs to.
    void joinVolumesWanted();

private:
    void UpdateSortArrow();
    void UpdateDamageBar();
    std::vector<int> SelectedRows() const;
    bool HasPendingRows() const;
    void DropPendingRows();

    // ViewCommands.cpp: the commands, and how the user reaches them on the rows (keys, a double
    // click, the context menu).
    bool OnRowKey(QEvent* event);
    void OnRowDoubleClicked(const QModelIndex& index);
    void ShowContextMenu(QWidget* viewport, const QPoint& pos);
    void Preview();
    void ExtractSelected();
    void TestNames(const std::vector<String>& names);
    void RemoveSelected();
    void AddFileCommand();
    void AddFolderCommand();
    // Asks for the password (and method) the files added from now on are encrypted with.
    void NewPasswordCommand();
    void ExtractAll();
    void ExtractBatch(const std::vector<String>& names, const QString& title);
    void RepairCommand();
    // ViewQuestions.cpp
    bool RefuseDamagedAdd();
    // ViewDragDrop.cpp
    void StartOrQueueAdd(std::vector<ZAT_DATA> jobs);
    void EnableDragAndDrop(QAbstractItemView& view);
    bool OnDragEvent(QEvent* event);
    void StartDragOut(QAbstractItemView* view);
    // ViewReports.cpp
    void ApplyReport(const ReportData& report);
    void MarkCutShort();
    // Asks (once the worker is done) for a new password and runs the operation again with it.
    void AskPasswordAgain(const ReportData& report);
    void OnOperationEnded();
    // The work the user starts, for what is said when it ends.
    void BeginWork(RunningWork::Kind kind, int files, const QString& folder = QString());
    void SummariseWork();
    void OnPreviewChanged(const String& entryName, const QString& path);
    void OnArchiveChanged();

    CZipDoc& m_doc;
    QtUiPort& m_port;
    CMainFrame* m_pMainFrame = nullptr;
    EntryListModel m_model;
    RowFeed m_rows;
    TypeIcons m_icons;
    DamageBanner* m_damageBar;
    EntryViews* m_views;
    int m_nSortKey;
    bool m_bSortDescending = false;
    bool m_bInitialised = false;
    int m_nCorruptFound = 0;
    std::optional<SplitVolumeFacts> m_split; // the open file is a volume of a split set
    bool m_bResortPending = false; // the worker asked for a sort once every row is shown
    RunningWork m_work;
    bool m_bWholeTestRunning = false; // the running test is of every entry
    bool m_bTestedWhole = false;      // every entry has been tested since the archive opened
    String m_listedArchive;           // the archive the rows (and the filter) are for
    bool m_bStopAsked = false;
    DialogRunner m_runDialog;
    PathAsker m_askPath;
    NameFilterBox* m_filterBox;
    PreviewWatcher* m_previews;
    std::vector<ZAT_DATA> m_pendingAdd; // waits for the worker that opened the archive
    String m_pendingAddArchive;         // the archive it is meant for
    QString m_pendingOpen;               // an archive to open once no worker runs
    std::vector<String> m_cutShortCheck; // names the report calls cut short, marked once no worker runs
    // A run the password opened nothing of, to be run again on these names once the worker
    // is done (the document asks for the new password then).
    bool m_bRetryPending = false;
    std::vector<String> m_retryNames;
    String m_previewName;                // the entry a running preview extracts
    QString m_previewPath;
    String m_watchedArchive;             // the archive the watched previews came from
    std::vector<std::pair<String, QString>> m_updatesWanted; // previews to put back when idle
};
