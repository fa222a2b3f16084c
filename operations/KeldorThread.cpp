#include "operations/KeldorThread.h"

#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/ZipDoc.h"
#include "operations/DamagedEntryFile.h"
#include "operations/EntryVerdict.h"
#include "operations/EntryPaths.h"
#include "operations/RepairedEntry.h"
#include "operations/Jobs.h"
#include "operations/OperationReport.h"
#include "operations/ProgressMeter.h"
#include "operations/OperationScope.h"
#include "operations/UiPort.h"
#include "engine/parallel/TestAhead.h"
#include "engine/parallel/UsableCores.h"
#include "engine/zip/ZipException.h"
#include "platform/FileError.h"
#include "platform/PrivateFolder.h"
#include "platform/ReplaceFile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr mode_t kOwnerOnly = 0700;

// The cache holds decrypted data while a repair runs: only its owner may look in. Whatever
// an earlier run left there is cleared first (a link is removed, never followed), and the
// temporary folder above it must be private too, or its owner could swap the cache. Empty
// when the cache is ready; else why not.
std::string PrepareCacheFolder(const String& cache)
{
    String parent = cache;
    parent.TrimTrailingBackslashes();
    if (parent.RemoveLastComponent() && parent.IsNotEmpty()) {
        const std::string why = keldor::EnsurePrivateFolder(parent.ToStdString());
        if (!why.empty())
            return why;
    }
    struct stat st {};
    if (::lstat(cache.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        ::unlink(cache.c_str());
    DeleteFolderTree(cache);
    return keldor::EnsurePrivateFolder(cache.ToStdString());
}

// Removes the cache however the run ends: it may hold decrypted entries.
class CacheRemover {
public:
    explicit CacheRemover(String cache) : m_cache(std::move(cache)) {}
    ~CacheRemover() { DeleteFolderTree(m_cache); }
    CacheRemover(const CacheRemover&) = delete;
    CacheRemover& operator=(const CacheRemover&) = delete;

private:
    String m_cache;
};

// The repaired archive is written beside the target under a temporary name and renamed into
// place only when it is complete, so a killed repair never leaves half an archive under the
// target's name. The temporary file goes when the run gives up.
class PendingTarget {
public:
    explicit PendingTarget(std::string temp) : m_temp(std::move(temp)) {}
    ~PendingTarget()
    {
        if (!m_temp.empty())
            ::unlink(m_temp.c_str());
    }
    PendingTarget(const PendingTarget&) = delete;
    PendingTarget& operator=(const PendingTarget&) = delete;
    const std::string& Path() const { return m_temp; }
    bool MoveTo(const std::string& target)
    {
        if (!keldor::MoveIntoPlace(m_temp, target))
            return false;
        m_temp.clear();
        return true;
    }

private:
    std::string m_temp;
};

// After a failed add, the target must stay a well-formed archive without the half-written
// entry: finish it, then take it out again.
void DropUnfinishedEntry(CZipArchive& target, int countBefore)
{
    try {
        // A stopped entry cannot be finished, only dropped.
        if (target.m_iFileOpened == 1 && !target.CloseNewEntry())
            target.AbandonNewEntry();
    } catch (...) {
    }
    try {
        const int count = target.GetEntryCount();
        if (count > countBefore && countBefore >= 0)
            target.DeleteEntries({static_cast<std::uint32_t>(countBefore)});
    } catch (...) {
    }
}

// An entry whose recorded sizes and CRC are all 0 is an empty file: its content is known
// even when its local header is unreadable (the extraction then leaves nothing) or when the
// archive was rebuilt, where every entry without data counts as a folder. Its existence is
// all there is to salvage, and losing it would go unreported.
bool IsKnownEmptyFile(const CZipFileHeader& header, const String& name)
{
    const std::string_view view = name.View();
    return !view.empty() && view.back() != '/' && header.m_compressedSize == 0 &&
           header.m_uncompressedSize == 0 && header.m_crc32 == 0 &&
           !header.IsDirectoryByAttributes() && !header.IsEncrypted();
}

// Writes the empty cache file such an entry stands for; never through a link.
bool CreateEmptyCacheFile(const String& path)
{
    String folder = path;
    if (folder.RemoveLastComponent() && folder.IsNotEmpty())
        CreateDirectoryChain(folder, kOwnerOnly);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// True when the file at path would sit in folder or below it (both resolved, so links and
// "." or ".." spellings count). A folder that does not exist holds nothing.
bool IsInsideFolder(const String& path, const String& folder)
{
    std::string parent = path.ToStdString();
    const auto slash = parent.rfind('/');
    parent = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : parent.substr(0, slash));
    char resolvedParent[PATH_MAX];
    char resolvedFolder[PATH_MAX];
    if (::realpath(parent.c_str(), resolvedParent) == nullptr ||
        ::realpath(folder.c_str(), resolvedFolder) == nullptr)
        return false;
    const std::string p(resolvedParent);
    const std::string f(resolvedFolder);
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

} // namespace

String KeldorThread::CacheFolder()
{
    String cache = theSettings.m_strTempFolder;
    cache.AddTrailingBackslash();
    cache += "TmpRepairCache";
    return cache;
}

int KeldorThread::Run()
{
    auto job = TakeJobAs<RepairJob>();
    if (!job || job->doc == nullptr || job->ui == nullptr)
        return 0;
    CZipDoc& doc = *job->doc;
    UiPort& ui = *job->ui;
    CZipArchive& zip = doc.m_zip;
    const String targetPath = job->target;
    ProgressMeter meter(ui);

    OperationScope operation(ui);

    const String cache = CacheFolder();
    auto refuse = [&](const std::string& text) {
        doc.GetFrontend().ShowMessage(String(std::string_view(text)), "Error", MessageIcon::Warning);
        return 0;
    };

    // Creating the target replaces an existing file; never let that be the archive we read.
    if (IsSameFile(targetPath, doc.GetPathName()))
        return refuse(kSameFileMessage);

    // The cache folder is deleted at the end; a target inside it would go with it.
    if (IsInsideFolder(targetPath, cache))
        return refuse(kInsideCacheMessage);

    const CacheRemover removeCache(cache);
    const std::string cacheTrouble = PrepareCacheFolder(cache);
    if (!cacheTrouble.empty())
        return refuse("The temporary folder cannot be used: " + cacheTrouble);

    PendingTarget pending(keldor::CreateFileBeside(targetPath.ToStdString()));
    CZipArchive target;
    try {
        if (pending.Path().empty())
            throw keldor::FileError(targetPath.ToStdString(), errno, "cannot create");
        target.Open(pending.Path(), CZipArchive::zipCreate);
    } catch (...) {
        try {
            target.Close(true);
        } catch (...) {
        }
        return refuse("Can't create target Zip File");
    }

    // Encrypted entries go into the target encrypted with the password that opened them.
    const std::string password(zip.m_password.View());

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
        } catch (...) {
        }
    }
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

    ReportData report;
    report.kind = ReportKind::Repair;
    report.archivePath = doc.GetPathName();
    report.headerDamaged = doc.IsHeaderDamaged();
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
    auto fail = [&report, &tell](const String& name, const std::string& reason) {
        report.failed.push_back(name);
        report.failedReasons.push_back(String(std::string_view(reason)));
        tell(EntryStep::Failed, name, reason);
    };
    std::optional<DeepRecoveryOptions> deep = DeepRecoveryFromSettings();
    // The search past a damaged spot can run for a minute on a big entry; a cancel ends it.
    if (deep)
        deep->shouldStop = [this] { return IsCancelled(); };
    // The entries are tested on the other cores while this thread copies the ones before them.
    std::vector<std::uint32_t> everyEntry(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        everyEntry[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
    // They also find the good front of a damaged entry, for the salvage below.
    CTestAhead testAhead(zip, doc.GetPathName().ToStdString(), password, std::move(everyEntry),
                         keldor::UsableCores() > 1 ? keldor::UsableCores() : 0, 64, 0,
                         deep ? 0 : target.GetCompressionLevel());

    // Cancelled: what was repaired so far is kept, as a complete archive. False, for the
    // entry loop to end.
    auto keepRepairedSoFar = [&] {
        try {
            target.Close(false);
            pending.MoveTo(targetPath.ToStdString());
        } catch (...) {
        }
        return false;
    };

    // One entry of `zip`: tested, then copied into the target as it is stored when its data
    // checks out; otherwise (or when the copy is refused) extracted into the cache (what can
    // be decompressed of a damaged one) and added to the target anew. False when the user
    // cancelled.
    auto repairEntry = [&](CZipArchive& source, std::uint32_t index) {
        CZipFileHeader header;
        String name;
        try {
            if (source.GetEntryInfo(header, index))
                name = String(std::string_view(header.GetName()));
        } catch (...) {
        }

        if (IsCancelled())
            return keepRepairedSoFar();

        // Folder entries (by name or attributes, the engine's one rule) create nothing.
        bool directory = false;
        try {
            directory = source.IsEntryDirectory(index);
        } catch (...) {
            directory = false;
        }
        if (directory) {
            // Folder entries are kept, empty folders included; they hold nothing to test.
            const String stored = SafeRelativeName(name);
            if (stored.IsEmpty())
                return true;
            const int before = target.GetEntryCount();
            try {
                target.SetPassword(std::string_view());
                if (AddFolderWithSourceFacts(target, header, stored.ToStdString()))
                    tell(EntryStep::Folder, name);
                else
                    fail(name, "the repaired Zip File takes no more entries");
            } catch (const std::exception& e) {
                DropUnfinishedEntry(target, before);
                fail(name, e.what());
            }
            return true;
        }
        const bool knownEmpty = IsKnownEmptyFile(header, name);

        // However the entry ends (copied, salvaged, skipped, failed), the bar has moved past
        // all of its share.
        const std::uint64_t size = header.m_uncompressedSize;
        struct FillShare {
            ProgressMeter& meter;
            std::uint64_t end;
            ~FillShare()
            {
                if (meter.Done() < end)
                    meter.Advance(end - meter.Done());
            }
        } fillShare{meter, meter.Done() + 2 * size};

        bool tested = false;
        EntryFailure failure = EntryFailure::None;
        CTestAhead::Result ahead;
        if (&source == &zip) {
            const ZipProgressCallback progress = share(size);
            ahead = testAhead.Take(index, [&progress](std::uint64_t t, std::uint64_t d) { return progress(t, d, nullptr); });
            if (ahead.known)
                progress(size, size, nullptr);
        }
        if (ahead.known) {
            tested = ahead.tested;
            failure = ahead.failure;
        } else {
            try {
                tested = source.TestEntry(index, share(size));
            } catch (...) {
                tested = false;
            }
            failure = tested ? EntryFailure::None : source.GetLastFailure();
        }
        // A test stopped by a cancel says nothing about the entry.
        if (IsCancelled())
            return keepRepairedSoFar();
        // The entry's stored bytes into the target as they are; when that fails, the target is
        // left well formed without it.
        auto copyAsStored = [&] {
            const int before = target.GetEntryCount();
            bool copied = false;
            try {
                copied = target.CopyEntryRaw(source, index, SafeRelativeName(name).ToStdString(),
                                             EntryComment(header), share(size));
            } catch (...) {
                copied = false;
            }
            if (!copied)
                DropUnfinishedEntry(target, before);
            return copied;
        };
        // Without the right password, or without a decoder for its method, the entry cannot
        // be checked; that is not damage, and it goes over as it is stored (still encrypted
        // with its own password), named as kept unchecked.
        if (const EntryVerdict verdict = JudgeTest(header, tested, failure, !source.m_password.IsEmpty());
            verdict.IsUnread()) {
            if (!copyAsStored()) {
                if (IsCancelled())
                    return keepRepairedSoFar();
                fail(name, verdict.reason);
                return true;
            }
            report.unchecked.push_back({name, String(std::string_view(verdict.reason))});
            repaired.push_back(name);
            ++report.completed;
            tell(EntryStep::KeptUnchecked, name, verdict.reason);
            return true;
        }
        if (!tested) {
            report.corrupt.push_back(name);
            if (theSettings.m_bSkipDamaged) {
                DamagedEntry left;
                left.name = name;
                left.size = header.m_uncompressedSize;
                report.damaged.push_back(left);
                tell(EntryStep::Skipped, name);
                return true;
            }
        }

        // Data that checks out goes over as it is stored: nothing is decompressed again,
        // recompressed or decrypted, and nothing of it is written to the cache.
        if (tested) {
            if (copyAsStored()) {
                repaired.push_back(name);
                ++report.completed;
                tell(EntryStep::Written, name);
                return true;
            }
            // Not copied (a header that cannot be followed, a read or write that failed): the
            // target stays well formed and the entry takes the way through the cache.
            if (IsCancelled())
                return keepRepairedSoFar();
        }

        const std::uint64_t firstHalf = size / 2;
        // A damaged deflated entry keeps the whole blocks in front of its damage as they are
        // stored; only what decoded after the last of them is deflated again, and nothing
        // goes through the cache. The data is what the extraction below would give.
        if (!tested && !deep && !header.IsEncrypted()) {
            std::optional<CZipArchive::SalvagedPrefix> prefix = std::move(ahead.salvage);
            try {
                if (!prefix)
                    prefix = source.DecodeSalvagedPrefix(index, share(firstHalf));
            } catch (...) {
                prefix.reset();
            }
            if (IsCancelled())
                return keepRepairedSoFar();
            if (prefix && prefix->cut.Bits() > 0) {
                DamagedEntry figures;
                figures.name = name;
                figures.size = header.m_uncompressedSize;
                figures.salvaged = prefix->size;
                const int before = target.GetEntryCount();
                bool added = false;
                try {
                    added = target.AddSalvagedPrefix(source, index, *prefix, SafeRelativeName(name).ToStdString(),
                                                     SalvageComment(figures, EntryComment(header)),
                                                     share(size - firstHalf));
                } catch (...) {
                    added = false;
                }
                if (added) {
                    repaired.push_back(name);
                    ++report.completed;
                    report.damaged.push_back(figures);
                    tell(EntryStep::Damaged, name, std::string(), std::move(figures));
                    return true;
                }
                // The target stays well formed, and the entry takes the way through the cache.
                DropUnfinishedEntry(target, before);
                if (IsCancelled())
                    return keepRepairedSoFar();
            }
        }

        const String cachePath = EntryTargetPath(cache, name);
        if (PathExists(cachePath, false) && !ForceDeleteFile(cachePath)) {
            fail(name, "the file in the way in the cache cannot be deleted");
            return true;
        }

        bool extracted = false;
        std::string writeFailure;
        try {
            extracted = source.ExtractEntry(index, cache.ToStdString(), true, std::string(), share(firstHalf));
        } catch (const keldor::FileError& e) {
            // The cache refused the data (full, over a size limit, an I/O error): what it holds
            // is not the entry, and adding it would pass an empty or cut file as repaired.
            writeFailure = e.what();
        } catch (...) {
            extracted = false;
        }
        if (!extracted) {
            try {
                source.CloseEntry(std::string(), true);
            } catch (...) {
            }
        }
        // Stopped by a cancel, the file in the cache is cut short wherever the stop fell.
        if (IsCancelled()) {
            ForceDeleteFile(cachePath);
            return keepRepairedSoFar();
        }
        if (!writeFailure.empty()) {
            ForceDeleteFile(cachePath);
            fail(name, writeFailure);
            return true;
        }
        // A damaged entry leaves the bytes that could be decompressed: that is salvage too.
        if (!extracted && !PathExists(cachePath, false) && knownEmpty)
            CreateEmptyCacheFile(cachePath);
        if (!extracted && !PathExists(cachePath, false)) {
            fail(name, std::string());
            return true;
        }

        // What came back of a damaged entry (decoded on past its damage when asked for) is
        // said in its comment.
        std::string comment = EntryComment(header);
        std::optional<DamagedEntry> damage;
        if (!tested) {
            DamagedFileOutcome finished = FinishDamagedFile(source, header, name, cache.ToStdString(),
                                                            SafeRelativeName(name).ToStdString(), deep);
            if (finished.cancelled) {
                // Stopped inside its deep recovery, the entry is not taken at all.
                ForceDeleteFile(cachePath);
                return keepRepairedSoFar();
            }
            if (!finished.writeFailure.empty()) {
                ForceDeleteFile(cachePath);
                fail(name, finished.writeFailure);
                return true;
            }
            comment = SalvageComment(finished.figures, comment);
            damage = std::move(finished.figures);
        }

        const int before = target.GetEntryCount();
        bool added = false;
        std::string addFailure;
        try {
            target.SetPassword(header.IsEncrypted() ? std::string_view(password) : std::string_view());
            added = AddWithSourceFacts(target, header, SafeRelativeName(name).ToStdString(), cachePath.ToStdString(),
                                       comment, share(size - firstHalf));
        } catch (const std::exception& e) {
            addFailure = e.what();
            added = false;
        } catch (...) {
            added = false;
        }
        ForceDeleteFile(cachePath); // decrypted data stays no longer than needed
        // An entry the target did not take is not repaired; the target stays well formed.
        if (!added) {
            DropUnfinishedEntry(target, before);
            if (IsCancelled())
                return keepRepairedSoFar();
            fail(name, addFailure);
            return true;
        }
        repaired.push_back(name);
        ++report.completed;
        if (damage)
            report.damaged.push_back(*damage);
        tell(damage ? EntryStep::Damaged : EntryStep::Written, name, std::string(), std::move(damage));
        return true;
    };



    auto cancelled = [&] {
        SetCancel(false);
        return 0;
    };
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        if (!repairEntry(zip, static_cast<std::uint32_t>(i)))
            return cancelled();
    }
    report.queued = zip.GetEntryCount();

    // Entries the directory does not list (an older copy of the archive in front of it, a
    // second archive glued on) are saved too, when their data checks out; a self-extractor's
    // program in front never adds anything. They are read through a copy of the archive of
    // our own, so the list the user sees stays as it is.
    CZipArchive unlisted;
    try {
        unlisted.Open(doc.GetPathName().ToStdString(), CZipArchive::zipOpenReadOnly);
        unlisted.SetPassword(password);
        for (const std::uint32_t index : unlisted.IncludeUnlistedEntries()) {
            ++report.queued;
            if (!repairEntry(unlisted, index))
                return cancelled();
        }
    } catch (...) {
        // Nothing more to save than the directory's own entries.
    }

    meter.ResetCounter();

    // Only a target that was written whole takes the target's name; otherwise nothing the
    // report called repaired is there.
    std::string finishFailure;
    try {
        target.Close(false);
    } catch (const std::exception& e) {
        finishFailure = e.what();
    } catch (...) {
        finishFailure = "the repaired Zip File could not be finished";
    }
    if (finishFailure.empty() && !pending.MoveTo(targetPath.ToStdString()))
        finishFailure = std::string("cannot move the repaired Zip File into place: ") + std::strerror(errno);
    if (!finishFailure.empty()) {
        try {
            target.Close(true);
        } catch (...) {
        }
        for (const auto& name : repaired)
            fail(name, finishFailure);
        report.completed = 0;
        report.damaged.clear();
        report.unchecked.clear();
    }

    if (!report.corrupt.empty() || !report.failed.empty() || !report.unchecked.empty())
        ui.ReportReady(WorkerReport::Make(report, theSettings.m_bShowReport, HasPasswordFailure(report)));

    job.reset();
    operation.End(); // opening the result is no part of the repair

    if (!finishFailure.empty())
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
