#include "operations/KeldorThread.h"

#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/ZipDoc.h"
#include "operations/EntryPaths.h"
#include "operations/Jobs.h"
#include "operations/OperationReport.h"
#include "operations/ProgressMeter.h"
#include "operations/UiPort.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOwnerOnly = 0700;

// The cache holds decrypted data while a repair runs: only its owner may look in. A folder
// left by an earlier, cancelled run is tightened the same way (never through a link).
void PrepareCacheFolder(const String& cache)
{
    CreateDirectoryChain(cache, kOwnerOnly);
    struct stat st {};
    if (::lstat(cache.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        ::chmod(cache.c_str(), kOwnerOnly);
}

// After a failed add, the target must stay a well-formed archive without the half-written
// entry: finish it, then take it out again.
void DropUnfinishedEntry(CZipArchive& target, int countBefore)
{
    try {
        if (target.m_iFileOpened == 1)
            target.CloseNewEntry();
    } catch (...) {
    }
    try {
        const int count = target.GetEntryCount();
        if (count > countBefore && countBefore >= 0)
            target.DeleteEntries({static_cast<std::uint16_t>(countBefore)});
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
    auto callback = [&meter](std::uint64_t t, std::uint64_t d, void*) {
        return meter.OnEngineProgress(t, d);
    };

    ui.SendProgress(PBM_SETPOS, 0, 0);
    ui.Send(UiMessage::Make(WM_OPERATION_START));

    const String cache = CacheFolder();

    // Creating the target replaces an existing file; never let that be the archive we read.
    if (IsSameFile(targetPath, doc.GetPathName())) {
        doc.GetFrontend().ShowMessage(kSameFileMessage, "Error", MessageIcon::Warning);
        ui.Send(UiMessage::Make(WM_OPERATION_END));
        return 0;
    }

    // The cache folder is deleted at the end; a target inside it would go with it.
    if (IsInsideFolder(targetPath, cache)) {
        doc.GetFrontend().ShowMessage(kInsideCacheMessage, "Error", MessageIcon::Warning);
        ui.Send(UiMessage::Make(WM_OPERATION_END));
        return 0;
    }

    CZipArchive target;
    try {
        target.Open(targetPath.ToStdString(), CZipArchive::zipCreate);
    } catch (...) {
        try {
            target.Close(true);
        } catch (...) {
        }
        doc.GetFrontend().ShowMessage("Can't create target Zip File", "Error", MessageIcon::Warning);
        ui.Send(UiMessage::Make(WM_OPERATION_END));
        return 0;
    }

    // Encrypted entries go into the target encrypted with the password that opened them.
    const std::string password(zip.m_password.View());

    std::uint64_t total = 0;
    const int count = zip.GetEntryCount();
    for (int i = 0; i < count && i <= 0xFFFF; ++i) {
        const auto index = static_cast<std::uint16_t>(i);
        try {
            if (zip.IsEntryDirectory(index))
                continue;
            CZipFileHeader header;
            if (zip.GetEntryInfo(header, index))
                total += header.m_uncompressedSize;
        } catch (...) {
        }
    }
    meter.SetRange(3 * total); // three passes: test, extract, add

    PrepareCacheFolder(cache);

    ReportData report;
    report.kind = ReportKind::Repair;
    report.archivePath = doc.GetPathName();
    report.headerDamaged = doc.IsHeaderDamaged();
    report.target = targetPath;

    for (int i = 0; i < zip.GetEntryCount() && i <= 0xFFFF; ++i) {
        const auto index = static_cast<std::uint16_t>(i);
        CZipFileHeader header;
        String name;
        try {
            if (zip.GetEntryInfo(header, index))
                name = String(std::string_view(header.GetName()));
        } catch (...) {
        }

        if (IsCancelled()) {
            ui.Send(UiMessage::Make(WM_OPERATION_END));
            SetCancel(false);
            try {
                target.Close(false);
            } catch (...) {
            }
            return 0;
        }

        bool directory = false;
        try {
            directory = zip.IsEntryDirectory(index);
        } catch (...) {
            directory = false;
        }
        // Some writers give folder entries no folder attribute; their names still say so.
        if (!name.IsEmpty() && name.View().back() == '/')
            directory = true;
        const bool knownEmpty = IsKnownEmptyFile(header, name);
        const bool emptyFile = directory && zip.IsHeaderDamaged() && knownEmpty;
        if (directory && !emptyFile)
            continue;

        meter.ResetCounter();
        bool tested = emptyFile;
        try {
            if (!emptyFile)
                tested = zip.TestEntry(index, callback);
        } catch (...) {
            tested = false;
        }
        if (!tested) {
            report.corrupt.push_back(name);
            if (theSettings.m_bSkipDamaged)
                continue;
        }

        meter.ResetCounter();
        const String cachePath = EntryTargetPath(cache, name);
        if (PathExists(cachePath, false) && !ForceDeleteFile(cachePath)) {
            report.failed.push_back(name);
            continue;
        }

        bool extracted = false;
        try {
            extracted = emptyFile ? CreateEmptyCacheFile(cachePath)
                                  : zip.ExtractEntry(index, cache.ToStdString(), true, std::string(), callback);
        } catch (...) {
            extracted = false;
            try {
                zip.CloseEntry(std::string(), true);
            } catch (...) {
            }
        }
        // A damaged entry leaves the bytes that could be decompressed: that is salvage too.
        if (!extracted && !PathExists(cachePath, false) && knownEmpty)
            CreateEmptyCacheFile(cachePath);
        if (!extracted && !PathExists(cachePath, false)) {
            report.failed.push_back(name);
            continue;
        }

        meter.ResetCounter();
        const int before = target.GetEntryCount();
        bool added = false;
        try {
            target.SetPassword(header.IsEncrypted() ? std::string_view(password) : std::string_view());
            added = target.AddFile(cachePath.ToStdString(), true, callback, cache.ToStdString());
        } catch (...) {
            added = false;
        }
        // An entry the target did not take is not repaired; the target stays well formed.
        if (!added) {
            DropUnfinishedEntry(target, before);
            report.failed.push_back(name);
            continue;
        }
        ++report.completed;
    }

    meter.ResetCounter();
    report.queued = zip.GetEntryCount();
    if (theSettings.m_bShowReport && (!report.corrupt.empty() || !report.failed.empty()))
        ui.Post(UiMessage::WithReport(report, 0));

    try {
        target.Close(false);
    } catch (...) {
    }
    job.reset();
    meter.SetStep(1);
    DeleteFolderTree(cache);
    ui.Send(UiMessage::Make(WM_OPERATION_END));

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
