#include "operations/ZipListThread.h"

#include "operations/EntryRow.h"
#include "operations/ZipDoc.h"
#include "operations/Jobs.h"
#include "operations/OperationScope.h"
#include "operations/UiPort.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

namespace {

// Lists every file entry as one operation; false when a cancel cut it short.
bool ListRows(const Thread& worker, CZipDoc& doc, UiPort& ui)
{
    const OperationScope operation(ui);
    const int count = doc.m_zip.GetEntryCount();
    ui.SetProgress(0, static_cast<std::uint64_t>(count));
    ui.ClearList();

    // One row, refilled for every entry: its texts keep their buffers from row to row.
    EntryRow row;
    std::uint64_t shown = 0; // folders take no step
    for (int i = 0; i < count; ++i) {
        if (worker.IsCancelled())
            return false;
        bool directory = false;
        try {
            directory = doc.m_zip.IsEntryDirectory(static_cast<std::uint32_t>(i));
        } catch (...) {
            directory = false;
        }
        if (directory)
            continue;
        row.name = row.type = row.size = row.rate = row.packed = row.path = std::string_view();
        row.icon = -1;
        doc.FillEntryRow(row, i);
        ui.AddEntryRow(row);
        ui.SetProgress(++shown, static_cast<std::uint64_t>(count));
    }
    return true;
}

} // namespace

int ZipListThread::Run()
{
    auto job = TakeJobAs<ListJob>();
    if (!job || job->doc == nullptr || job->ui == nullptr)
        return 0;
    CZipDoc& doc = *job->doc;
    UiPort& ui = *job->ui;

    // Wait until the window can show a list and the archive is open, but no longer than
    // the listing is wanted: a cancel or a close of the archive ends the wait.
    while (!(ui.IsReadyForList() && doc.IsArchiveOpen())) {
        if (IsCancelled() || doc.GetCloseGeneration() != job->closeGeneration) {
            SetCancel(false);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    if (!ListRows(*this, doc, ui)) {
        // A listing cut short shows no rows at all.
        SetCancel(false);
        ui.ClearList();
        return 0;
    }
    ui.ResortList();
    return 0;
}
