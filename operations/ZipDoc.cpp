/*
 * Holds the open archive in m_zip, starts the workers that use it and applies what they bring
 * back. An open in the background goes from StartOpen through StartOpenStep to a worker; once no
 * worker runs, OnIdle calls ContinueOpen, which starts the next step or finishes through
 * ApplyOpened and EndOpen. OpenArchive does the same on the calling thread. Changes to the archive
 * first take the write lock in RefusedWhileInUse, and BeginWriting and EndWriting switch the
 * engine between the password for new entries and the one for reading. CloseArchive puts the state
 * tied to one archive back to empty.
 */
#include "operations/ZipDoc.h"

#include "operations/EntryRowText.h"
#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/ArchiveProbe.h"
#include "operations/OperationReport.h"
#include "operations/EntryPaths.h"
#include "operations/KeldorThread.h"
#include "operations/UiPort.h"
#include "operations/Workers.h"
#include "operations/ZipAddThread.h"
#include "operations/ZipExtractThread.h"
#include "operations/ZipListThread.h"
#include "operations/ZipOpenThread.h"
#include "operations/ZipTestThread.h"
#include "engine/zip/ZipBigFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr const char* kNoZipFile = "No Zip File";

// Folds only A to Z, so the answer does not hang on the locale and the bytes of a UTF-8 name are
// compared as they are.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Works on the text alone: "/a/b/../c.zip" becomes "/a/c.zip" without following links. If the
// current folder cannot be found out, the path comes back as it was given.
String AbsolutePath(const String& path)
{
    std::error_code error;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(path.ToStdString()), error);
    if (error)
        return path;
    return String(absolute.lexically_normal().string().c_str());
}

// The line the reports carry for what was restored.
String NoteFor(const keldor::TextModeRestoration& restored)
{
    switch (restored.damage) {
    case keldor::TextModeDamage::Widened:
        return String(kTextModeRestoredLine);
    case keldor::TextModeDamage::CrsLost:
        return String(std::string_view(LostCrsLine(restored.entries)));
    case keldor::TextModeDamage::None:
        break;
    }
    return String();
}

} // namespace

CZipDoc::CZipDoc(Frontend& frontend, ShellTypeLookup* shellTypes)
    : m_frontend(frontend), m_shellTypes(shellTypes), m_strTitle(kNoZipFile)
{
}

CZipDoc::~CZipDoc()
{
    // The workers use m_zip; none may outlive it.
    CancelAllOperations();
    // The cancel is only a request; this wait is what keeps the close below from running while a
    // worker is still inside m_zip.
    WaitForAllOperations();
    try {
        m_zip.Close(false);
    } catch (...) {
    }
}

// Resets the names and the flag but does not touch the engine; CloseArchive calls it after it has
// closed m_zip.
bool CZipDoc::OnNewDocument()
{
    m_strPathName = String();
    m_strTitle = String(kNoZipFile);
    m_bModified = false;
    return true;
}

bool CZipDoc::OnOpenDocument(const String& path)
{
    // The old archive goes before the new path is looked at, so an unreadable path ends with
    // nothing open. The route through StartOpen keeps the old archive in that case.
    if (IsArchiveOpen())
        CloseArchive();
    if (ZipOpenThread::Probe(path, false).kind == OpenFindings::Kind::Unreadable) {
        m_frontend.ShowMessage(String("Cannot open the file ") + path + ".", String("Error"),
                               MessageIcon::Warning);
        return false;
    }
    m_bModified = false;
    return OpenArchive(path);
}

// True means only that a worker has started; how the open came out is told later through
// m_openEnded. Refused without a user interface or while a worker runs.
bool CZipDoc::StartOpen(const String& typedPath)
{
    if (m_ui == nullptr || IsAnyOperationRunning())
        return false;
    // An open whose last step has ended but is not taken yet gives way to this one.
    if (m_bOpening) {
        // This has to come before the new path is stored: ContinueOpen ends the earlier open as
        // cancelled under its own path, and EndOpen clears the path and both flags.
        m_bOpenAbandoned = true;
        ContinueOpen();
    }
    m_strOpeningPath = AbsolutePath(typedPath);
    m_bOpening = true;
    m_bOpenAbandoned = false;
    if (StartOpenStep(true))
        return true;
    // Without this reset OnIdle would go on to finish an open that has no worker. The caller
    // learns of the failure from the return value, and m_openEnded is not called.
    m_bOpening = false;
    m_strOpeningPath = String();
    return false;
}

