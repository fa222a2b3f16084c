#include "operations/ZipExtractThread.h"

#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/ZipDoc.h"
#include "operations/DamagedEntryFile.h"
#include "operations/EntryPaths.h"
#include "operations/EntryVerdict.h"
#include "operations/EntryQueue.h"
#include "operations/Jobs.h"
#include "operations/OperationReport.h"
#include "operations/ProgressMeter.h"
#include "operations/OperationScope.h"
#include "operations/UiPort.h"

#include "engine/zip/EntryLink.h"
#include "engine/zip/EntryMethods.h"
#include "engine/zip/EntryTimes.h"
#include "engine/zip/SafeEntryPath.h"
#include "engine/parallel/TestAhead.h"
#include "engine/parallel/UsableCores.h"
#include "engine/zip/ZipException.h"
#include "platform/FileError.h"
#include "platform/FolderWalk.h"
#include "platform/PrivateFolder.h"
#include "platform/SafeCreate.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// Splits a path at its last separator: the folder (trailing separators removed) and the
// file name. A bare name lies in the working folder, where the existence checks look too.
void SplitAtLastSeparator(const String& path, String& folder, String& file)
{
    const std::string_view view = path.View();
    const auto cut = view.rfind(String::kSeparator);
    if (cut == std::string_view::npos) {
        folder = String(".");
        file = path;
        return;
    }
    folder = String(view.substr(0, cut));
    folder.TrimTrailingBackslashes();
    file = String(view.substr(cut + 1));
}

