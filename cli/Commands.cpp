#include "cli/Commands.h"

#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "cli/ReportJson.h"
#include "cli/Session.h"
#include "cli/TerminalMergeDialog.h"
#include "cli/TerminalText.h"
#include "operations/MergeJob.h"
#include "operations/ZipMergeThread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>

namespace {

bool ShowProgress(const CommonOptions& common)
{
    return !common.quiet && ::isatty(STDERR_FILENO) != 0;
}

std::vector<String> ToStrings(const std::vector<std::string>& names)
{
    std::vector<String> out;
    out.reserve(names.size());
    for (const auto& name : names)
        out.emplace_back(std::string_view(name));
    return out;
}

// A worker that never started its run (another one still running, or the document refused
// the job and has already said why).
int Unavailable(const char* command)
{
    PrintError(std::string(command) + " could not be started");
    return kExitFailure;
}

int Cancelled(const std::string& archive)
{
    PrintError(archive + ": cancelled; what was done so far is kept");
    return kExitFailure;
}

// Shared by test, extract and repair: takes the lists from the posted report, or, when the
// worker had nothing to report (every entry good), prints the report it would have shown.
int FinishReport(Session& session, const CommonOptions& common, ReportData& data)
{
    if (auto posted = session.Ui().Report()) {
        data.corrupt = std::move(posted->corrupt);
        data.failed = std::move(posted->failed);
        data.completed = posted->completed;
    } else {
        std::fputs(ToTerminalLines(BuildReport(data).View()).c_str(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    if (!common.reportJson.empty() && !WriteTextFile(common.reportJson, ReportToJson(data))) {
        PrintError(common.reportJson + ": " + std::strerror(errno));
        return kExitFailure;
    }
    return data.corrupt.empty() && data.failed.empty() ? kExitOk : kExitPartial;
}

// Counts the job names that name a file entry (the entries an all-good run writes).
int CountFileEntries(CZipDoc& doc, const std::vector<String>& names)
{
    int count = 0;
    for (const auto& name : names) {
        try {
            const int index = doc.m_zip.FindEntry(name.View(), true);
            if (index >= 0 && !doc.m_zip.IsEntryDirectory(static_cast<std::uint16_t>(index)))
                ++count;
        } catch (...) {
        }
    }
    return count;
}

ReportData StartReport(CZipDoc& doc, ReportKind kind, int queued)
{
    ReportData data;
    data.kind = kind;
    data.archivePath = doc.GetPathName();
    data.headerDamaged = doc.IsHeaderDamaged();
    data.queued = queued;
    return data;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string CrcHex(std::uint32_t crc)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", crc);
    return text;
}

// Closes the document's archive so that a change reaches the file; false when the
// directory could not be written.
bool CloseWritten(Session& session)
{
    bool ok = true;
    try {
        session.Doc().m_zip.Close(false);
    } catch (const std::exception& e) {
        PrintError(session.Doc().GetPathName().ToStdString() + ": the archive could not be written: " + e.what());
        ok = false;
    } catch (...) {
        PrintError(session.Doc().GetPathName().ToStdString() + ": the archive could not be written");
        ok = false;
    }
    session.Doc().CloseArchive();
    return ok;
}

} // namespace

int RunList(const CommonOptions& common, const std::string& archive, bool json)
{
    Session session(common, OverwritePolicy::None, false);
    if (!session.Open(archive))
        return kExitFailure;
    CZipDoc& doc = session.Doc();

    if (json) {
        std::string out = "{\"damaged\": ";
        out += doc.IsHeaderDamaged() ? "true" : "false";
        out += ", \"entries\": [";
        const int count = doc.m_zip.GetEntryCount();
        bool first = true;
        for (int i = 0; i < count && i <= 0xFFFF; ++i) {
            const auto index = static_cast<std::uint16_t>(i);
            CZipFileHeader header;
            bool directory = false;
            try {
                if (!doc.m_zip.GetEntryInfo(header, index))
                    continue;
                directory = doc.m_zip.IsEntryDirectory(index);
            } catch (...) {
                continue;
            }
            out += first ? "\n  " : ",\n  ";
            first = false;
            out += "{\"name\": " + JsonString(header.GetName());
            out += ", \"size\": " + std::to_string(header.m_uncompressedSize);
            out += ", \"packed\": " + std::to_string(header.m_compressedSize);
            out += ", \"method\": " + std::to_string(header.m_method);
            out += ", \"crc\": \"" + CrcHex(header.m_crc32) + "\"";
            out += ", \"encrypted\": ";
            out += header.IsEncrypted() ? "true" : "false";
            out += ", \"directory\": ";
            out += directory ? "true" : "false";
            out += "}";
        }
        out += first ? "]}\n" : "\n]}\n";
        std::fputs(out.c_str(), stdout);
        return kExitOk;
    }

    const auto outcome = session.RunWorker([&] { return doc.StartList(); });
    if (outcome == WorkerOutcome::Cancelled)
        return Cancelled(archive);
    if (outcome != WorkerOutcome::Done)
        return Unavailable("list");
    const auto rows = session.Ui().TakeRows();
    std::printf("Archive: %s (%s)\n", archive.c_str(),
                doc.IsHeaderDamaged() ? "directory damaged: the entry list was rebuilt from the local headers"
                                      : "directory intact");
    std::size_t nameWidth = 4;
    for (const auto& row : rows)
        nameWidth = std::max(nameWidth, row.name.View().size());
    std::printf("%-*s %15s %15s %6s  %s\n", static_cast<int>(nameWidth), "Name", "Size", "Packed", "Rate", "Path");
    for (const auto& row : rows)
        std::printf("%-*s %15s %15s %6s  %s\n", static_cast<int>(nameWidth), row.name.c_str(), row.size.c_str(),
                    row.packed.c_str(), row.rate.c_str(), row.path.c_str());
    return kExitOk;
}

int RunTest(const CommonOptions& common, const std::string& archive, const std::vector<std::string>& entries)
{
    Session session(common, OverwritePolicy::None, ShowProgress(common));
    if (!session.Open(archive))
        return kExitFailure;
    CZipDoc& doc = session.Doc();
    const std::vector<String> names = entries.empty() ? session.FileEntryNames() : ToStrings(entries);
    const int missing = session.ReportMissing(names, entries.empty());

    const auto outcome = session.RunWorker([&] { return doc.StartTest(names); });
    if (outcome == WorkerOutcome::Cancelled)
        return Cancelled(archive);
    if (outcome != WorkerOutcome::Done)
        return Unavailable("test");
    if (session.Frontend().ErrorCount() > 0)
        return kExitFailure;
    ReportData data = StartReport(doc, ReportKind::Test, static_cast<int>(names.size()));
    const int status = FinishReport(session, common, data);
    return status == kExitOk && missing > 0 ? kExitPartial : status;
}

int RunExtract(const CommonOptions& common, const std::string& archive, const std::vector<std::string>& entries,
               const std::string& folder, bool skipDamaged, OverwritePolicy overwrite)
{
    Session session(common, overwrite, ShowProgress(common));
    if (!session.Open(archive))
        return kExitFailure;
    CZipDoc& doc = session.Doc();
    if (!CreateDirectoryChain(folder)) {
        PrintError(folder + ": the folder cannot be created: " + std::strerror(errno));
        return kExitFailure;
    }
    const std::vector<String> names = entries.empty() ? session.FileEntryNames() : ToStrings(entries);
    const int missing = session.ReportMissing(names, entries.empty());

    const bool skip = skipDamaged || theSettings.m_bSkipDamaged;
    const auto outcome = session.RunWorker([&] {
        return doc.StartExtract(names, String(std::string_view(folder)), skip, false,
                                overwrite == OverwritePolicy::All, false);
    });
    if (outcome == WorkerOutcome::Cancelled)
        return Cancelled(archive);
    if (outcome != WorkerOutcome::Done)
        return Unavailable("extract");
    if (session.Frontend().ErrorCount() > 0)
        return kExitFailure;
    ReportData data = StartReport(doc, ReportKind::Extract, static_cast<int>(names.size()));
    data.target = String(std::string_view(folder));
    data.completed = CountFileEntries(doc, names);
    const int status = FinishReport(session, common, data);
    return status == kExitOk && missing > 0 ? kExitPartial : status;
}

int RunRepair(const CommonOptions& common, const std::string& archive, const std::string& target, bool skipDamaged,
              bool force)
{
    struct stat source {};
    if (::stat(archive.c_str(), &source) != 0) {
        PrintError(archive + ": " + std::strerror(errno));
        return kExitFailure;
    }
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) {
        struct stat followed {};
        const bool sameAsSource = SameFile(existing, source) ||
                                  (::stat(target.c_str(), &followed) == 0 && SameFile(followed, source));
        if (sameAsSource) {
            PrintError(target + ": this is the archive being repaired; choose another target");
            return kExitFailure;
        }
        if (!force) {
            PrintError(target + ": the target exists; use --force to replace it");
            return kExitFailure;
        }
        if (S_ISDIR(existing.st_mode)) {
            PrintError(target + ": the target is a folder");
            return kExitFailure;
        }
    }

    Session session(common, OverwritePolicy::None, ShowProgress(common));
    if (!session.Open(archive))
        return kExitFailure;
    CZipDoc& doc = session.Doc();
    if (skipDamaged)
        theSettings.m_bSkipDamaged = true;

    const auto outcome = session.RunWorker([&] { return doc.StartRepair(String(std::string_view(target))); });
    if (outcome == WorkerOutcome::Cancelled)
        return Cancelled(archive);
    if (session.Frontend().ErrorCount() > 0)
        return kExitFailure;
    if (outcome != WorkerOutcome::Done)
        return Unavailable("repair");
    ReportData data = StartReport(doc, ReportKind::Repair, doc.m_zip.GetEntryCount());
    data.target = String(std::string_view(target));
    data.completed = static_cast<int>(session.FileEntryNames().size());
    return FinishReport(session, common, data);
}

int RunCreate(const CommonOptions& common, const std::string& archive)
{
    struct stat existing {};
    if (::lstat(archive.c_str(), &existing) == 0) {
        PrintError(archive + ": a file of that name exists already");
        return kExitFailure;
    }
    Session session(common, OverwritePolicy::None, false);
    session.Doc().CreateArchive(String(std::string_view(archive)));
    // Creating reports nothing itself; opening the new file shows whether it worked.
    CZipArchive check;
    try {
        check.Open(archive, CZipArchive::zipOpenReadOnly);
        check.Close(false);
    } catch (...) {
        PrintError(archive + ": the Zip File could not be created");
        return kExitFailure;
    }
    return kExitOk;
}

int RunAdd(const CommonOptions& common, const std::string& archive, const std::vector<std::string>& paths)
{
    // Every path must exist before anything is changed.
    for (const auto& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            PrintError(path + ": " + std::strerror(errno));
            return kExitFailure;
        }
    }
    Session session(common, OverwritePolicy::None, ShowProgress(common));
    if (!session.Open(archive))
        return kExitFailure;
    CZipDoc& doc = session.Doc();
    if (!doc.CanAddFiles()) {
        PrintError(archive + ": the archive's directory is damaged, so nothing can be added to it; repair it first");
        return kExitFailure;
    }

    // As when files and folders are dropped on the list: a folder brings every file below
    // it, stored under the folder's own name; a file is stored under its name alone.
    std::vector<ZAT_DATA> files;
    for (std::string path : paths) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
        String root(std::string_view(parent == "/" ? std::string() : parent));
        if (PathExists(String(std::string_view(path)), true)) {
            std::vector<String> below;
            CollectFiles(String(std::string_view(path)), below);
            for (auto& file : below)
                files.push_back({std::move(file), root});
        } else {
            files.push_back({String(std::string_view(path)), root});
        }
    }