// Runs one step of an open. With an archive open, the first call only probes the new file, and
// ContinueOpen calls again with probe false once the old archive is closed. With none open, the
// single step ProbeAndOpen does both.
bool CZipDoc::StartOpenStep(bool probe)
{
    auto job = std::make_unique<OpenJob>();
    // With nothing open there is nothing to keep: the worker looks and reads in one go.
    job->step = !probe ? OpenJob::Step::Open : IsArchiveOpen() ? OpenJob::Step::Probe : OpenJob::Step::ProbeAndOpen;
    job->path = m_strOpeningPath;
    job->needsZipRecord = IsArchiveOpen();
    job->readOnly = m_bOpenReadOnly;
    job->lockWaitMs = m_bWaitForWriteLock ? CZipStorage::kLockWaitMs : 0;
    // A new outcome for each step, shared with the job, so that a result left by an earlier step
    // cannot be taken for this one's.
    m_openOutcome = std::make_shared<OpenOutcome>();
    job->outcome = m_openOutcome;
    return StartWorker(StaticWorker<ZipOpenThread>(), std::move(job));
}

// Takes the result of the step that has ended and decides what follows. Must run with no worker
// active, since it may close m_zip.
void CZipDoc::ContinueOpen()
{
    std::optional<OpenFindings> found = m_openOutcome ? m_openOutcome->Take() : std::nullopt;
    m_openOutcome.reset();
    // A missing result, an open given up by the user and a worker that stopped early all end as
    // Cancelled, without a message.
    if (!found || m_bOpenAbandoned || found->stopped) {
        // What the engine read for nobody is let go again (a failed read as well); an archive
        // kept open while the file was only looked at stays.
        const bool read = found && (found->kind == OpenFindings::Kind::Opened ||
                                    found->kind == OpenFindings::Kind::Failed ||
                                    found->kind == OpenFindings::Kind::ReadError);
        if (read)
            CloseArchive();
        EndOpen(OpenEnd::Cancelled);
        return;
    }
    const String path = m_strOpeningPath;
    switch (found->kind) {
    case OpenFindings::Kind::Unreadable:
        m_frontend.ShowMessage(String("Cannot open the file ") + path + ".", String("Error"), MessageIcon::Warning);
        EndOpen(OpenEnd::Failed);
        return;
    case OpenFindings::Kind::NotZip:
        // No archive at all: the one open stays open.
        ShowError("The Zip File is irreparably damaged or has unsupported format");
        EndOpen(OpenEnd::Failed);
        return;
    case OpenFindings::Kind::Probed:
        // The new file has passed the probe, so the old archive can go now. m_bOpening stays set
        // over the close, which is how OnIdle comes back here after the second step.
        if (IsArchiveOpen())
            CloseArchive();
        m_bModified = false;
        if (!StartOpenStep(false))
            EndOpen(OpenEnd::Failed);
        return;
    default:
        // Opened, Failed and ReadError arrive here; ApplyOpened tells them apart and shows the
        // message for a failure.
        EndOpen(ApplyOpened(path, *found) ? OpenEnd::Opened : OpenEnd::Failed);
        return;
    }
}

// The state is cleared before the callback runs, so m_openEnded finds no open under way and
// nothing here overwrites what it sets.
void CZipDoc::EndOpen(OpenEnd end)
{
    const String path = std::exchange(m_strOpeningPath, String());
    m_bOpening = false;
    m_bOpenAbandoned = false;
    if (m_openEnded)
        m_openEnded(path, end);
}

// False when nothing runs, as well as when any worker other than these two does.
bool CZipDoc::IsOnlyOpeningOrListing() const
{
    return IsAnyOperationRunning() &&
           !IsAnyOperationRunningBut({&StaticWorker<ZipListThread>(), &StaticWorker<ZipOpenThread>()});
}

// Nothing is written here: adding and removing entries flush the directory themselves.
bool CZipDoc::OnSaveDocument(const String& /*path*/)
{
    m_bModified = false;
    return true;
}

