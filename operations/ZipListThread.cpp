#include "operations/ZipListThread.h"

#include "operations/EntryRow.h"
#include "operations/ZipDoc.h"
#include "operations/Jobs.h"
#include "operations/UiPort.h"

#include <chrono>
#include <string_view>
#include <thread>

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

    ui.SendProgress(PBM_SETPOS, 0, 0);
    ui.Send(UiMessage::Make(WM_OPERATION_START));

    const int count = doc.m_zip.GetEntryCount();
    ui.SendProgress(PBM_SETRANGE32, 0, count);
    ui.SendProgress(PBM_SETPOS, 0, 0);
    ui.SendProgress(PBM_SETSTEP, 1, 0);
    ui.Send(UiMessage::Make(LVM_DELETEALLITEMS));

    // One row, refilled for every entry: its texts keep their buffers from row to row.
    EntryRow row;
    for (int i = 0; i < count; ++i) {
        if (IsCancelled()) {
            ui.Send(UiMessage::Make(WM_OPERATION_END));
            SetCancel(false);
            ui.Send(UiMessage::Make(LVM_DELETEALLITEMS));
            return 0;
        }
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
        ui.SendProgress(PBM_STEPIT, 0, 0);
    }

    ui.Send(UiMessage::Make(WM_OPERATION_END));
    ui.Send(UiMessage::Make(WM_RESORT_LIST));
    return 0;
}
