// One turn of the window's timer: a share of the arrived rows, the re-sort the list worker
// asked for, and the work that had to wait until no worker uses the archive any more.

#include "ui/KeldorView.h"

#include "ui/RowSorting.h"
#include "operations/Workers.h"
#include "operations/ZipDoc.h"

#include <utility>

void CKeldorView::OnIdleWork()
{
    // A share per turn keeps each turn of the event loop short however fast rows arrive.
    constexpr std::size_t kRowsPerTurn = 4000;
    const std::size_t rowsBefore = m_model.TotalRows();
    FlushRows(kRowsPerTurn);
    // Once the last rows are in, a repaired copy's salvaged rows are told in the notice.
    if (m_model.TotalRows() != rowsBefore && !HasPendingRows())
        UpdateDamageBar();

    m_rows.CollectSort();
    if (m_bResortPending && !HasPendingRows() && !m_rows.IsSorting()) {
        m_bResortPending = false;
        if (!IsSortKey(m_nSortKey))
            return;
        UpdateSortArrow();
        m_rows.StartSort(m_nSortKey, m_bSortDescending);
    }

    // Work that had to wait until no worker uses the archive any more, and the archive being
    // opened is either shown or given up.
    if (IsAnyOperationRunning() || m_doc.IsOpening())
        return;
    if (!m_cutShortCheck.empty())
        MarkCutShort();
    if (!m_pendingOpen.isEmpty()) {
        const QString path = std::exchange(m_pendingOpen, QString());
        emit openArchiveWanted(path);
        return;
    }
    if (m_bRetryPending) {
        m_bRetryPending = false;
        const std::vector<String> names = std::exchange(m_retryNames, {});
        if (m_doc.RetryWithNewPassword(names)) {
            // The rows the password did not open are judged afresh (the report of the run
            // cannot have arrived yet: it is posted to this thread).
            for (const String& name : names)
                m_model.MarkDamage(name, RowDamage::None);
            UpdateDamageBar();
        }
        return;
    }
    if (!m_pendingAdd.empty() && !HasPendingRows()) {
        const std::vector<ZAT_DATA> jobs = std::exchange(m_pendingAdd, {});
        // Only into the archive it was meant for: a listing cancelled meanwhile closes it.
        if (m_doc.IsArchiveOpen() && m_doc.GetPathName().View() == m_pendingAddArchive.View())
            m_doc.StartAdd(jobs);
        return;
    }
    if (!m_updatesWanted.empty() && !HasPendingRows() && !m_rows.IsSorting()) {
        const auto [name, path] = m_updatesWanted.front();
        m_updatesWanted.erase(m_updatesWanted.begin());
        OnPreviewChanged(name, path);
    }
}

bool CKeldorView::IsBusy() const
{
    return m_doc.IsOpening() || HasPendingRows() || m_bResortPending || m_rows.IsSorting() || !m_pendingAdd.empty() ||
           !m_pendingOpen.isEmpty() || !m_cutShortCheck.empty() || m_bRetryPending;
}
