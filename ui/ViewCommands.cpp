// The commands of the archive list (preview, extract, test, remove, add, repair, the modes and
// the sort keys), when each is enabled, and how the user reaches them on the rows.

#include "ui/KeldorView.h"
#include "ui/QtText.h"

#include "ui/Commands.h"
#include "ui/NewPasswordDlg.h"
#include "ui/DragAndDrop.h"
#include "ui/ExtractToDlg.h"
#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/Workers.h"
#include "operations/ZipDoc.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>

#include <algorithm>

namespace {

// Where an entry extracted below `folder` lies.
QString ExtractedPath(const String& folder, const String& name)
{
    // Entry names may use either slash. Below "/tmp/k", "a\b.txt" becomes "/tmp/k/a/b.txt", while
    // "../x" is cleaned to "/tmp/x", outside the folder. An absolute name replaces the folder
    // altogether. Callers must therefore check where the result lies, as Preview does.
    QString relative = ToQt(name);
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(QDir(ToQt(folder)).filePath(relative));
}

} // namespace

// OnCommand asks this again before running an archive command, so a new command needs a case here
// as well as there; an id without one counts as disabled.
bool CKeldorView::IsCommandEnabled(int id) const
{
    const bool idle = !IsAnyOperationRunning() && !IsBusy();
    const bool open = m_doc.IsArchiveOpen();
    switch (id) {
    case cmd::PreviewSelected:
    case cmd::ExtractSelected:
    case cmd::TestSelected:
    case cmd::RemoveSelected:
        return idle && open && !SelectedRows().empty();
    case cmd::AddFile:
    case cmd::AddFolder:
    case cmd::NewPassword:
    case cmd::Refresh:
    case cmd::ExtractAll:
    case cmd::TestAll:
    case cmd::Repair:
        return idle && open;
    case cmd::ModeLargeIcons:
    case cmd::ModeSmallIcons:
    case cmd::ModeTable:
    case cmd::ModeList:
    case cmd::SortByName:
    case cmd::SortByType:
    case cmd::SortBySize:
    case cmd::SortByRate:
    case cmd::SortByPacked:
    case cmd::SortByPath:
        // View modes and sort keys touch no archive data, so they stay available with no archive
        // open and while a worker runs.
        return true;
    default:
        return false;
    }
}

bool CKeldorView::IsCommandChecked(int id) const
{
    if (const int view = ViewOfModeCommand(id); view >= 0)
        return view == ViewMode();
    // The sort ids must be consecutive and in the order of the SortKey values: SortByName + 2
    // gives key 3, SortSize. OnCommand relies on the same arithmetic.
    if (id >= cmd::SortByName && id <= cmd::SortByPath)
        return id - cmd::SortByName + 1 == m_nSortKey;
    return false;
}

bool CKeldorView::OnCommand(int id)
{
    if (const int view = ViewOfModeCommand(id); view >= 0) {
        SetViewMode(view);
        return true;
    }
    if (id >= cmd::SortByName && id <= cmd::SortByPath) {
        // Reset before SortList is called, so a descending direction left from an earlier sort is
        // not carried into a sort chosen by command.
        m_bSortDescending = false;
        SortList(id - cmd::SortByName + 1);
        return true;
    }
    // Modes and sort keys were dealt with above; what remains needs this check, and false tells
    // the caller that nothing was run.
    if (!IsCommandEnabled(id))
        return false;
    switch (id) {
    case cmd::PreviewSelected:
        Preview();
        return true;
    case cmd::ExtractSelected:
        ExtractSelected();
        return true;
    case cmd::TestSelected: {
        std::vector<String> names;
        GetSelectedEntryNames(names);
        TestNames(names);
        return true;
    }
    case cmd::RemoveSelected:
        RemoveSelected();
        return true;
    case cmd::AddFile:
        AddFileCommand();
        return true;
    case cmd::AddFolder:
        AddFolderCommand();
        return true;
    case cmd::NewPassword:
        NewPasswordCommand();
        return true;
    case cmd::Refresh:
        OnUpdate();
        return true;
    case cmd::ExtractAll:
        ExtractAll();
        return true;
    case cmd::TestAll: {
        std::vector<String> names;
        GetAllEntryNames(names);
        TestNames(names);
        // Set after TestNames, which clears the flag at its start. It becomes true only if a
        // worker is now running, so an empty list or a test that did not start leaves it false.
        // ApplyReport reads it to tell a test of the whole archive from one of selected rows.
        m_bWholeTestRunning = IsAnyOperationRunning();
        return true;
    }
    case cmd::Repair:
        RepairCommand();
        return true;
    default:
        return false;
    }
}