bool CZipDoc::IsArchiveOpen() const
{
    return m_bArchiveOpen.load();
}

void CZipDoc::ShowError(const char* text)
{
    m_frontend.ShowMessage(String(text), String("Error"), MessageIcon::Warning);
}

// The blocking way to open: the read runs on the calling thread and ends in the same ApplyOpened
// as the worker's result.
bool CZipDoc::OpenArchive(const String& typedPath)
{
    // Reports, the title bar and the recent-file list name the archive by its full path,
    // whatever folder the user was in when it was typed.
    const String path = AbsolutePath(typedPath);
    return ApplyOpened(path, ZipOpenThread::Open(*this, path, m_bOpenReadOnly,
                                                  m_bWaitForWriteLock ? CZipStorage::kLockWaitMs : 0));
}

// Both ways of opening end here. The engine has already read the archive into m_zip; this sets the
// document's own state to match, or empties it after a failure.
bool CZipDoc::ApplyOpened(const String& path, const OpenFindings& findings)
{
    if (findings.kind != OpenFindings::Kind::Opened) {
        m_bModified = false;
        // Also lets go of whatever the engine still holds from the failed read.
        CloseArchive();
        if (findings.kind == OpenFindings::Kind::ReadError)
            m_frontend.ShowMessage(String("The Zip File cannot be read: read error: ") +
                                       String(std::string_view(findings.readError)) + ".",
                                   String("Error"), MessageIcon::Warning);
        else
            ShowError("The Zip File is irreparably damaged or has unsupported format");
        return false;
    }

    m_split = findings.split;
    if (findings.textMode) {
        m_textModeCopy = std::move(findings.textMode->copy);
        m_textModeNote = NoteFor(*findings.textMode);
    }
    m_bArchiveOpen = true;
    m_strTitle = path.Token("/", path.TokenCount("/"));
    m_strPathName = path;
    m_frontend.AddToRecentFiles(path);
    const String ext = path.Token(".", path.TokenCount("."));
    // Judged by the extension alone, in any letter case. The flag is only raised here;
    // CloseArchive lowers it.
    if (ext.EqualsNoCase("exe"))
        m_bSelfExtracting = true;
    m_frontend.UpdateAllViews();
    return true;
}

// Brings the document back to empty, and is also called when no archive was opened, as after a
// failed read. A new member that belongs to one archive must be reset here, or the next archive
// inherits it.
void CZipDoc::CloseArchive()
{
    try {
        m_zip.Close(false);
    } catch (...) {
        // A failed close still leaves the document empty; make sure the file is released.
        try {
            m_zip.Close(true);
        } catch (...) {
        }
    }
    m_textModeCopy.Reset();
    m_textModeNote = String();
    // StartList copies this number into its job. A listing started at 4 can thus be told from the
    // document after a close, which stands at 5.
    ++m_nCloseGeneration;
    m_bArchiveOpen = false;
    m_strPassword = String();
    m_strNewPassword = String();
    m_newEncryption = CZipArchive::Encryption::Aes256;
    m_bSelfExtracting = false;
    // The engine was handed the password separately, so clearing the members above does not clear
    // it there.
    m_zip.SetPassword({});
    m_lastPasswordJob = nullptr;
    m_bClosePending = false;
    m_split.reset();

    OnNewDocument();
    // Comes after the resets, so that the views redraw from an empty document.
    m_frontend.UpdateAllViews();
    m_strTitle = String(kNoZipFile);
    m_bModified = false;
}

// Fills in the document and the user interface for every job, so callers set only the fields of
// their own kind. Without a user interface nothing starts and the job is dropped.
bool CZipDoc::StartWorker(Thread& worker, std::unique_ptr<WorkerJob> job)
{
    if (m_ui == nullptr)
        return false;
    job->doc = this;
    job->ui = m_ui;
    return worker.Start(std::move(job));
}

bool CZipDoc::StartList()
{
    auto job = std::make_unique<ListJob>();
    job->closeGeneration = m_nCloseGeneration.load();
    return StartWorker(StaticWorker<ZipListThread>(), std::move(job));
}

