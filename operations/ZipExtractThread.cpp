#include "operations/ZipExtractThread.h"

#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/ZipDoc.h"
#include "operations/EntryPaths.h"
#include "operations/EntryQueue.h"
#include "operations/Jobs.h"
#include "operations/OperationReport.h"
#include "operations/ProgressMeter.h"
#include "operations/UiPort.h"

#include <cstdint>
#include <vector>

namespace {

// Splits a path at its last separator: the folder (trailing separators removed) and the
// file name. No separator: no folder.
void SplitAtLastSeparator(const String& path, String& folder, String& file)
{
    const std::string_view view = path.View();
    const auto cut = view.rfind(String::kSeparator);
    if (cut == std::string_view::npos) {
        folder = String();
        file = path;
        return;
    }
    folder = String(view.substr(0, cut));
    folder.TrimTrailingBackslashes();
    file = String(view.substr(cut + 1));
}

} // namespace

int ZipExtractThread::Run()
{
    auto job = TakeJobAs<ExtractJob>();
    if (!job || job->doc == nullptr || job->ui == nullptr)
        return 0;
    CZipDoc& doc = *job->doc;
    UiPort& ui = *job->ui;
    CZipArchive& zip = doc.m_zip;
    ProgressMeter meter(ui);
    auto callback = [&meter](std::uint64_t t, std::uint64_t d, void*) {
        return meter.OnEngineProgress(t, d);
    };

    ui.SendProgress(PBM_SETPOS, 0, 0);
    ui.Send(UiMessage::Make(WM_OPERATION_START));

    std::uint64_t total = 0;
    const auto queue = QueueNamedEntries(zip, job->names, total);
    meter.SetRange(2 * total); // two passes: test, then extract

    ReportData report;
    report.kind = ReportKind::Extract;
    report.archivePath = doc.GetPathName();
    report.headerDamaged = doc.IsHeaderDamaged();
    report.queued = static_cast<int>(job->names.size());

    for (const auto& item : queue) {
        if (IsCancelled()) {
            ui.Send(UiMessage::Make(WM_OPERATION_END));
            SetCancel(false);
            return 0;
        }
        const String& name = *item.name;
        bool directory = IsDirectoryEntry(zip, item.index);
        // Folder entries create nothing; some writers mark them by their name alone.
        if (directory || (!name.IsEmpty() && name.View().back() == '/'))
            continue;

        meter.ResetCounter();
        bool tested = false;
        try {
            tested = zip.TestEntry(item.index, callback);
        } catch (...) {
            tested = false;
        }
        if (!tested) {
            report.corrupt.push_back(name);
            if (job->skipDamaged)
                continue;
        }

        meter.ResetCounter();
        String folder;
        String newName;
        String target;
        if (job->destinationIsFile) {
            target = job->destination;
            SplitAtLastSeparator(job->destination, folder, newName);
            if (PathExists(target, false) && !ForceDeleteFile(target)) {
                report.failed.push_back(name);
                continue;
            }
        } else {
            folder = job->destination;
            target = EntryTargetPath(job->destination, name);
            if (PathExists(target, false)) {
                if (!job->overwriteAll) {
                    const auto answer = ui.Send(UiMessage::WithText(WM_CONFIRM_OVERWRITE, target));
                    if (answer == OVERWRITE_YES_TO_ALL) {
                        job->overwriteAll = true;
                    } else if (answer == OVERWRITE_CANCEL) {
                        SetCancel(true);
                        continue;
                    } else if (answer != OVERWRITE_YES) {
                        // No (or an answer we do not know): the old file stays and counts.
                        ++report.completed;
                        continue;
                    }
                }
                if (!ForceDeleteFile(target)) {
                    report.failed.push_back(name);
                    continue;
                }
            }
        }

        bool extracted = false;
        try {
            extracted = zip.ExtractEntry(item.index, folder.ToStdString(), !job->destinationIsFile,
                                         newName.ToStdString(), callback);
        } catch (...) {
            extracted = false;
            try {
                zip.CloseEntry(std::string(), true);
            } catch (...) {
            }
        }
        // A damaged entry leaves what could be decompressed; that counts as extracted.
        if (extracted || PathExists(target, false))
            ++report.completed;
        else
            report.failed.push_back(name);
    }

    meter.ResetCounter();
    if (job->openAfter) {
        for (const auto& name : job->names) {
            // The preview opens exactly the file the engine wrote for this name.
            const String path = job->destinationIsFile ? job->destination
                                                       : EntryTargetPath(job->destination, name);
            doc.GetFrontend().OpenWithDefaultApp(path);
        }
    }

    if (theSettings.m_bShowReport && (!report.corrupt.empty() || !report.failed.empty()))
        ui.Post(UiMessage::WithReport(report, 0));

    job.reset();
    meter.SetStep(1);
    ui.Send(UiMessage::Make(WM_OPERATION_END));
    return 0;
}