// Delete and Enter count as handled even while their command is disabled, so the row widget does
// not act on them itself. Other keys are left to it.
bool CKeldorView::OnRowKey(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Delete) {
        if (IsCommandEnabled(cmd::RemoveSelected))
            OnCommand(cmd::RemoveSelected);
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (IsCommandEnabled(cmd::PreviewSelected))
            OnCommand(cmd::PreviewSelected);
        return true;
    }
    return false;
}

void CKeldorView::OnRowDoubleClicked(const QModelIndex& index)
{
    // Only the Name column previews; the others are for reading.
    if (index.column() == 0 && IsCommandEnabled(cmd::PreviewSelected))
        OnCommand(cmd::PreviewSelected);
}

void CKeldorView::ShowContextMenu(QWidget* viewport, const QPoint& pos)
{
    if (!m_doc.IsArchiveOpen())
        return;
    // The events arrive at the viewport, whose parent is the item view; the cast depends on that.
    const auto* view = static_cast<QAbstractItemView*>(viewport->parentWidget());
    const QModelIndex index = view->indexAt(pos);
    // A right click on a selected row keeps a selection of several rows, so the menu acts on them
    // all. On an unselected row it selects that row alone.
    if (index.isValid() && !view->selectionModel()->isSelected(index))
        view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    emit contextMenuWanted(index.isValid(), viewport->mapToGlobal(pos));
}

void CKeldorView::Preview()
{
    std::vector<String> names;
    GetSelectedEntryNames(names);
    if (names.size() != 1)
        return; // one file at a time: several would each open a program
    // The name and path are kept only when the extraction has started. OnOperationEnded takes them
    // when the worker is done and begins watching the file if it exists by then.
    if (m_doc.StartExtract(names, theSettings.m_strTempFolder, false, true, true, false)) {
        // Only a file inside the temporary folder is ever watched (and offered back): a name
        // that climbs out of it was not extracted, and whatever lies there is not the preview.
        const QString temp = QDir::cleanPath(ToQt(theSettings.m_strTempFolder));
        const QString path = ExtractedPath(theSettings.m_strTempFolder, names.front());
        // The added slash makes this a test for a whole folder name: with "/tmp/k" as the folder,
        // "/tmp/k2/a.txt" does not pass.
        if (path.startsWith(temp + QLatin1Char('/'))) {
            m_previewName = names.front();
            m_previewPath = path;
        }
    }
}

// One entry is saved under a file name the user picks; several go below a folder through
// ExtractBatch.
void CKeldorView::ExtractSelected()
{
    std::vector<String> names;
    GetSelectedEntryNames(names);
    if (names.empty())
        return;
    if (names.size() == 1) {
        const String& name = names.front();
        PathRequest request;
        request.kind = PathRequest::SaveFile;
        request.title = QStringLiteral("Extract Selected");
        request.initial = ToQt(name.Token("/", name.TokenCount("/")));
        request.filter = AllFilesFilter();
        const QString path = AskPath(request);
        if (path.isEmpty())
            return;
        // The target here is the full path of the file, not a folder as in ExtractBatch, so
        // BeginWork is given its parent folder.
        if (m_doc.StartExtract(names, FromQt(path), false, false, false, true))
            BeginWork(RunningWork::Kind::Extract, 1, QFileInfo(path).absolutePath());
        return;
    }
    ExtractBatch(names, QStringLiteral("Extract Selected"));
}

void CKeldorView::ExtractBatch(const std::vector<String>& names, const QString& title)
{
    CExtractToDlg dialog(title, ProposedExtractFolder(ToQt(m_doc.GetPathName()), names), this);
    if (RunDialog(dialog) != QDialog::Accepted || dialog.Folder().isEmpty())
        return;
    const QString folder = dialog.Folder();
    // mkpath also succeeds when the folder already exists, so only a real failure ends up in the
    // warning.
    if (!QDir().mkpath(folder)) {
        QMessageBox box(QMessageBox::Warning, title,
                        QStringLiteral("The folder \"%1\" cannot be created.").arg(QDir::toNativeSeparators(folder)),
                        QMessageBox::Ok, this);
        RunDialog(box);
        return;
    }
    // Names ending in a slash are folders and are left out of the count: "docs/", "docs/a.txt" and
    // "b.txt" make 2. All the names are still passed to StartExtract.
    const int files = static_cast<int>(std::count_if(names.begin(), names.end(), [](const String& name) {
        return !name.IsEmpty() && !name.View().ends_with('/');
    }));
    if (m_doc.StartExtract(names, FromQt(folder), theSettings.m_bSkipDamaged, false, false, false))
        BeginWork(RunningWork::Kind::Extract, files, QDir::cleanPath(folder));
}

