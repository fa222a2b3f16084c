#include "operations/KeldorThread.h"

#include "operations/ArchiveMap.h"
#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/ZipDoc.h"
#include "operations/DamagedEntryFile.h"
#include "operations/DeepAhead.h"
#include "operations/EntryPaths.h"
#include "operations/EntryVerdict.h"
#include "operations/Jobs.h"
#include "operations/OperationReport.h"
#include "operations/ProgressMeter.h"
#include "operations/RepairCache.h"
#include "operations/RepairEntry.h"
#include "operations/RepairTarget.h"
#include "operations/OperationScope.h"
#include "operations/UiPort.h"
#include "engine/parallel/TestAhead.h"
#include "engine/parallel/UsableCores.h"
#include "platform/FileError.h"
#include "platform/ReplaceFile.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How a repair ended, for the few lines that tell the front end.
struct KeldorThread::RepairEnd {
    enum class Kind { Refused, Cancelled, Finished } kind = Kind::Finished;
    std::string refusal; // Refused: the message shown
    ReportData report;   // Finished
    bool targetWritten = false; // Finished: the target holds the repaired archive
};

namespace {

// However the entry ends (copied, salvaged, skipped, failed), the bar has moved past all of
// its share.
struct FillShare {
    ProgressMeter& meter;
    std::uint64_t end;
    ~FillShare()
    {
        if (meter.Done() < end)
            meter.Advance(end - meter.Done());
    }
};

// What the file entries of zip hold, as their headers say.
std::uint64_t FileBytes(const CZipArchive& zip)
{
    std::uint64_t total = 0;
    const int count = zip.GetEntryCount();
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        try {
            if (zip.IsEntryDirectory(index))
                continue;
            CZipFileHeader header;
            if (zip.GetEntryInfo(header, index))
                total += header.m_uncompressedSize;
        } catch (const std::exception&) {
            // A damaged list cannot say; the entry weighs nothing on the bar.
        }
    }
    return total;
}

// What the report names when the search for entries the directory does not list could not
// read the archive.
constexpr std::string_view kUnlistedSearchName = "(entries the directory does not list)";