    const int before = doc.m_zip.GetEntryCount();
    const auto outcome = session.RunWorker([&] { return doc.StartAdd(files); });
    if (outcome == WorkerOutcome::NotAvailable || outcome == WorkerOutcome::NotStarted)
        return Unavailable("add");
    const int added = doc.m_zip.GetEntryCount() - before;
    const bool written = CloseWritten(session);
    if (outcome == WorkerOutcome::Cancelled)
        return Cancelled(archive);
    if (!written || session.Frontend().ErrorCount() > 0)
        return kExitFailure;
    if (added < static_cast<int>(files.size())) {
        PrintError(archive + ": " + std::to_string(static_cast<int>(files.size()) - added) + " of " +
                   std::to_string(files.size()) + " file(s) could not be added");
        return kExitPartial;
    }
    return kExitOk;
}

int RunRemove(const CommonOptions& common, const std::string& archive, const std::vector<std::string>& entries)
{
    Session session(common, OverwritePolicy::None, false);
    if (!session.Open(archive))
        return kExitFailure;
    const int missing = session.ReportMissing(ToStrings(entries));
    try {
        session.Doc().RemoveEntries(ToStrings(entries));
    } catch (const std::exception& e) {
        PrintError(archive + ": the entries could not be removed: " + e.what());
        CloseWritten(session);
        return kExitFailure;
    } catch (...) {
        PrintError(archive + ": the entries could not be removed");
        CloseWritten(session);
        return kExitFailure;
    }
    if (!CloseWritten(session))
        return kExitFailure;
    return missing > 0 ? kExitPartial : kExitOk;
}

