#include "cli/Commands.h"

#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "cli/EntryListing.h"
#include "cli/EntrySelection.h"
#include "cli/EntryStream.h"
#include "cli/ReportJson.h"
#include "cli/ReportMap.h"
#include "cli/Session.h"
#include "cli/TerminalMergeDialog.h"
#include "cli/TerminalText.h"
#include "app/VisibleText.h"
#include "engine/zip/EntryTimes.h"
#include "engine/zip/EntryMethods.h"
#include "engine/zip/MethodNames.h"
#include "operations/EntryPaths.h"
#include "operations/JoinedArchive.h"
#include "operations/MergeJob.h"
#include "operations/ZipMergeThread.h"
#include "platform/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <set>

namespace {

bool ShowProgress(const CommonOptions& common)
{
    return !common.quiet && ::isatty(STDERR_FILENO) != 0;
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

// 1 says the archive needs repair or lost something; 2 that a test could not check
// everything (a password that opens nothing proves no damage), as for a failure.
int ReportStatus(const ReportData& data)
{
    // An entry the system could not read is an I/O error, not damage: the run failed.
    if (!data.readErrors.empty())
        return kExitFailure;
    if (data.kind == ReportKind::Test) {
        // An archive whose directory had to be rebuilt, or one read with its line ends put
        // back, opens in no other tool.
        if (!data.corrupt.empty() || data.headerDamaged || !data.textModeNote.IsEmpty())
            return kExitPartial;
        return data.failed.empty() && data.unchecked.empty() ? kExitOk : kExitFailure;
    }
    // Entries a repair kept unchecked are in the repaired archive as they were stored.
    return data.corrupt.empty() && data.failed.empty() ? kExitOk : kExitPartial;
}

// Shared by test, extract and repair: takes the lists from the posted report, or, when the
// worker had nothing to report (every entry good), prints the report it would have shown
// (not with -q: a quiet run that went well says nothing).
// covered: the entries the run was asked for, for the map (nullptr: every one).
int FinishReport(Session& session, const CommonOptions& common, ReportData& data,
                 const std::vector<String>* covered = nullptr)
{
    const auto posted = session.Ui().Report();
    if (posted) {
        data.corrupt = posted->corrupt;
        data.cutShort = posted->cutShort;
        data.failed = posted->failed;
        data.failedReasons = posted->failedReasons;
        data.readErrors = posted->readErrors;
        data.completed = posted->completed;
        data.skipped = posted->skipped;
        data.damaged = posted->damaged;
        data.unchecked = posted->unchecked;
        data.sizeNotes = posted->sizeNotes;
    }
    const bool allGood = data.corrupt.empty() && data.failed.empty() && data.unchecked.empty();
    const bool needsRepair = data.headerDamaged || !data.textModeNote.IsEmpty();
    if (common.quiet && allGood && !(data.kind == ReportKind::Test && needsRepair)) {
        // A quiet run that went well says nothing.
    } else if (posted) {
        std::fputs(session.Ui().TakeHeldReport().c_str(), stdout);
    } else {
        std::fputs(ToTerminalLines(BuildReport(data).View()).c_str(), stdout);
        std::fputs("\n", stdout);
    }
    std::fflush(stdout);
    if (!common.reportJson.empty() && !WriteTextFile(common.reportJson, ReportToJson(data))) {
        PrintError(common.reportJson + ": " + std::strerror(errno));
        return kExitFailure;
    }
    if (!common.reportMap.empty() && !WriteReportMap(common.reportMap, session.Doc().m_zip, data, covered))
        return kExitFailure;
    return ReportStatus(data);
}

// names without those an -x pattern matches.
std::vector<String> WithoutExcluded(std::vector<String> names, const std::vector<std::string>& excluded)
{
    std::erase_if(names, [&](const String& name) { return IsExcluded(excluded, name.ToStdString()); });
    return names;
}

// The entries the ENTRY arguments stand for (every file entry when there are none), less
// those an -x pattern matches; each argument that matches nothing is named on stderr. False
// when there is nothing to do.
bool Select(Session& session, const std::vector<std::string>& arguments, const std::vector<std::string>& excluded,
            std::vector<String>& names, int& unmatched)
{
    if (arguments.empty()) {
        names = WithoutExcluded(session.FileEntryNames(), excluded);
        unmatched = session.ReportMissing(names, true);
        return true;
    }
    const EntrySelection selection = SelectEntries(session.Doc().m_zip, arguments);
    for (const auto& argument : selection.unmatched)
        PrintError(session.Doc().GetPathName().ToStdString() + ": no entry matches \"" + VisibleName(argument) +
                   "\"");
    unmatched = static_cast<int>(selection.unmatched.size());
    names = WithoutExcluded(selection.names, excluded);
    return !selection.names.empty() || unmatched == 0;
}

// Creates folder and every folder missing above it. False with the reason in words: a
// part of the path that is a file, or the error of the mkdir that failed.
bool MakeFolderChain(const std::string& folder, std::string& why)
{
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = folder.find('/', end + 1);
        const std::string part = folder.substr(0, end);
        if (part.empty() || part == "." || part == "..")
            continue;
        struct stat info {};
        if (::stat(part.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                why = part + " is a file, not a folder";
                return false;
            }
            continue;
        }
        if (errno != ENOENT) {
            why = part + ": " + std::strerror(errno);
            return false;
        }
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            why = "cannot create the folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        why = "cannot write into the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Counts the job names that name a file entry (the entries an all-good run writes).
// names with the archive's folder entries added, for a run over the whole archive: empty
// folders are extracted too, though only files are counted.
std::vector<String> WithFolderEntries(CZipDoc& doc, std::vector<String> names)
{
    const int count = doc.m_zip.GetEntryCount();
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        try {
            CZipFileHeader header;
            if (doc.m_zip.IsEntryDirectory(index) && doc.m_zip.GetEntryInfo(header, index))
                names.emplace_back(std::string_view(header.GetName()));
        } catch (...) {
        }
    }
    return names;
}

int CountFileEntries(CZipDoc& doc, const std::vector<String>& names)
{
    int count = 0;
    for (const auto& name : names) {
        try {
            const int index = doc.m_zip.FindEntry(name.View(), true);
            if (index >= 0 && !doc.m_zip.IsEntryDirectory(static_cast<std::uint32_t>(index)))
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
    data.textModeNote = doc.TextModeNote();
    data.queued = queued;
    return data;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string DosTimeText(const CZipFileHeader& header)
{
    char text[24];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", (header.m_dosDate >> 9) + 1980u,
                  (header.m_dosDate >> 5) & 15u, header.m_dosDate & 31u, static_cast<unsigned>(header.m_dosTime >> 11),
                  (header.m_dosTime >> 5) & 63u, (header.m_dosTime & 31u) * 2);
    return text;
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

int RunList(const CommonOptions& common, const std::string& archive, bool json, bool withFolders)
{
    Session session(common, OverwritePolicy::None, false);
    // Reading commands never hold the archive open for writing.
    session.Doc().SetOpenReadOnly(true);
    if (!session.Open(archive, Session::Volume::Warn))
        return kExitFailure;
    CZipDoc& doc = session.Doc();

    if (json) {
        std::string out = "{\"damaged\": ";
        out += doc.IsHeaderDamaged() ? "true" : "false";
        out += ", \"text_mode_restored\": ";
        out += doc.IsTextModeRestored() ? "true" : "false";
        out += ", \"entries\": [";
        const int count = doc.m_zip.GetEntryCount();
        bool first = true;
        for (int i = 0; i < count; ++i) {
            const auto index = static_cast<std::uint32_t>(i);
            CZipFileHeader header;
            bool directory = false;
            try {
                if (!doc.m_zip.GetEntryInfo(header, index))
                    continue;
                directory = doc.m_zip.IsEntryDirectory(index);
            } catch (...) {
                continue;
            }
            if (IsExcluded(common.excluded, header.GetName()))
                continue;
            out += first ? "\n  " : ",\n  ";
            first = false;
            out += "{\"name\": " + JsonString(header.GetName());
            out += ", \"size\": " + std::to_string(header.m_uncompressedSize);
            out += ", \"packed\": " + std::to_string(header.m_compressedSize);
            // The data's own method, also under AES, whose kind the encryption names.
            out += ", \"method\": " + std::to_string(keldor::DataMethod(header));
            out += ", \"method_name\": " + JsonString(keldor::MethodName(keldor::DataMethod(header)));
            const std::string encryption = keldor::EncryptionName(header);
            out += ", \"encryption\": " + (encryption.empty() ? std::string("null") : JsonString(encryption));
            out += ", \"crc\": \"" + CrcHex(header.m_crc32) + "\"";
            out += ", \"encrypted\": ";
            out += header.IsEncrypted() ? "true" : "false";
            out += ", \"directory\": ";
            out += directory ? "true" : "false";
            out += ", \"modified\": \"" + DosTimeText(header) + "\"";
            out += "}";
        }
        out += first ? "]}\n" : "\n]}\n";
        std::fputs(out.c_str(), stdout);
        return kExitOk;
    }

    std::printf("Archive: %s (%s)\n", VisibleName(archive).c_str(),
                doc.IsHeaderDamaged() ? "directory damaged: the entry list was rebuilt from the local headers"
                                      : "directory intact");
    if (doc.IsTextModeRestored())
        std::printf("%s\n", doc.TextModeNote().c_str());
    ListingOptions options;
    options.withFolders = withFolders;
    options.excluded = common.excluded;
    // The columns before the names take 32 (detailed: 94); the rule under the names fills the rest.
    const std::size_t width = TerminalWidth();
    const std::size_t before = common.verbose ? 94 : 32;
    options.nameColumnCap = width > before + 10 ? width - before : (common.verbose ? 40 : 10);
    const std::string table =
        common.verbose ? BuildDetailedListing(doc.m_zip, options) : BuildListing(doc.m_zip, options);
    std::fputs(table.c_str(), stdout);
    return kExitOk;
}

int RunTest(const CommonOptions& common, const std::string& archive, const std::vector<std::string>& entries)
{
    if (!common.reportMap.empty()) {
        if (const std::string why = ReportMapRefusal(common.reportMap, archive); !why.empty()) {
            PrintError(why);
            return kExitFailure;
        }
    }
    Session session(common, OverwritePolicy::None, ShowProgress(common));
    // Reading commands never hold the archive open for writing.
    session.Doc().SetOpenReadOnly(true);
    if (!session.Open(archive))
        return kExitFailure;
    CZipDoc& doc = session.Doc();
    std::vector<String> names;
    int missing = 0;
    if (!Select(session, entries, common.excluded, names, missing))
        return kExitFailure;

    session.Ui().HoldReport(true);
    const auto outcome = session.RunWorker([&] { return doc.StartTest(names); });
    if (outcome == WorkerOutcome::Cancelled)
        return Cancelled(archive);
    if (outcome != WorkerOutcome::Done)
        return Unavailable("test");
    if (session.Frontend().ErrorCount() > 0) {
        // The run failed as a whole; what the worker reported still reaches the user.
        std::fputs(session.Ui().TakeHeldReport().c_str(), stdout);
        return kExitFailure;
    }
    ReportData data = StartReport(doc, ReportKind::Test, static_cast<int>(names.size()));
    const int status = FinishReport(session, common, data, &names);
    return status == kExitOk && missing > 0 ? kExitPartial : status;
}

int RunExtract(const CommonOptions& common, const std::string& archive, const std::vector<std::string>& entries,
               const std::string& folder, bool skipDamaged, OverwritePolicy overwrite, bool withoutFolders)
{
    Session session(common, overwrite, ShowProgress(common));
    // Reading commands never hold the archive open for writing.
    session.Doc().SetOpenReadOnly(true);
    if (!session.Open(archive))
        return kExitFailure;
    CZipDoc& doc = session.Doc();
    std::vector<String> names;
    int missing = 0;
    if (!Select(session, entries, common.excluded, names, missing))
        return kExitFailure;
    if (std::string why; !MakeFolderChain(folder, why)) {
        PrintError("nothing was extracted: " + why);
        return kExitFailure;
    }

    const bool skip = skipDamaged || theSettings.m_bSkipDamaged;
    session.Ui().HoldReport(true);
    const std::vector<String> extracted =
        entries.empty() ? WithoutExcluded(WithFolderEntries(doc, names), common.excluded) : names;
    const auto outcome = session.RunWorker([&] {
        return doc.StartExtract(extracted, String(std::string_view(folder)), skip, false,
                                overwrite == OverwritePolicy::All, false, withoutFolders);
    });
    if (outcome == WorkerOutcome::Cancelled)
        return Cancelled(archive);
    if (outcome != WorkerOutcome::Done)
        return Unavailable("extract");
    if (session.Frontend().ErrorCount() > 0) {
        // The run failed as a whole; what the worker reported still reaches the user.
        std::fputs(session.Ui().TakeHeldReport().c_str(), stdout);
        return kExitFailure;
    }
    ReportData data = StartReport(doc, ReportKind::Extract, static_cast<int>(names.size()));
    data.target = String(std::string_view(folder));
    // An all-good run posts no report: every file was written but those the user kept.
    data.skipped = static_cast<int>(session.Ui().KeptTargets().size());
    data.completed = CountFileEntries(doc, names) - data.skipped;
    const int status = FinishReport(session, common, data);
    return status == kExitOk && missing > 0 ? kExitPartial : status;
}

int RunExtractToStdout(const CommonOptions& common, const std::string& archive, const std::vector<std::string>& entries)
{
    Session session(common, OverwritePolicy::None, false);
    // Reading commands never hold the archive open for writing.
    session.Doc().SetOpenReadOnly(true);
    if (!session.Open(archive))
        return kExitFailure;
    std::vector<String> names;
    int missing = 0;
    if (!Select(session, entries, common.excluded, names, missing))
        return kExitFailure;
    std::vector<std::string> wanted;
    wanted.reserve(names.size());
    for (const auto& name : names)
        wanted.push_back(name.ToStdString());
    const StreamOutcome outcome =
        StreamEntries(session.Doc().m_zip, wanted, common.passwords, archive, stdout, [] { return Interrupted(); });
    if (outcome.cancelled)
        return Cancelled(archive);
    if (outcome.outputFailed)
        return kExitFailure;
    return outcome.failed > 0 || missing > 0 ? kExitPartial : kExitOk;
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
    if (!common.reportMap.empty()) {
        if (const std::string why = ReportMapRefusal(common.reportMap, archive, target); !why.empty()) {
            PrintError(why);
            return kExitFailure;
        }
    }

    Session session(common, OverwritePolicy::None, ShowProgress(common));
    // Reading commands never hold the archive open for writing.
    session.Doc().SetOpenReadOnly(true);
    // With the rest of its set beside it, a volume repaired alone would lose every entry
    // that sound volumes hold: the set is joined first. A volume on its own is salvaged.
    if (!session.Open(archive, Session::Volume::Refuse))
        return kExitFailure;
    CZipDoc& doc = session.Doc();
    if (skipDamaged)
        theSettings.m_bSkipDamaged = true;
    session.Ui().HoldReport(true);

    const auto outcome = session.RunWorker([&] { return doc.StartRepair(String(std::string_view(target))); });
    if (outcome == WorkerOutcome::Cancelled)
        return Cancelled(archive);
    if (session.Frontend().ErrorCount() > 0) {
        // The run failed as a whole; what the worker reported still reaches the user.
        std::fputs(session.Ui().TakeHeldReport().c_str(), stdout);
        return kExitFailure;
    }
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

namespace {

// The name the engine stores a file under when it is added with root (see AddFile).
std::string StoredNameFor(const std::string& path, const std::string& root)
{
    if (!root.empty() && path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '/')
        return path.substr(root.size() + 1);
    const auto first = path.find_first_not_of('/');
    return first == std::string::npos ? std::string() : path.substr(first);
}

// The parts of a path without those that name nothing ("" and "."): the kernel finds the
// same file through what is left.
std::vector<std::string> PathParts(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// parts[0, count) joined again; an absolute path keeps its leading '/'.
std::string JoinParts(bool absolute, const std::vector<std::string>& parts, std::size_t count)
{
    std::string path = absolute ? "/" : "";
    for (std::size_t i = 0; i < count; ++i)
        path += (i == 0 ? "" : "/") + parts[i];
    return path;
}

// What the engine is given for one argument: the path it reads and the root its stored
// names are relative to.
struct AddSource {
    std::string path;
    std::string root;
};

// A file is stored under the path as typed, as zip stores it, but never with "..": the name
// is what follows the last "..", so "../x" is stored as "x". An absolute path loses its
// leading '/' (the engine's rule for a path outside the root).
AddSource FileSource(const std::string& typed)
{
    const bool absolute = !typed.empty() && typed.front() == '/';
    const std::vector<std::string> parts = PathParts(typed);
    std::size_t up = 0;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i] == "..")
            up = i + 1;
    return {JoinParts(absolute, parts, parts.size()), up == 0 ? std::string() : JoinParts(absolute, parts, up)};
}

// A folder is stored under its own name with everything below it, whatever leads to it.
// "." and a path ending in ".." have no name of their own: what they hold is stored.
AddSource FolderSource(const std::string& typed)
{
    const bool absolute = !typed.empty() && typed.front() == '/';
    const std::vector<std::string> parts = PathParts(typed);
    if (parts.empty()) {
        const std::string here = absolute ? "/" : ".";
        return {here, here};
    }
    const std::string path = JoinParts(absolute, parts, parts.size());
    if (parts.back() == "..")
        return {path, path};
    return {path, parts.size() == 1 ? std::string() : JoinParts(absolute, parts, parts.size() - 1)};
}

// What path itself is (a link not followed); nothing when it cannot be looked at.
std::optional<struct stat> LookAt(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

// Why a file cannot be added, in words; empty when it can be read as a plain file. Looked
// at, not opened, so that a pipe cannot stall the look; what LookAt found (itself) serves
// for the file unless the path is a link.
std::string UnreadableReason(const std::string& path, const std::optional<struct stat>& itself)
{
    struct stat info {};
    if (itself && !S_ISLNK(itself->st_mode))
        info = *itself;
    else if (::stat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
        return std::strerror(errno);
    return S_ISREG(info.st_mode) ? std::string() : "not a plain file";
}

bool HasEntry(CZipDoc& doc, const std::string& name)
{
    try {
        return doc.m_zip.FindEntry(name, true) >= 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Takes out every entry stored under one of names, so that adding them again replaces
// them instead of leaving two entries of one name.
void RemoveExisting(CZipDoc& doc, const std::vector<String>& names)
{
    std::vector<String> present;
    for (const auto& name : names)
        if (HasEntry(doc, name.ToStdString()))
            present.push_back(name);
    // A duplicated name goes one entry per pass; the passes end when none is left.
    while (!present.empty()) {
        const int before = doc.m_zip.GetEntryCount();
        doc.RemoveEntries(present);
        if (doc.m_zip.GetEntryCount() == before)
            break; // nothing more can be taken out
        std::erase_if(present, [&](const String& name) { return !HasEntry(doc, name.ToStdString()); });
    }
}

// Whether the file at path changed after the entry name was stored: its modification time
// is later than the entry's. A DOS time holds local time to two seconds, so a file within
// that of it is the same one; an exact time in the extra field is compared to the second.
bool NewerThanEntry(CZipDoc& doc, const std::string& name, const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return true; // the add names what is wrong with it
    try {
        const int index = doc.m_zip.FindEntry(name, true);
        CZipFileHeader header;
        if (index < 0 || !doc.m_zip.GetEntryInfo(header, static_cast<std::uint32_t>(index)))
            return true;
        const bool exact = keldor::ExtraFieldModTime(header.m_extraField.Span()).has_value();
        const std::timespec stored = keldor::EntryModTime(header);
        return info.st_mtim.tv_sec > stored.tv_sec + (exact ? 0 : 1);
    } catch (const std::exception&) {
        return true; // an entry whose time cannot be read is replaced
    }
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && SameFile(sa, sb);
}

} // namespace

int RunAdd(const CommonOptions& common, const std::string& archive, const std::vector<std::string>& paths,
           const AddOptions& options)
{
    // Every path must exist before anything is changed.
    for (const auto& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            PrintError(path + ": " + std::strerror(errno));
            return kExitFailure;
        }
    }
    // The password is settled before anything changes: no answer adds nothing.
    std::optional<std::string> password;
    if (!options.encrypt.empty()) {
        std::string error;
        password = common.passwords.Get(error);
        if (!error.empty())
            PrintError(error);
        if (!password || password->empty()) {
            PrintError(archive + ": --encrypt needs a password (--password-file, KELDOR_PASSWORD or typed); "
                                 "nothing was added");
            return kExitFailure;
        }
    }
    // As zip does, adding to an archive that is not there yet creates it.
    struct stat existing {};
    const bool created = ::lstat(archive.c_str(), &existing) != 0 && errno == ENOENT;
    // Freshening has nothing to replace in an archive that is not there (zip creates none either).
    if (created && options.mode == AddMode::Freshen) {
        PrintError(archive + ": no such Zip File; --freshen only replaces entries of an existing one");
        return kExitFailure;
    }
    Session session(common, OverwritePolicy::None, ShowProgress(common));
    if (created) {
        session.Doc().CreateArchive(String(std::string_view(archive)));
        if (::lstat(archive.c_str(), &existing) != 0) {
            PrintError(archive + ": the Zip File cannot be created: " + std::strerror(errno));
            return kExitFailure;
        }
    }
    if (!session.Open(archive))
        return kExitFailure;
    CZipDoc& doc = session.Doc();
    if (doc.m_zip.IsInUseElsewhere()) {
        PrintError(archive + ": " + CZipStorage::kInUseMessage);
        return kExitFailure;
    }
    if (doc.IsTextModeRestored()) {
        PrintError(archive + ": " + CZipDoc::kTextModeReadOnlyMessage);
        return kExitFailure;
    }
    if (!doc.CanAddFiles()) {
        PrintError(archive + ": the archive's directory is damaged, so nothing can be added to it; repair it first");
        return kExitFailure;
    }

    // As zip does, a file is stored under the path as typed (see FileSource); a folder
    // brings every file below it, stored under the folder's own name. A file that cannot be
    // read is named with the reason and left out. -u and -f leave out what has not changed.
    std::vector<ZAT_DATA> files;
    std::vector<String> storedNames;
    std::map<std::string, std::string> taken; // stored name -> the path it comes from
    int refused = 0;
    auto take = [&](const std::string& path, const std::string& root) {
        // An empty folder is kept as a folder entry.
        const std::optional<struct stat> itself = LookAt(path);
        const bool folder = itself && S_ISDIR(itself->st_mode);
        const std::string base = StoredNameFor(path, root);
        if (base.empty()) {
            PrintError(path + ": not added: there is no name to store it under");
            ++refused;
            return;
        }
        const std::string name = base + (folder ? "/" : "");
        if (const auto earlier = taken.find(name); earlier != taken.end()) {
            // The same file named twice is added once; two files of one name would be two entries.
            if (!SameFile(earlier->second, path)) {
                PrintError(path + ": not added: " + earlier->second + " is stored under the same name " +
                           VisibleName(name));
                ++refused;
            }
            return;
        }
        if (options.mode != AddMode::All) {
            const bool present = HasEntry(doc, name);
            if (present ? folder || !NewerThanEntry(doc, name, path) : options.mode == AddMode::Freshen)
                return;
        }
        if (const std::string why = folder ? std::string() : UnreadableReason(path, itself); !why.empty()) {
            PrintError(path + ": not added: " + why);
            ++refused;
            return;
        }
        taken.emplace(name, path);
        storedNames.emplace_back(std::string_view(name));
        files.push_back({String(std::string_view(path)), String(std::string_view(root))});
    };
    for (const auto& path : paths) {
        if (PathExists(String(std::string_view(path)), true)) {
            const AddSource source = FolderSource(path);
            std::vector<String> below;
            CollectFilesAndEmptyFolders(String(std::string_view(source.path)), below);
            for (const auto& file : below)
                take(file.ToStdString(), source.root);
        } else {
            const AddSource source = FileSource(path);
            take(source.path, source.root);
        }
    }

    std::set<std::string> replaced;
    for (const auto& name : storedNames)
        if (HasEntry(doc, name.ToStdString()))
            replaced.insert(name.ToStdString());
    try {
        RemoveExisting(doc, storedNames);
    } catch (const std::exception& e) {
        PrintError(archive + ": the entries to be replaced could not be removed: " + e.what());
        CloseWritten(session);
        return kExitFailure;
    }

    doc.m_zip.SetCompressionLevel(options.level);
    if (password) {
        // The add sets it on the archive for the files it writes, and takes it off again.
        doc.SetNewEntryPassword(String(*password),
                                options.encrypt == "aes256"   ? CZipArchive::Encryption::Aes256
                                : options.encrypt == "aes128" ? CZipArchive::Encryption::Aes128
                                                              : CZipArchive::Encryption::Traditional);
    }
    // Nothing newer to freshen or update is no failure, as for zip.
    const auto outcome =
        files.empty() ? WorkerOutcome::Done : session.RunWorker([&] { return doc.StartAdd(files); });
    if (outcome == WorkerOutcome::NotAvailable || outcome == WorkerOutcome::NotStarted)
        return Unavailable("add");
    int failed = 0;
    std::string lines;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = storedNames[i].ToStdString();
        if (!HasEntry(doc, name)) {
            PrintError(files[i].path.ToStdString() + ": not added: the archive could not take it (" +
                       (outcome == WorkerOutcome::Cancelled ? "cancelled" : "a read or write failed") + ")");
            ++failed;
        } else {
            lines += (replaced.count(name) != 0 ? "  updating: " : "    adding: ") + VisibleName(name) + "\n";
        }
    }
    const bool written = CloseWritten(session);
    if (common.verbose)
        std::fputs(lines.c_str(), stdout);
    if (outcome == WorkerOutcome::Cancelled)
        return Cancelled(archive);
    if (!written || session.Frontend().ErrorCount() > 0)
        return kExitFailure;
    if (failed + refused > 0) {
        PrintError(archive + ": " + std::to_string(failed + refused) + " of " +
                   std::to_string(files.size() + static_cast<std::size_t>(refused)) + " file(s) could not be added");
        return kExitPartial;
    }
    return kExitOk;
}

int RunRemove(const CommonOptions& common, const std::string& archive, const std::vector<std::string>& entries)
{
    Session session(common, OverwritePolicy::None, false);
    if (!session.Open(archive))
        return kExitFailure;
    if (session.Doc().m_zip.IsInUseElsewhere()) {
        PrintError(archive + ": " + CZipStorage::kInUseMessage);
        return kExitFailure;
    }
    if (session.Doc().IsTextModeRestored()) {
        PrintError(archive + ": " + CZipDoc::kTextModeReadOnlyMessage);
        return kExitFailure;
    }
    const EntrySelection selection = SelectEntries(session.Doc().m_zip, entries, true);
    for (const auto& argument : selection.unmatched)
        PrintError(archive + ": no entry matches \"" + VisibleName(argument) + "\"");
    try {
        RemoveExisting(session.Doc(), selection.names);
    } catch (const std::exception& e) {
        PrintError(archive + ": the entries could not be removed: " + e.what());
        CloseWritten(session);
        return kExitFailure;
    }
    if (!CloseWritten(session))
        return kExitFailure;
    if (common.verbose)
        for (const auto& name : selection.names)
            std::printf("  deleting: %s\n", VisibleName(name.View()).c_str());
    return selection.unmatched.empty() ? kExitOk : kExitPartial;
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
    // A missing or misplaced volume is found before anything is written.
    if (const std::string wrong = CheckVolumeSet(volumes); !wrong.empty()) {
        PrintError("nothing was merged: " + wrong);
        return kExitFailure;
    }
    // The volumes are joined in a file beside the target, which takes the target's name only
    // when it is whole: a run killed half-way leaves no half archive under that name.
    const std::string joining = keldor::CreateFileBeside(target);
    if (joining.empty()) {
        PrintError(target + ": " + std::strerror(errno));
        return kExitFailure;
    }
    auto fail = [&](int status) {
        ::unlink(joining.c_str());
        return status;
    };
    TerminalMergeDialog dialog(ShowProgress(common));
    ZipMergeThread merger;
    for (const auto& volume : volumes) {
        if (dialog.Complete()) {
            PrintError(volume + ": the archive was complete before this volume; nothing was merged");
            return fail(kExitFailure);
        }
        auto job = std::make_unique<MergeJob>();
        job->volumePath = String(std::string_view(volume));
        job->targetPath = String(std::string_view(joining));
        job->dialog = &dialog;
        const int errorsBefore = dialog.ErrorCount();
        if (!merger.Start(std::move(job)))
            return fail(Unavailable("merge"));
        for (;;) {
            const std::uint64_t ended = Thread::EndCount();
            if (!merger.IsRunning())
                break;
            if (Interrupted())
                merger.SetCancel(true);
            Thread::WaitForEndAfter(ended, std::chrono::milliseconds(20));
        }
        merger.Wait();
        if (Interrupted())
            return fail(Cancelled(target));
        if (dialog.ErrorCount() > errorsBefore)
            return fail(kExitFailure);
        if (common.verbose)
            std::printf("  joined: %s\n", VisibleName(volume).c_str());
    }
    if (!dialog.Complete()) {
        PrintError(target + ": the last volume did not end the archive (give the volumes in order, the .zip last); "
                            "nothing was merged");
        return fail(kExitFailure);
    }
    if (!keldor::MoveIntoPlace(joining, target)) {
        PrintError(target + ": the merged Zip File cannot be moved into place: " + std::strerror(errno));
        return fail(kExitFailure);
    }
    // A joined archive whose directory does not match its entries is kept for repair.
    if (!common.quiet || dialog.Damaged())
        std::printf("%d volume(s) merged into %s\n", dialog.MergedCount(), VisibleName(target).c_str());
    return dialog.Damaged() ? kExitPartial : kExitOk;
}