bool CZipDoc::StartExtract(const std::vector<String>& names, const String& destination,
                           bool skipDamaged, bool openAfter, bool overwriteAll,
                           bool destinationIsFile, bool withoutFolders)
{
    // Asked here, before the worker starts, because the worker has no way to ask. The result is
    // ignored: the run goes ahead even if the user gives no password.
    EnsurePassword(false);
    m_lastPasswordJob = [this, destination, skipDamaged, openAfter, overwriteAll, destinationIsFile,
                         withoutFolders](const std::vector<String>& again) {
        return StartExtract(again, destination, skipDamaged, openAfter, overwriteAll, destinationIsFile,
                            withoutFolders);
    };
    auto job = std::make_unique<ExtractJob>();
    job->names = names;
    job->destination = destination;
    job->skipDamaged = skipDamaged;
    job->openAfter = openAfter;
    job->overwriteAll = overwriteAll;
    job->destinationIsFile = destinationIsFile;
    job->withoutFolders = withoutFolders;
    return StartWorker(StaticWorker<ZipExtractThread>(), std::move(job));
}

bool CZipDoc::StartTest(const std::vector<String>& names)
{
    EnsurePassword(false);
    m_lastPasswordJob = [this](const std::vector<String>& again) { return StartTest(again); };
    // The test worker takes the same kind of job as extraction; no destination is set for it.
    auto job = std::make_unique<ExtractJob>();
    job->names = names;
    job->skipDamaged = false;
    job->openAfter = false;
    job->overwriteAll = true;
    job->destinationIsFile = false;
    return StartWorker(StaticWorker<ZipTestThread>(), std::move(job));
}

// True means the change must not go ahead and the user has been told why. False means the write
// lock is now held, to be given back by EndWriting or ReleaseWriteLock. Any answer other than Held
// or InUse is treated as an archive changed by another program.
bool CZipDoc::RefusedWhileInUse()
{
    // The user-interface thread waits for no other program.
    const CZipStorage::WriteLock lock = m_zip.AcquireWriteLock(m_ui != nullptr ? 0 : CZipStorage::kLockWaitMs);
    if (lock == CZipStorage::WriteLock::Held)
        return false;
    if (lock == CZipStorage::WriteLock::InUse) {
        m_frontend.ShowMessage(String(CZipStorage::kInUseMessage), String("Error"), MessageIcon::Warning);
        return true;
    }
    // Read again first, so that the list behind the message is the archive as it is now.
    const String path = m_strPathName;
    // StartOpen refuses when there is no user interface, for one; the archive is then read again
    // on this thread. The path is a copy because CloseArchive empties m_strPathName before
    // OpenArchive needs it.
    if (!StartOpen(path)) {
        CloseArchive();
        OpenArchive(path);
    }
    m_frontend.ShowMessage(String(kChangedElsewhereMessage), String("Error"), MessageIcon::Warning);
    return true;
}

void CZipDoc::RemoveEntries(const std::vector<String>& names)
{
    if (RefusedWhileInUse())
        return;
    if (IsTextModeRestored()) {
        ShowError(kTextModeReadOnlyMessage);
        return;
    }
    // All names are looked up before anything is deleted, so no deletion can shift an index still
    // to be found. A name that is missing or whose lookup throws is passed over: three names with
    // one unknown give two indexes.
    std::vector<std::uint32_t> indexes;
    for (const auto& name : names) {
        try {
            const int index = m_zip.FindEntry(name.View(), true);
            if (index >= 0)
                indexes.push_back(static_cast<std::uint32_t>(index));
        } catch (...) {
        }
    }
    m_zip.DeleteEntries(std::move(indexes));
    FlushDirectory();
    m_zip.ReleaseWriteLock();
    m_frontend.UpdateAllViews();
}

void CZipDoc::FlushDirectory()
{
    // Written at once, so that the changed archive is whole on disk before it is closed.
    try {
        m_zip.FlushDirectory();
    } catch (...) {
    }
}

// Only remembered here; the engine gets both values in BeginWriting. The password for reading,
// m_strPassword, is kept apart, so new entries can have a different one.
void CZipDoc::SetNewEntryPassword(const String& password, CZipArchive::Encryption encryption)
{
    m_strNewPassword = password;
    m_newEncryption = encryption;
}