// A file the engine wrote: a plain file, not a folder nor a link that happens to be there.
bool IsWrittenFile(const String& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Empty unless the job previews into the temporary folder and that folder is not private.
std::string PreviewFolderTrouble(const ExtractJob& job)
{
    if (!job.openAfter || job.destinationIsFile)
        return {};
    String destination = job.destination;
    String temp = theSettings.m_strTempFolder;
    destination.TrimTrailingBackslashes();
    temp.TrimTrailingBackslashes();
    if (!(destination == temp))
        return {};
    const std::string why = keldor::EnsurePrivateFolder(destination.ToStdString());
    return why.empty() ? std::string() : "The temporary folder cannot be used: " + why;
}

// Where one entry goes: below folder under relative (the file name alone when the job names
// the file), at target.
struct Placement {
    String folder;
    String newName;
    String target;
    String relative;
};

enum class Placed { Go, Skip, Cancel };

enum class Tested { Sound, Damaged, Skip };

// An entry written without a test before it (yes), and whether a stop broke its writing off.
struct Untested {
    bool yes = false;
    std::function<bool()> stopped;
};

// Works out where the entry goes and clears the way: a name that leaves no file, a link on
// the way, a file the user keeps or one that cannot be deleted end the entry here (recorded
// in the report); Cancel when the user cancelled at the overwrite question.
Placed Place(CZipArchive& zip, std::uint32_t index, ExtractJob& job, const String& name, UiPort& ui,
             ReportData& report, keldor::FolderWalk& folders, Placement& place)
{
    if (job.destinationIsFile) {
        place.target = job.destination;
        SplitAtLastSeparator(job.destination, place.folder, place.newName);
        place.relative = place.newName;
        if (const std::string refused = zip.LinkEntryRefusal(index, place.relative.ToStdString()); !refused.empty()) {
            AddFailure(report, name, refused);
            return Placed::Skip;
        }
        if (PathExists(place.target, false) && !ForceDeleteFile(place.target)) {
            AddFailure(report, name, "the file in the way cannot be deleted");
            return Placed::Skip;
        }
        return Placed::Go;
    }
    place.folder = job.destination;
    place.relative = SafeRelativeName(name);
    if (job.withoutFolders && !place.relative.IsEmpty()) {
        // The file name alone, given to the engine as the name to write.
        place.relative = String(std::string_view(keldor::SafeEntryPath(name.View(), false)));
        place.newName = place.relative;
    }
    place.target = EntryTargetPath(job.destination, place.relative);
    folders.MoveTo(place.folder.ToStdString());
    if (place.relative.IsEmpty()) {
        AddFailure(report, name, "the name leaves no file to create inside the destination folder");
        return Placed::Skip;
    }
    // A renamed entry goes through the same checks under its new name, and is asked about
    // again when that name is taken too.
    for (;;) {
        // Nothing below the destination is followed: neither asked about nor deleted.
        const std::string link = folders.LinkOnTheWay(place.relative.ToStdString());
        if (!link.empty()) {
            AddFailure(report, name, link);
            return Placed::Skip;
        }
        // A link that would lead outside is refused before anything in its place is touched.
        if (const std::string refused = zip.LinkEntryRefusal(index, place.relative.ToStdString()); !refused.empty()) {
            AddFailure(report, name, refused);
            return Placed::Skip;
        }
        if (!folders.Exists(place.relative.ToStdString()))
            return Placed::Go;
        if (job.keepExisting) {
            ++report.skipped;
            return Placed::Skip;
        }
        if (job.overwriteAll)
            break;
        const auto [answer, renameTo] = ui.AskOverwrite(place.target);
        if (answer == OVERWRITE_YES)
            break;
        if (answer == OVERWRITE_YES_TO_ALL) {
            job.overwriteAll = true;
            break;
        }
        if (answer == OVERWRITE_CANCEL)
            return Placed::Cancel;
        if (answer == OVERWRITE_RENAME) {
            // The front end checks the name too, but what is written is decided here.
            if (const std::string refused = RenameRefusal(renameTo); !refused.empty()) {
                AddFailure(report, name, refused);
                return Placed::Skip;
            }
            place.relative = SafeRelativeName(renameTo);
            place.newName = place.relative;
            place.target = EntryTargetPath(job.destination, place.relative);
            continue;
        }
        if (answer == OVERWRITE_NO_TO_ALL)
            job.keepExisting = true;
        // No (or an answer we do not know): the old file stays, not extracted.
        ++report.skipped;
        return Placed::Skip;
    }
    if (!ForceDeleteFile(place.target)) {
        AddFailure(report, name, "the file in the way cannot be deleted");
        return Placed::Skip;
    }
    return Placed::Go;
}

// The event for an entry that ended before it was written: the last failure, a file the
// user kept, or a damaged entry left out.
EntryEvent EventBeforeWriting(const String& name, const ReportData& report, std::size_t failedBefore,
                              int skippedBefore)
{
    EntryEvent event;
    event.kind = ReportKind::Extract;
    event.name = name;
    if (report.failed.size() > failedBefore) {
        event.step = EntryStep::Failed;
        event.reason = report.failedReasons.back();
    } else if (report.skipped > skippedBefore) {
        event.step = EntryStep::Kept;
    } else {
        event.step = EntryStep::Skipped;
    }
    return event;
}

// The verdict on an entry whose test (or untested writing) failed, entered in the report: a
// password that does not open the entry, or a method that cannot be decoded, says nothing
// about its data: it is named with the reason, not called damaged. Skip when it is not to be
// written (that, a read error, or damage when damaged entries are skipped).
Tested JudgeFailure(CZipArchive& zip, const CZipFileHeader& header, EntryFailure failure, bool skipDamaged,
                    const String& name, ReportData& report)
{
    const EntryVerdict verdict = JudgeTest(header, false, failure, !zip.m_password.IsEmpty(), zip.GetLastReadError());
    if (verdict.verdict == Verdict::ReadError) {
        AddReadFailure(report, name, verdict.reason);
        return Tested::Skip;
    }
    if (verdict.IsUnread()) {
        AddFailure(report, name, verdict.reason);
        return Tested::Skip;
    }
    AddCorrupt(report, name, zip, header);
    if (!skipDamaged)
        return Tested::Damaged;
    DamagedEntry left;
    left.name = name;
    left.size = header.m_uncompressedSize;
    report.damaged.push_back(left);
    return Tested::Skip;
}

// Writes the entry where it was placed and counts it: extracted when the engine wrote it (a
// damaged entry leaves what could be decompressed, and that counts, decoded on past its
// damage when deep recovery is asked for), failed with the reason when the disk refused the
// data, whose cut remains are removed. Says what became of the entry; nothing when a cancel
// stopped its deep recovery, whose half-written file is removed.
std::optional<EntryEvent> WriteEntry(CZipArchive& zip, std::uint32_t index, const ExtractJob& job, const Placement& place,
                      const ZipProgressCallback& callback, const String& name, bool damaged,
                      const std::optional<DeepRecoveryOptions>& deep, keldor::FolderWalk& folders,
                      const Untested& untested, ReportData& report)
{
    EntryEvent event;
    event.kind = ReportKind::Extract;
    event.name = name;
    bool extracted = false;
    bool writeFailed = false;
    bool readFailed = false;
    std::string reason;
    // How far the extraction moved the bar: a damaged entry's stops at the damage, and deep
    // recovery moves it on from there as it decodes.
    std::uint64_t reached = 0;
    const ZipProgressCallback counted = [&reached, &callback](std::uint64_t t, std::uint64_t d, void* user) {
        reached = std::max(reached, d);
        return callback(t, d, user);
    };
    auto write = [&] {
        try {
            extracted = zip.ExtractEntry(index, place.folder.ToStdString(), !job.destinationIsFile,
                                         place.newName.ToStdString(), counted, &folders);
        } catch (const keldor::FileError& e) {
            // Full, over a size limit, an I/O error, a link in the way: whatever reached the disk
            // is not the entry. So too when the archive itself could not be read.
            writeFailed = true;
            readFailed = zip.GetLastFailure() == EntryFailure::ReadError;
            reason = readFailed ? ReadErrorReason(zip.GetLastReadError()) : std::string(e.what());
        } catch (...) {
            extracted = false;
        }
        if (!extracted) {
            try {
                zip.CloseEntry(std::string(), true);
            } catch (...) {
            }
        }
    };
    write();
    if (untested.yes && !extracted && !writeFailed && !untested.stopped()) {
        // Sizes stated cut to 32 bits show only to a test that decodes on past them: when it
        // finds the true sizes, the entry is written again, whole.
        bool wrapped = false;
        try {
            wrapped = zip.TestEntry(index, counted) && zip.GetLastWrappedSizes().has_value();
        } catch (...) {
        }
        if (wrapped && !untested.stopped()) {
            AddSizeNote(report, name, SizeNote(true, zip.GetLastFailureReason(), zip.GetLastWrappedSizes()));
            write();
        }
    }
    if (extracted && untested.yes) {
        // The pass a test would have made counts as done.
        CZipFileHeader header;
        if (zip.GetEntryInfo(header, index))
            callback(header.m_uncompressedSize, header.m_uncompressedSize, nullptr);
    }
    if (untested.yes && !extracted && !writeFailed && !untested.stopped()) {
        // Its test was this writing: a failure is judged as the test would have judged it.
        CZipFileHeader header;
        try {
            zip.GetEntryInfo(header, index);
        } catch (...) {
        }
        const std::size_t failedBefore = report.failed.size();
        const int skippedBefore = report.skipped;
        if (JudgeFailure(zip, header, zip.GetLastFailure(), job.skipDamaged, name, report) == Tested::Skip) {
            // Left out, as a test before the writing would have left it: nothing of it stays.
            keldor::RemoveFileBelow(place.folder.ToStdString(), place.relative.ToStdString());
            return EventBeforeWriting(name, report, failedBefore, skippedBefore);
        }
        damaged = true;
    }
    if (!writeFailed && damaged && IsWrittenFile(place.target)) {
        CZipFileHeader header;
        try {
            zip.GetEntryInfo(header, index);
        } catch (...) {
        }
        std::optional<DeepRecoveryOptions> deepHere = deep;
        if (deepHere)
            deepHere->progress = [&reached, &callback](std::uint64_t total, std::uint64_t done) {
                if (done > reached) {
                    reached = done;
                    callback(total, done, nullptr);
                }
            };
        DamagedFileOutcome finished = FinishDamagedFile(zip, header, name, place.folder.ToStdString(),
                                                        place.relative.ToStdString(), deepHere);
        if (finished.cancelled) {
            keldor::RemoveFileBelow(place.folder.ToStdString(), place.relative.ToStdString());
            return std::nullopt;
        }
        if (!finished.writeFailure.empty()) {
            writeFailed = true;
            reason = finished.writeFailure;
        } else {
            report.damaged.push_back(finished.figures);
            event.damage = std::move(finished.figures);
        }
    }
    if (writeFailed) {
        keldor::RemoveFileBelow(place.folder.ToStdString(), place.relative.ToStdString());
        if (readFailed)
            AddReadFailure(report, name, reason);
        else
            AddFailure(report, name, reason);
    } else if (extracted || IsWrittenFile(place.target)) {
        ++report.completed;
        event.step = event.damage ? EntryStep::Damaged : EntryStep::Written;
        return event;
    } else {
        AddFailure(report, name, reason);
    }
    event.step = EntryStep::Failed;
    event.reason = String(std::string_view(reason));
    return event;
}

// A folder entry extracted, dated once everything has been written into it.
struct MadeFolder {
    std::uint32_t index;
    std::string relative;
};

// Creates the folder a folder entry names below the destination, empty or not; a folder
// that cannot be made (a file or a link in its place) fails with the reason. Nothing when the
// job names a single file, or when the name is the destination itself.
EntryEvent MakeFolder(CZipArchive& zip, std::uint32_t index, const ExtractJob& job, const String& name,
                      ReportData& report, std::vector<MadeFolder>& made)
{
    EntryEvent event;
    event.kind = ReportKind::Extract;
    event.name = name;
    event.step = EntryStep::Skipped;
    const String relative = SafeRelativeName(name);
    if (job.destinationIsFile || job.withoutFolders || relative.IsEmpty())
        return event;
    std::string reason;
    try {
        // Each folder is opened without following a link, so none on the way is used.
        if (zip.ExtractEntry(index, job.destination.ToStdString(), true, std::string(), nullptr)) {
            made.push_back({index, relative.ToStdString()});
            event.step = EntryStep::Written;
            return event;
        }
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    AddFailure(report, name, reason);
    event.step = EntryStep::Failed;
    event.reason = String(std::string_view(reason));
    return event;
}

// Writing into a folder dates it now; the folders get their entries' times once nothing
// more is written into them.
void DateFolders(CZipArchive& zip, const String& destination, const std::vector<MadeFolder>& made)
{
    for (const MadeFolder& folder : made) {
        try {
            CZipFileHeader header;
            if (zip.GetEntryInfo(header, folder.index))
                keldor::SetModifiedTimeBelow(destination.ToStdString(), folder.relative, keldor::EntryModTime(header));
        } catch (...) {
            // A date the entry cannot give leaves the folder dated now.
        }
    }
}

// Decoded data held for entries tested ahead and not yet written.
constexpr std::uint64_t kDecodedAheadBudget = std::uint64_t{96} << 20;

// Tests the entry before it is written; a damaged one is reported as corrupt. Skip when it
// is not to be written: the password is missing or wrong (said so, and not called damage),
// or it is damaged and damaged entries are skipped.
// The test may have been run ahead on another core; its decoded data then comes along for
// the extraction.
Tested TestBeforeWriting(CZipArchive& zip, keldor::TestAhead* ahead, std::uint32_t index, bool skipDamaged,
                         const ZipProgressCallback& callback, const String& name, ReportData& report)
{
    bool tested = false;
    EntryFailure failure = EntryFailure::None;
    keldor::TestAhead::Result result;
    if (ahead != nullptr)
        result = ahead->Take(index, [&callback](std::uint64_t t, std::uint64_t d) { return callback(t, d, nullptr); });
    CZipFileHeader header;
    try {
        zip.GetEntryInfo(header, index);
    } catch (...) {
    }
    std::string sizeNote;
    if (result.known) {
        tested = result.tested;
        failure = result.failure;
        callback(header.m_uncompressedSize, header.m_uncompressedSize, nullptr);
        if (result.decoded.data)
            zip.AdoptDecoded(std::move(result.decoded));
        // Sizes stated cut to 32 bits: the extraction takes the data whole.
        if (result.wrapped)
            zip.AdoptWrappedSizes(index, *result.wrapped);
        sizeNote = SizeNote(tested, result.failureReason, result.wrapped);
    } else {
        try {
            tested = zip.TestEntry(index, callback);
        } catch (...) {
            tested = false;
        }
        failure = tested ? EntryFailure::None : zip.GetLastFailure();
        sizeNote = SizeNote(tested, zip.GetLastFailureReason(), zip.GetLastWrappedSizes());
    }
    AddSizeNote(report, name, sizeNote);
    if (tested)
        return Tested::Sound;
    return JudgeFailure(zip, header, failure, skipDamaged, name, report);
}

// An entry too big to be kept decoded from its test is decoded once, while it is written,
// and its CRC checked at the end: not encrypted (a wrong password is found before anything
// is replaced), a method that decodes, a plain file.
bool DecodedOnceWhenWritten(CZipArchive& zip, std::uint32_t index)
{
    CZipFileHeader h;
    try {
        if (!zip.GetEntryInfo(h, index))
            return false;
    } catch (...) {
        return false;
    }
    return !h.IsEncrypted() && h.m_uncompressedSize > zip.m_wholeBufferBudget && keldor::UndecodableReason(h).empty() &&
           !keldor::IsLinkEntry(h) && !IsDirectoryEntry(zip, index) &&
           // Stored sizes that differ are found by the test alone.
           (h.m_method != 0 || h.m_compressedSize == h.m_uncompressedSize);
}

// The same, unless damaged entries are skipped and a file is in the entry's place: the
// writing would replace it before the damage is known.
bool WrittenUntested(CZipArchive& zip, std::uint32_t index, const ExtractJob& job, keldor::FolderWalk& folders,
                     const String& name)
{
    if (!DecodedOnceWhenWritten(zip, index))
        return false;
    if (!job.skipDamaged)
        return true;
    if (job.destinationIsFile)
        return !PathExists(job.destination, false);
    folders.MoveTo(job.destination.ToStdString());
    const String relative = job.withoutFolders ? String(std::string_view(keldor::SafeEntryPath(name.View(), false)))
                                               : SafeRelativeName(name);
    return !relative.IsEmpty() && !folders.Exists(relative.ToStdString());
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
    // A cancel stops the test or the writing of a long entry within a chunk.
    auto callback = [this, &meter](std::uint64_t t, std::uint64_t d, void*) {
        return meter.OnEngineProgress(t, d) && !IsCancelled();
    };
    // The scope below ends the operation on the way out; a cancel is cleared first.
    auto endCancelled = [this] {
        SetCancel(false);
        return 0;
    };

    const OperationScope operation(ui);

    std::uint64_t total = 0;
    const auto queue = QueueNamedEntries(zip, job->names, total);
    meter.SetRange(2 * total); // two passes: test, then extract

    ReportData report;
    report.kind = ReportKind::Extract;
    report.archivePath = doc.GetPathName();
    report.headerDamaged = doc.IsHeaderDamaged();
    report.textModeNote = doc.TextModeNote();
    // Folder entries are made, but only files are counted, queued or extracted.
    report.queued = QueuedCount(job->names, queue) -
                    static_cast<int>(std::count_if(queue.begin(), queue.end(), [&zip](const QueuedEntry& item) {
                        return IsDirectoryEntry(zip, item.index);
                    }));

    // A preview writes (possibly decrypted) entries into the temporary folder: it must be the
    // user's alone, or nothing is written there.
    const std::string previewTrouble = PreviewFolderTrouble(*job);
    std::optional<DeepRecoveryOptions> deep = DeepRecoveryFromSettings();
    // The search past a damaged spot can run for a minute on a big entry; a cancel ends it.
    if (deep)
        deep->shouldStop = [this] { return IsCancelled(); };

    // Entries are tested (and decoded, when they fit in memory) on the other cores while
    // this thread writes the ones before them; the data waiting for its turn is kept within
    // a budget.
    // Entries decoded once, as they are written, are not tested ahead.
    std::vector<std::uint32_t> testedAhead = QueuedIndices(queue);
    std::erase_if(testedAhead, [&zip](std::uint32_t index) { return DecodedOnceWhenWritten(zip, index); });
    keldor::TestAhead ahead(zip, doc.ReadPath(), std::string(zip.m_password.View()), std::move(testedAhead),
                            keldor::UsableCores() - 1, 64, kDecodedAheadBudget);

    std::vector<MadeFolder> madeFolders;
    // The folders of the last file written stay open for the next file of the same folder.
    keldor::FolderWalk folders;
    for (const auto& item : queue) {
        if (IsCancelled()) {
            DateFolders(zip, job->destination, madeFolders);
            return endCancelled();
        }
        const String& name = *item.name;
        const std::size_t failedBefore = report.failed.size();
        const int skippedBefore = report.skipped;
        if (!previewTrouble.empty()) {
            if (!IsDirectoryEntry(zip, item.index)) {
                AddFailure(report, name, previewTrouble);
                ui.EntryDone(EventBeforeWriting(name, report, failedBefore, skippedBefore));
            }
            continue;
        }
        // Folder entries (by name or attributes) make their folders, empty ones too; they
        // are no files and are not counted as extracted.
        if (IsDirectoryEntry(zip, item.index)) {
            const EntryEvent event = MakeFolder(zip, item.index, *job, name, report, madeFolders);
            if (event.step == EntryStep::Failed)
                ui.EntryDone(event);
            continue;
        }

        meter.ResetCounter();
        const bool untested = WrittenUntested(zip, item.index, *job, folders, name);
        const Tested tested =
            untested ? Tested::Sound : TestBeforeWriting(zip, &ahead, item.index, job->skipDamaged, callback, name, report);
        // A test broken off by a cancel says nothing about the entry.
        if (IsCancelled()) {
            DateFolders(zip, job->destination, madeFolders);
            return endCancelled();
        }
        if (tested == Tested::Skip) {
            ui.EntryDone(EventBeforeWriting(name, report, failedBefore, skippedBefore));
            continue;
        }

        meter.ResetCounter();
        Placement place;
        switch (Place(zip, item.index, *job, name, ui, report, folders, place)) {
        case Placed::Go:
            break;
        case Placed::Cancel:
            // Cancelled at the question, whichever entry it was: nothing is opened and no
            // report is posted.
            DateFolders(zip, job->destination, madeFolders);
            return endCancelled();
        case Placed::Skip:
            // Not written, so not tested yet: reported as when its test comes first.
            if (untested)
                TestBeforeWriting(zip, nullptr, item.index, job->skipDamaged, callback, name, report);
            ui.EntryDone(EventBeforeWriting(name, report, failedBefore, skippedBefore));
            continue;
        }
        const std::optional<EntryEvent> written =
            WriteEntry(zip, item.index, *job, place, callback, name, tested == Tested::Damaged, deep, folders,
                       Untested{untested, [this] { return IsCancelled(); }}, report);
        if (!written || IsCancelled()) {
            // Cancelled inside the entry: it is neither written nor damaged (what was cut off
            // is removed), and no report is posted, as for a cancel between entries.
            if (written)
                keldor::RemoveFileBelow(place.folder.ToStdString(), place.relative.ToStdString());
            DateFolders(zip, job->destination, madeFolders);
            return endCancelled();
        }
        ui.EntryDone(*written);
    }

    DateFolders(zip, job->destination, madeFolders);
    meter.ResetCounter();
    if (job->openAfter) {
        for (const auto& name : job->names) {
            // The preview opens exactly the file the engine wrote for this name, and nothing
            // for a name that failed: whatever is at that path is not the entry.
            if (std::find(report.failed.begin(), report.failed.end(), name) != report.failed.end())
                continue;
            const String path = job->destinationIsFile ? job->destination
                                                       : EntryTargetPath(job->destination, name);
            doc.GetFrontend().OpenWithDefaultApp(path);
        }
    }

    // Files kept by the user's answer are reported too, so that no front end counts them as
    // extracted; so is a restored copy, which the user must know the archive needed.
    if (!report.corrupt.empty() || !report.failed.empty() || report.skipped > 0 || !report.sizeNotes.empty() ||
        !report.textModeNote.IsEmpty())
        ui.ReportReady(WorkerReport::Make(report, theSettings.m_bShowReport, HasPasswordFailure(report)));

    job.reset();
    return 0;
}