void CKeldorView::TestNames(const std::vector<String>& names)
{
    if (names.empty())
        return;
    // A new test judges afresh.
    m_model.ClearMarks();
    m_nCorruptFound = 0;
    // Cleared for a whole test too; OnCommand sets m_bWholeTestRunning again once this method has
    // returned.
    m_bTestedWhole = m_bWholeTestRunning = false;
    UpdateDamageBar();
    if (m_doc.StartTest(names))
        BeginWork(RunningWork::Kind::Test, static_cast<int>(names.size()));
}

void CKeldorView::RemoveSelected()
{
    std::vector<String> names;
    // The names are collected before the question, so what is removed is what was selected when it
    // was asked.
    GetSelectedEntryNames(names);
    if (names.empty())
        return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Remove Selected"),
                    QStringLiteral("Are you sure you want to remove the selected file(s) from the Zip File?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (RunDialog(box) != QMessageBox::Yes)
        return;
    m_doc.RemoveEntries(names);
}

void CKeldorView::AddFileCommand()
{
    // Checked before the file dialog, so nobody picks files that would then be refused. The
    // refusal may itself lead into RepairCommand.
    if (RefuseDamagedAdd())
        return;
    PathRequest request;
    request.kind = PathRequest::OpenMany;
    request.title = QStringLiteral("Add File");
    request.filter = AllFilesFilter();
    const QStringList paths = SplitPaths(AskPath(request));
    if (paths.isEmpty())
        return;
    // One file goes in at once, as it always has; more (or a folder) go to the add worker,
    // each under its name below the folder it was chosen in, as a drop does.
    if (paths.size() == 1 && !QFileInfo(paths.front()).isDir()) {
        m_doc.AddFile(FromQt(paths.front()));
        return;
    }
    // The jobs wait in m_pendingAdd if a worker is running or the listing is not finished.
    StartOrQueueAdd(AddJobsForDrop(paths));
}

void CKeldorView::NewPasswordCommand()
{
    CNewPasswordDlg dialog(m_doc.GetNewEntryEncryption(), this);
    // Cancel keeps what was set before.
    if (RunDialog(dialog) != QDialog::Accepted || !dialog.Matches())
        return;
    m_doc.SetNewEntryPassword(dialog.Password(), dialog.Method());
}

void CKeldorView::AddFolderCommand()
{
    if (RefuseDamagedAdd())
        return;
    PathRequest request;
    request.kind = PathRequest::Folder;
    request.title = QStringLiteral("Select folder where to extract");
    const QString folder = AskPath(request);
    if (folder.isEmpty())
        return;
    const String chosen = FromQt(QDir::cleanPath(folder));
    std::vector<String> files;
    CollectFilesAndEmptyFolders(chosen, files);
    // The root becomes the parent of the chosen folder, so that the folder's own name stays part
    // of the entry names: for "/data/docs" the root is "/data". Trailing separators go first, as
    // they would otherwise get in the way of removing the last component.
    String root = chosen;
    root.TrimTrailingBackslashes();
    root.RemoveLastComponent();
    std::vector<ZAT_DATA> jobs;
    jobs.reserve(files.size());
    for (const auto& file : files)
        jobs.push_back(ZAT_DATA{file, root});
    if (!jobs.empty())
        m_doc.StartAdd(jobs);
}

void CKeldorView::ExtractAll()
{
    std::vector<String> names;
    GetAllEntryNames(names);
    if (names.empty())
        return;
    ExtractBatch(names, QStringLiteral("Extract Zip File"));
}

void CKeldorView::RepairCommand()
{
    // The repaired copy is offered next to the original, under a name that says what it is.
    const QString original = ToQt(m_doc.GetPathName());
    QString suggestion = original;
    const qsizetype dot = suggestion.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = suggestion.lastIndexOf(QLatin1Char('/'));
    // The extension is cut only if the last dot lies in the file name. "/data/a.zip" becomes
    // "/data/a-repaired.zip", but "/data/v1.2/a" keeps its dot and becomes
    // "/data/v1.2/a-repaired.zip". Without any dot the index is -1 and nothing is cut.
    if (dot > slash)
        suggestion.truncate(dot);
    suggestion += QStringLiteral("-repaired.zip");
    // AskZipFilePath has already settled whether an existing file may be replaced; an empty result
    // means the user gave up.
    const QString target = AskZipFilePath(QStringLiteral("Repair Zip File"), suggestion);
    if (target.isEmpty())
        return;
    // The number of rows in the list serves as the file count of the work, and the target path is
    // passed on with it.
    if (m_doc.StartRepair(FromQt(target)))
        BeginWork(RunningWork::Kind::Repair, static_cast<int>(m_model.AllFullNames().size()), target);
}
