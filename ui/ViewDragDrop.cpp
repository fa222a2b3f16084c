// Drops from the file manager onto the list, and rows dragged out of it.

#include "ui/KeldorView.h"
#include "ui/QtText.h"

#include "ui/DragAndDrop.h"
#include "ui/OpenOrAddDlg.h"
#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/Workers.h"
#include "operations/ZipDoc.h"

#include <QAbstractItemView>
#include <QListView>
#include <QTableView>
#include <QDateTime>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>

#include <atomic>

void CKeldorView::EnableDragAndDrop(QAbstractItemView& view)
{
    view.viewport()->setAcceptDrops(true);
    view.setDragEnabled(true);
    view.setDragDropMode(QAbstractItemView::DragDrop);
    view.setDefaultDropAction(Qt::CopyAction);
}

bool CKeldorView::OnDragEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        const bool ours = drag->source() == Table() || drag->source() == List();
        if (!ours && drag->mimeData()->hasUrls() && AcceptsDrops()) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const bool ours = drop->source() == Table() || drop->source() == List();
        if (ours || !drop->mimeData()->hasUrls()) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The drop has to finish before any question is asked: the file manager waits for it.
        const QStringList paths = LocalPathsOf(*drop->mimeData());
        QMetaObject::invokeMethod(this, [this, paths] { DropPaths(paths); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}

bool CKeldorView::AcceptsDrops() const
{
    return m_bInitialised && !IsAnyOperationRunning() && !m_doc.IsOpening() && m_pendingAdd.empty() &&
           m_pendingOpen.isEmpty();
}

void CKeldorView::DropPaths(const QStringList& paths)
{
    if (!AcceptsDrops() || paths.isEmpty())
        return;
    if (IsSingleArchiveDrop(paths)) {
        CDroppedDlg dialog(this);
        RunDialog(dialog);
        if (!dialog.Proceed())
            return;
        if (!dialog.AddAsFile()) {
            const QString target = ToQt(ResolveShortcut(FromQt(paths.front())));
            // The open closes the current archive only once the dropped file is known to be one.
            emit openArchiveWanted(QFileInfo(target).absoluteFilePath());
            return;
        }
    }
    if (RefuseDamagedAdd())
        return;
    std::vector<ZAT_DATA> jobs = AddJobsForDrop(paths);
    if (!m_doc.IsArchiveOpen()) {
        const QString path = AskZipFilePath(QStringLiteral("New Zip File"));
        if (path.isEmpty())
            return;
        m_doc.OnNewDocument();
        const String target = FromQt(path);
        if (!CreateEmptyArchive(target))
            return;
        m_doc.CloseArchive();
        // It opens on the worker; the add waits for it (and for its listing).
        if (!m_doc.StartOpen(target))
            return;
    }
    StartOrQueueAdd(std::move(jobs));
}

void CKeldorView::StartOrQueueAdd(std::vector<ZAT_DATA> jobs)
{
    if (jobs.empty())
        return;
    // A freshly opened archive is still being listed; the add starts when the listing is done,
    // from the window's timer, never by waiting here.
    if (IsAnyOperationRunning() || m_doc.IsOpening() || HasPendingRows()) {
        if (m_pendingAdd.empty())
            m_pendingAddArchive = m_doc.IsOpening() ? m_doc.GetOpeningPath() : m_doc.GetPathName();
        m_pendingAdd.insert(m_pendingAdd.end(), std::make_move_iterator(jobs.begin()),
                            std::make_move_iterator(jobs.end()));
        return;
    }
    m_doc.StartAdd(jobs);
}

std::unique_ptr<QMimeData> CKeldorView::PrepareDragOut()
{
    std::vector<String> names;
    GetSelectedEntryNames(names);
    if (names.empty() || !m_doc.IsArchiveOpen() || IsAnyOperationRunning())
        return nullptr;
    // A folder of its own per drag: nothing from an earlier drag is handed over again, and no
    // file of the user's is overwritten.
    static std::atomic<int> s_nDrag{0};
    const QString base = ToQt(theSettings.m_strTempFolder);
    QString folder;
    for (int attempt = 0; attempt < 100 && folder.isEmpty(); ++attempt) {
        const QString candidate = QDir(base).filePath(
            QStringLiteral("drag-%1-%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(s_nDrag++));
        if (!QFileInfo::exists(candidate) && QDir().mkpath(candidate))
            folder = candidate;
    }
    if (folder.isEmpty())
        return nullptr;
    const QList<QUrl> urls = DragOutUrls(folder, names);
    if (urls.isEmpty())
        return nullptr;
    if (!m_doc.StartExtract(names, FromQt(folder), false, false, true, false))
        return nullptr;
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    return mime;
}

void CKeldorView::StartDragOut(QAbstractItemView* view)
{
    std::unique_ptr<QMimeData> mime = PrepareDragOut();
    if (!mime)
        return;
    // The worker extracts while the user drags; small files are there long before the drop.
    auto* drag = new QDrag(view);
    drag->setMimeData(mime.release());
    const QIcon icon = m_model.data(view->currentIndex().siblingAtColumn(0), Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull())
        drag->setPixmap(icon.pixmap(32, 32));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}
