/*
 * Hands rows on in two stages: a block is taken from the port into m_pending, then moved to the
 * model in slices of at most the given limit. Sorting is split as well: StartSort snapshots the
 * keys for a helper thread and CollectSort polls for the resulting order.
 */
#include "ui/RowFeed.h"

#include "ui/QtUiPort.h"

#include <chrono>
#include <iterator>

void RowFeed::Flush(std::size_t limit)
{
    // The port is asked again only once the last block is used up, so no row still waiting here is
    // overwritten.
    if (m_pendingPos >= m_pending.size()) {
        m_pending = m_port.TakeRows();
        m_pendingPos = 0;
    }
    // With 250 rows held, 200 of them shown and a limit of 100, this gives 50.
    const std::size_t count = std::min(limit, m_pending.size() - m_pendingPos);
    if (count == 0)
        return;
    const auto first = m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingPos);
    std::vector<EntryRow> batch(std::make_move_iterator(first),
                                std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
    m_pendingPos += count;
    if (m_pendingPos >= m_pending.size()) {
        m_pending.clear();
        m_pendingPos = 0;
    }
    m_model.Append(std::move(batch));
}

bool RowFeed::HasPendingRows() const
{
    return m_pendingPos < m_pending.size() || m_port.HasRows();
}

void RowFeed::Drop()
{
    m_port.DropRows();
    m_pending.clear();
    m_pendingPos = 0;
}

void RowFeed::StartSort(int key, bool descending)
{
    m_sortJob = std::make_shared<const EntryListModel::SortJob>(m_model.PrepareSort(key, descending));
    // The lambda holds its own reference to the job, so the thread's data outlives a reset or
    // replacement of m_sortJob.
    m_sortResult =
        std::async(std::launch::async, [job = m_sortJob] { return EntryListModel::ComputeOrder(*job); });
}

void RowFeed::CollectSort()
{
    // A zero wait only polls, so the calling thread is not held up. get() then leaves the future
    // invalid, which makes IsSorting() false.
    if (!m_sortResult.valid() || m_sortResult.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    const std::vector<std::uint32_t> order = m_sortResult.get();
    m_model.ApplyOrder(*m_sortJob, order); // refused when the rows changed meanwhile
    m_sortJob.reset();
}
