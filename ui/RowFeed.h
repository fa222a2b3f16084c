#pragma once
// The rows the list worker adds reach the model in shares, so no turn of the event loop grows
// long however fast they arrive; a re-sort runs on a helper thread and is applied when done.

#include "ui/EntryListModel.h"

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

class QtUiPort;

class RowFeed {
public:
    RowFeed(QtUiPort& port, EntryListModel& model) : m_port(port), m_model(model) {}

    // Shows up to `limit` of the rows the worker has added.
    void Flush(std::size_t limit = SIZE_MAX);
    // Rows taken from the worker or still with it, not shown yet.
    bool HasPendingRows() const;
    // Forgets the rows not shown yet (the listing they belong to is over).
    void Drop();

    // Sorts a copy of the rows' keys on a helper thread.
    void StartSort(int key, bool descending);
    // Applies a sort that has finished (the model refuses it when the rows changed meanwhile).
    void CollectSort();
    bool IsSorting() const { return m_sortResult.valid(); }

private:
    QtUiPort& m_port;
    EntryListModel& m_model;
    std::vector<EntryRow> m_pending; // taken from the port, not shown yet
    std::size_t m_pendingPos = 0;
    std::shared_ptr<const EntryListModel::SortJob> m_sortJob;
    std::future<std::vector<std::uint32_t>> m_sortResult;
};