// From here until EndWriting the engine holds the password for new entries, so existing ones
// should not be read in between. The add worker calls this pair on its own thread.
void CZipDoc::BeginWriting()
{
    m_zip.SetPassword(m_strNewPassword.View());
    m_zip.SetEncryption(m_newEncryption);
}

// Gives the engine the reading password back and releases the write lock that RefusedWhileInUse
// took.
void CZipDoc::EndWriting()
{
    m_zip.SetPassword(m_strPassword.View());
    m_zip.ReleaseWriteLock();
}

void CZipDoc::AddFile(const String& path)
{
    if (RefusedWhileInUse())
        return;
    if (IsTextModeRestored()) {
        ShowError(kTextModeReadOnlyMessage);
        return;
    }
    bool added = false;
    BeginWriting();
    try {
        added = m_zip.AddFile(path.ToStdString(), false);
    } catch (...) {
        added = false;
    }
    // Must come before EndWriting, which releases the lock: the directory is written while no
    // other holder can change the archive. It runs after a failed add as well.
    FlushDirectory();
    EndWriting();
    if (added)
        m_frontend.UpdateAllViews();
    else
        ShowError("Failed to add the file. Please close any programs that might be using it and retry.");
}

bool CZipDoc::StartRepair(const String& targetPath)
{
    // The worker creates its target with replace semantics: the open archive must never be it.
    if (IsSameFile(targetPath, m_strPathName)) {
        m_frontend.ShowMessage(KeldorThread::kSameFileMessage, "Error", MessageIcon::Warning);
        return false;
    }
    EnsurePassword(false);
    // A repair is run whole again: its target is written anew.
    m_lastPasswordJob = [this, targetPath](const std::vector<String>&) { return StartRepair(targetPath); };
    auto job = std::make_unique<RepairJob>();
    job->target = targetPath;
    return StartWorker(StaticWorker<KeldorThread>(), std::move(job));
}

bool CZipDoc::CanAddFiles() const
{
    // A restored copy is ours, not the user's archive: what changed in it would be lost.
    return !m_zip.m_centralDir.m_bHeaderDamaged && !IsTextModeRestored();
}

// For a restored archive the entries are read from the copy, not from the user's file. That path
// rests on m_textModeCopy, which CloseArchive resets, so do not keep it beyond a close.
std::string CZipDoc::ReadPath() const
{
    return IsTextModeRestored() ? DescriptorPath(m_textModeCopy) : m_strPathName.ToStdString();
}

// Works on an archive object of its own and leaves m_zip alone. Success needs both calls to pass,
// since a failure may show only on closing.
bool CZipDoc::CreateArchive(const String& path)
{
    CZipArchive archive;
    bool threw = false;
    try {
        archive.Open(path.ToStdString(), CZipArchive::zipCreate);
    } catch (...) {
        threw = true;
    }
    bool closed = true;
    try {
        archive.Close(threw);
    } catch (...) {
        closed = false;
    }
    return !threw && closed;
}

// The write lock is taken on this thread and stays held while the worker runs; the worker gives it
// back through EndWriting.
bool CZipDoc::StartAdd(const std::vector<ZAT_DATA>& files)
{
    if (RefusedWhileInUse())
        return false;
    if (IsTextModeRestored()) {
        ShowError(kTextModeReadOnlyMessage);
        return false;
    }
    auto job = std::make_unique<AddJob>();
    job->files = files;
    if (StartWorker(StaticWorker<ZipAddThread>(), std::move(job)))
        return true;
    // No worker has started, so no EndWriting will come to release the lock.
    m_zip.ReleaseWriteLock();
    return false;
}

