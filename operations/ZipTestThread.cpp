#include "operations/ZipTestThread.h"

#include "operations/ArchiveMap.h"
#include "operations/ZipDoc.h"
#include "operations/EntryQueue.h"
#include "operations/EntryVerdict.h"
#include "operations/Jobs.h"
#include "operations/OperationReport.h"
#include "operations/OperationScope.h"
#include "operations/ProgressMeter.h"
#include "operations/UiPort.h"
#include "engine/parallel/TestAhead.h"
#include "engine/parallel/UsableCores.h"

#include <cstdint>
#include <string>
#include <utility>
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

    const OperationScope operation(ui);

    std::uint64_t total = 0;
    const auto queue = QueueNamedEntries(zip, job->names, total);
    meter.SetRange(total);

    ReportData report;
    report.kind = ReportKind::Test;
    report.archivePath = doc.GetPathName();
    report.headerDamaged = doc.IsHeaderDamaged();
    report.textModeNote = doc.TextModeNote();
    report.queued = QueuedCount(job->names, queue);

    // The entries are tested on every core, each by an archive object of its own; this
    // thread takes the results in order, so the report is the same on any machine.
    const unsigned cores = keldor::UsableCores();
    keldor::TestAhead ahead(zip, doc.ReadPath(), std::string(zip.m_password.View()), QueuedIndices(queue),
                     cores > 1 ? cores : 0);

    for (const auto& item : queue) {
        if (IsCancelled()) {
            SetCancel(false);
            return 0;
        }
        if (IsDirectoryEntry(zip, item.index))
            continue;
        meter.ResetCounter();
        // A cancel stops the test of a long entry within a chunk, not at its end.
        auto progress = [this, &meter](std::uint64_t t, std::uint64_t d) {
            return meter.OnEngineProgress(t, d) && !IsCancelled();
        };
        const keldor::TestAhead::Result result = ahead.Take(item.index, progress);
        CZipFileHeader header;
        try {
            zip.GetEntryInfo(header, item.index);
        } catch (...) {
        }
        bool ok = result.tested;
        EntryFailure failure = result.failure;
        std::string sizeNote;
        if (result.known) {
            progress(header.m_uncompressedSize, header.m_uncompressedSize);
            if (result.wrapped)
                zip.AdoptWrappedSizes(item.index, *result.wrapped);
            sizeNote = SizeNote(ok, result.failureReason, result.wrapped);
        } else {
            try {
                ok = zip.TestEntry(item.index, [&progress](std::uint64_t t, std::uint64_t d, void*) {
                    return progress(t, d);
                });
            } catch (...) {
                ok = false;
            }
            failure = ok ? EntryFailure::None : zip.GetLastFailure();
            sizeNote = SizeNote(ok, zip.GetLastFailureReason(), zip.GetLastWrappedSizes());
        }
        // A test broken off by a cancel says nothing about the entry.
        if (IsCancelled()) {
            SetCancel(false);
            return 0;
        }
        const EntryVerdict verdict =
            JudgeTest(header, ok, failure, !zip.m_password.IsEmpty(), zip.GetLastReadError());
        AddSizeNote(report, *item.name, sizeNote);
        EntryEvent event;
        event.kind = ReportKind::Test;
        event.name = *item.name;
        event.reason = String(std::string_view(verdict.reason));
        switch (verdict.verdict) {
        case Verdict::Sound:
            event.step = EntryStep::TestedOk;
            break;
        case Verdict::Corrupt:
            AddCorrupt(report, *item.name, zip, header);
            event.step = EntryStep::Corrupt;
            break;
        case Verdict::ReadError:
            // Not damage either: nothing is known of bytes the system could not read.
            AddReadFailure(report, *item.name, verdict.reason);
            event.step = EntryStep::Failed;
            break;
        case Verdict::PasswordMissing:
        case Verdict::WrongPassword:
            // Not damage: the data may be fine, the password does not open it.
            AddFailure(report, *item.name, verdict.reason);
            event.step = EntryStep::Failed;
            break;
        case Verdict::Unsupported:
            report.unchecked.push_back({*item.name, event.reason});
            event.step = EntryStep::NotChecked;
            break;
        }
        ui.EntryDone(event);
    }

    meter.ResetCounter();
    // A password that opened nothing is asked for again, and the test run again with it.
    WorkerReport posted = WorkerReport::Make(report, true, HasPasswordFailure(report));
    std::vector<String> asked;
    asked.reserve(queue.size());
    for (const auto& item : queue)
        asked.push_back(*item.name);
    posted.map = BuildArchiveMap(ReadArchiveLayout(zip), posted.data, &asked);
    ui.ReportReady(std::move(posted));
    job.reset();
    return 0;
}
