#include "operations/ZipTestThread.h"

#include "operations/ZipDoc.h"
#include "operations/EntryQueue.h"
#include "operations/Jobs.h"
#include "operations/OperationReport.h"
#include "operations/UiPort.h"

#include <cstdint>
#include <vector>

int ZipTestThread::Run()
{
    auto job = TakeJobAs<ExtractJob>();
    if (!job || job->doc == nullptr || job->ui == nullptr)
        return 0;
    CZipDoc& doc = *job->doc;
    UiPort& ui = *job->ui;
    CZipArchive& zip = doc.m_zip;
    ProgressMeter meter(ui);

    ui.SendProgress(PBM_SETPOS, 0, 0);
    ui.Send(UiMessage::Make(WM_OPERATION_START));

    std::uint64_t total = 0;
    const auto queue = QueueNamedEntries(zip, job->names, total);
    meter.SetRange(total);

    ReportData report;
    report.kind = ReportKind::Test;
    report.archivePath = doc.GetPathName();
    report.headerDamaged = doc.IsHeaderDamaged();
    report.queued = QueuedCount(job->names, queue);

    for (const auto& item : queue) {
        if (IsCancelled()) {
            ui.Send(UiMessage::Make(WM_OPERATION_END));
            SetCancel(false);
            return 0;
        }
        if (IsDirectoryEntry(zip, item.index))
            continue;
        meter.ResetCounter();
        bool ok = false;
        try {
            ok = zip.TestEntry(item.index, [&meter](std::uint64_t t, std::uint64_t d, void*) {
                return meter.OnEngineProgress(t, d);
            });
        } catch (...) {
            ok = false;
        }
        if (!ok)
            report.corrupt.push_back(*item.name);
        EntryEvent event;
        event.kind = ReportKind::Test;
        event.step = ok ? EntryStep::TestedOk : EntryStep::Corrupt;
        event.name = *item.name;
        ui.EntryDone(event);
    }

    meter.ResetCounter();
    const bool allCorrupt = static_cast<int>(report.corrupt.size()) == report.queued;
    ui.Post(UiMessage::WithReport(report, allCorrupt ? 1 : 0));
    job.reset();
    meter.SetStep(1);
    ui.Send(UiMessage::Make(WM_OPERATION_END));
    return 0;
}