std::vector<std::uint32_t> EveryEntry(int count)
{
    std::vector<std::uint32_t> every(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        every[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
    return every;
}

// Opens copy as another reader of the archive at path and adds to its list the entries the
// directory does not list; their numbers, none when there are none or it cannot be opened.
// A read the system failed is no absence of entries: its reason goes to readError.
std::vector<std::uint32_t> IncludeUnlisted(CZipArchive& copy, const String& path, const std::string& password,
                                           std::string& readError)
{
    try {
        copy.Open(path.ToStdString(), CZipArchive::zipOpenReadOnly);
        copy.SetPassword(password);
        return copy.IncludeUnlistedEntries();
    } catch (const keldor::FileError& e) {
        readError = std::strerror(e.Errno());
        return {};
    } catch (const std::exception&) {
        // Nothing more to save than the directory's own entries.
        return {};
    }
}

} // namespace

int KeldorThread::Run()
{
    auto job = TakeJobAs<RepairJob>();
    if (!job || job->doc == nullptr || job->ui == nullptr)
        return 0;
    CZipDoc& doc = *job->doc;
    UiPort& ui = *job->ui;
    const String targetPath = job->target;
    ProgressMeter meter(ui);

    OperationScope operation(ui);

    RepairEnd end;
    // Where the repair thread starts: whatever a step did not expect ends the run here, with
    // the target's old file as it was, rather than the program.
    try {
        end = Repair(doc, ui, meter, targetPath);
    } catch (const std::exception& e) {
        end.kind = RepairEnd::Kind::Refused;
        end.refusal = std::string("The repair stopped: ") + e.what();
    } catch (...) {
        end.kind = RepairEnd::Kind::Refused;
        end.refusal = "The repair stopped on an unknown error";
    }

    if (end.kind == RepairEnd::Kind::Refused) {
        doc.GetFrontend().ShowMessage(String(std::string_view(end.refusal)), "Error", MessageIcon::Warning);
        return 0;
    }
    if (end.kind == RepairEnd::Kind::Cancelled) {
        SetCancel(false);
        return 0;
    }

    const ReportData& report = end.report;
    // Sizes that were stated wrong are told too, even when everything was repaired, and a
    // restored copy is said to have been one.
    if (!report.corrupt.empty() || !report.failed.empty() || !report.unchecked.empty() || !report.sizeNotes.empty() ||
        !report.textModeNote.IsEmpty()) {
        WorkerReport posted = WorkerReport::Make(report, theSettings.m_bShowReport, HasPasswordFailure(report));
        if (posted.show)
            posted.map = BuildArchiveMap(ReadArchiveLayout(doc.m_zip), posted.data);
        ui.ReportReady(std::move(posted));
    }

    job.reset();
    operation.End(); // opening the result is no part of the repair

    if (!end.targetWritten)
        return 0;
    switch (theSettings.m_nOpenWhenDone) {
    case 1:
        doc.GetFrontend().StartKeldorOn(targetPath);
        break;
    case 2:
        doc.GetFrontend().OpenWithDefaultApp(targetPath);
        break;
    default:
        break;
    }
    return 0;
}

KeldorThread::RepairEnd KeldorThread::Repair(CZipDoc& doc, UiPort& ui, ProgressMeter& meter, const String& targetPath)
{
    CZipArchive& zip = doc.m_zip;
    auto refuse = [](std::string text) {
        RepairEnd refused;
        refused.kind = RepairEnd::Kind::Refused;
        refused.refusal = std::move(text);
        return refused;
    };

    // Creating the target replaces an existing file; never let that be the archive we read.
    if (IsSameFile(targetPath, doc.GetPathName()))
        return refuse(kSameFileMessage);
    // Cache folders are deleted when their runs end; a target inside one would go with it.
    if (IsInsideACache(targetPath, theSettings.m_strTempFolder))
        return refuse(kInsideCacheMessage);

    std::string cacheTrouble;
    const std::unique_ptr<RepairCache> repairCache = RepairCache::Create(theSettings.m_strTempFolder, cacheTrouble);
    if (!repairCache)
        return refuse("The temporary folder cannot be used: " + cacheTrouble);
    const String cache = repairCache->Path();
    if (IsInsideFolder(targetPath, cache))
        return refuse(kInsideCacheMessage);

    PendingTarget pending(keldor::CreateFileBeside(targetPath.ToStdString()));
    CZipArchive target;
    if (!OpenTarget(target, pending))
        return refuse("Can't create target Zip File");

    const int count = zip.GetEntryCount();
    const std::uint64_t total = FileBytes(zip);
    // Each file entry is worth twice its size: its test, then the copy of its stored bytes,
    // or for a damaged one the extraction and the add, each at half weight.
    meter.SetRange(2 * total);
    // One engine call's progress (done of the call's own total) as `units` of the bar. A
    // cancel stops the call within a chunk; the caller then drops what the call left.
    auto share = [this, &meter](std::uint64_t units) -> ZipProgressCallback {
        meter.ResetCounter();
        return [this, &meter, units](std::uint64_t t, std::uint64_t d, void*) {
            std::uint64_t scaled = units;
            if (t == units)
                scaled = d;
            else if (t != 0 && d < t)
                scaled = static_cast<std::uint64_t>(static_cast<long double>(d) / static_cast<long double>(t) *
                                                    static_cast<long double>(units));
            return meter.OnEngineProgress(t, std::min(scaled, units)) && !IsCancelled();
        };
    };

    RepairRun run{target, cache, std::string(zip.m_password.View()), DeepRecoveryFromSettings(), share,
                  [this] { return IsCancelled(); }};
    // The search past a damaged spot can run for a minute on a big entry; a cancel ends it.
    if (run.deep)
        run.deep->shouldStop = [this] { return IsCancelled(); };
    // The entries are tested on the other cores while this thread copies the ones before
    // them; they also find the good front of a damaged entry, for its salvage.
    keldor::TestAhead testAhead(zip, doc.ReadPath(), run.password, EveryEntry(count),
                         keldor::UsableCores() > 1 ? keldor::UsableCores() : 0, 64, 0,
                         run.deep ? 0 : target.GetCompressionLevel());

    // Damaged entries are recovered on the other cores too, ahead of this thread, which adds
    // their recoveries in order.
    std::optional<DeepAhead> deepAhead;
    if (run.deep && keldor::UsableCores() > 1)
        deepAhead.emplace(zip, doc.GetPathName().ToStdString(), *run.deep, cache.ToStdString(),
                          keldor::UsableCores() - 1);

    RepairEnd end;
    ReportData& report = end.report;
    report.kind = ReportKind::Repair;
    report.archivePath = doc.GetPathName();
    report.headerDamaged = doc.IsHeaderDamaged();
    report.textModeNote = doc.TextModeNote();
    report.target = targetPath;
    std::vector<String> repaired;
    auto tell = [&ui](EntryStep step, const String& name, const std::string& reason = {},
                      std::optional<DamagedEntry> damage = std::nullopt) {
        EntryEvent event;
        event.kind = ReportKind::Repair;
        event.step = step;
        event.name = name;
        event.reason = String(std::string_view(reason));
        event.damage = std::move(damage);
        ui.EntryDone(event);
    };
    auto record = [&](const EntryResult& result) {
        RecordEntry(report, repaired, result);
        const bool damaged = result.step == EntryStep::Damaged;
        tell(result.step, result.name, result.reason, damaged ? result.damage : std::nullopt);
    };

    // One entry of `zip` or of the unlisted ones. False when the user cancelled: what was
    // repaired so far is then kept, as a complete archive.
    auto repairEntry = [&](CZipArchive& source, std::uint32_t index) {
        const RepairingEntry entry = ReadEntry(source, index);
        if (IsCancelled()) {
            KeepRepairedSoFar(target, pending, targetPath.ToStdString());
            return false;
        }
        if (IsFolder(entry)) {
            // A name that leaves nothing to create is no folder to keep.
            if (!entry.stored.empty())
                record(RepairFolderEntry(run, entry));
            return true;
        }
        const FillShare fillShare{meter, meter.Done() + 2 * entry.header.m_uncompressedSize};
        run.deepAhead = &source == &zip && deepAhead ? &*deepAhead : nullptr;
        const EntryResult result = RepairFileEntry(run, entry, &source == &zip ? &testAhead : nullptr);
        if (result.cancelled) {
            KeepRepairedSoFar(target, pending, targetPath.ToStdString());
            return false;
        }
        record(result);
        return true;
    };

    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        if (!repairEntry(zip, static_cast<std::uint32_t>(i))) {
            end.kind = RepairEnd::Kind::Cancelled;
            return end;
        }
    }
    report.queued = zip.GetEntryCount();

    // Entries the directory does not list (an older copy of the archive in front of it, a
    // second archive glued on) are saved too, when their data checks out; a self-extractor's
    // program in front never adds anything. They are read through a copy of the archive of
    // our own, so the list the user sees stays as it is.
    CZipArchive unlisted;
    std::string unlistedReadError;
    const String readPath(std::string_view(doc.ReadPath()));
    for (const std::uint32_t index : IncludeUnlisted(unlisted, readPath, run.password, unlistedReadError)) {
        ++report.queued;
        if (!repairEntry(unlisted, index)) {
            end.kind = RepairEnd::Kind::Cancelled;
            return end;
        }
    }
    if (!unlistedReadError.empty()) {
        const String what{kUnlistedSearchName};
        AddReadFailure(report, what, ReadErrorReason(unlistedReadError));
        tell(EntryStep::Failed, what, ReadErrorReason(unlistedReadError));
    }

    meter.ResetCounter();

    // Only a target that was written whole takes the target's name; otherwise nothing the
    // report called repaired is there.
    const StepOutcome finished = FinishTarget(target, pending, targetPath.ToStdString());
    if (!finished.IsDone()) {
        for (const auto& name : repaired) {
            AddFailure(report, name, finished.reason);
            tell(EntryStep::Failed, name, finished.reason);
        }
        report.completed = 0;
        report.damaged.clear();
        report.unchecked.clear();
        report.targetMissing = true;
    }
    end.targetWritten = finished.IsDone();
    return end;
}