int RunMerge(const CommonOptions& common, const std::string& target, const std::vector<std::string>& volumes)
{
    // The volumes are appended to the target, so it must start out as nothing.
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) {
        PrintError(target + ": a file of that name exists already");
        return kExitFailure;
    }
    for (const auto& volume : volumes) {
        struct stat info {};
        if (::stat(volume.c_str(), &info) != 0) {
            PrintError(volume + ": " + std::strerror(errno));
            return kExitFailure;
        }
    }
    TerminalMergeDialog dialog(ShowProgress(common));
    ZipMergeThread merger;
    for (const auto& volume : volumes) {
        if (dialog.Complete()) {
            PrintError(volume + ": the archive was complete before this volume; it is not used");
            return kExitFailure;
        }
        auto job = std::make_unique<MergeJob>();
        job->volumePath = String(std::string_view(volume));
        job->targetPath = String(std::string_view(target));
        job->dialog = &dialog;
        const int errorsBefore = dialog.ErrorCount();
        if (!merger.Start(std::move(job)))
            return Unavailable("merge");
        while (merger.IsRunning()) {
            if (Interrupted())
                merger.SetCancel(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        merger.Wait();
        if (Interrupted())
            return Cancelled(target);
        if (dialog.ErrorCount() > errorsBefore)
            return kExitFailure;
    }
    if (!dialog.Complete()) {
        PrintError(target + ": the last volume did not end the archive (give the volumes in order, the .zip last)");
        return kExitFailure;
    }
    std::printf("%d volume(s) merged into %s\n", dialog.MergedCount(), target.c_str());
    return dialog.Damaged() ? kExitPartial : kExitOk;
}