// True only when the user has just entered a password. False covers the rest: nothing is
// encrypted, a password is already known, the user declined, or the engine threw.
bool CZipDoc::EnsurePassword(bool askAgain)
{
    try {
        // Archivers write a tree's folders unencrypted before its files, so the first
        // entry says nothing about the rest.
        if (!IsAnyEntryEncrypted())
            return false;
        if (m_strPassword.IsEmpty() || askAgain) {
            if (auto answer = m_frontend.AskPassword()) {
                m_strPassword = *answer;
                m_zip.SetPassword(m_strPassword.View());
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}

bool CZipDoc::RetryWithNewPassword(const std::vector<String>& names)
{
    if (!m_lastPasswordJob || IsAnyOperationRunning() || !IsArchiveOpen())
        return false;
    // Copied first, because EnsurePassword overwrites m_strPassword.
    const String before = m_strPassword;
    // The same password again would only fail the same way.
    if (!EnsurePassword(true) || m_strPassword.View() == before.View())
        return false;
    return m_lastPasswordJob(names);
}

bool CZipDoc::IsAnyEntryEncrypted()
{
    return m_zip.IsAnyEntryEncrypted();
}

bool CZipDoc::FillEntryRow(EntryRow& row, int index)
{
    CZipFileHeader header;
    try {
        // An index out of range or a header that cannot be read falls back to an empty header, so
        // the row is still filled.
        if (index < 0 || !m_zip.GetEntryInfo(header, static_cast<std::uint32_t>(index)))
            header = CZipFileHeader();
    } catch (...) {
        header = CZipFileHeader();
    }

    FillRowTexts(row, header, theSettings.m_bRateAsSaving);
    // The comment a repair leaves on a salvaged entry opens with these words; the figures
    // after them may change, so nothing more is assumed.
    const std::uint8_t* comment = header.m_comment.GetBuffer();
    // The length comes from GetSize, not from a terminator, and a missing comment becomes an empty
    // text.
    const std::string_view said = comment == nullptr ? std::string_view()
                                                     : std::string_view(reinterpret_cast<const char*>(comment),
                                                                        header.m_comment.GetSize());
    row.salvageNote = said.starts_with("salvaged") ? String(said) : String();

    row.icon = -1;
    row.type = std::string_view();
    // The extension is the last "." piece of the name (the whole name without a dot).
    const std::string_view name = row.name.View();
    const auto dot = name.rfind('.');
    // "a.tar.GZ" gives "GZ", looked up in the cache as "gz"; "README" has no dot and is looked up
    // whole, as "readme".
    std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
    if (EqualsAsciiNoCase(ext, "exe") || EqualsAsciiNoCase(ext, "com")) {
        // Programs have the fixed icon 0 and skip the cache. Their type is still empty, so the
        // shell is asked for it below, but with an icon already set nothing is added to the cache.
        row.icon = 0;
    } else {
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (auto found = m_iconCache.Find(ext, row.type))
            row.icon = *found;
    }

    // A cache hit that supplies both icon and type ends the search here, which spares the probe
    // file for later rows with the same extension.
    if ((row.icon == -1 || row.type.IsEmpty()) && m_shellTypes != nullptr) {
        String tmp = theSettings.m_strTempFolder;
        tmp.AddTrailingBackslash();
        tmp += "tmpfile.";
        tmp += ext.c_str();
        // An empty probe file; never follow a link someone left at that name.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        if (auto answer = m_shellTypes->Query(tmp)) {
            row.type = answer->typeName;
            // Only cache an extension together with its icon, so positions stay aligned.
            if (row.icon == -1)
                row.icon = m_iconCache.Add(String(ext), answer->typeName, answer->iconName);
        }
        // The descriptor is already closed and serves only as a sign that the open succeeded; a
        // file that could not be opened is left alone.
        if (fd >= 0)
            ForceDeleteFile(tmp);
    }
    return true;
}

bool CZipDoc::CancelOperations()
{
    // Noted before the cancel, since the listing may have stopped by the time it is asked
    // afterwards.
    const bool listing = StaticWorker<ZipListThread>().IsRunning();
    if (m_bOpening)
        m_bOpenAbandoned = true;
    CancelAllOperations();
    // The worker may still be using m_zip, so the close is only marked here and OnIdle carries it
    // out once nothing runs. The return value tells whether such a close is due.
    if (listing)
        m_bClosePending = true;
    return m_bClosePending;
}

void CZipDoc::OnIdle()
{
    if (IsAnyOperationRunning())
        return;
    // The close comes before ContinueOpen, which may apply a new archive or start a worker on
    // m_zip; closing after it would take that archive away again.
    if (m_bClosePending) {
        m_bClosePending = false;
        CloseArchive();
    }
    if (m_bOpening)
        ContinueOpen();
}
