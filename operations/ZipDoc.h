#pragma once
// The one open archive of the program. It owns the engine's archive object, remembers the
// password the user typed, starts every long-running worker and turns an entry into the
// texts of a list row. Everything but FillEntryRow runs on the user-interface thread.

#include "operations/ArchiveProbe.h"
#include "operations/EntryRow.h"
#include "operations/Frontend.h"
#include "operations/IconCache.h"
#include "app/String.h"
#include "engine/zip/ZipArchive.h"
#include "operations/Jobs.h"
#include "platform/SafeCreate.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class OpenOutcome;
struct OpenFindings;
class UiPort;

class CZipDoc {
public:
    CZipDoc(Frontend& frontend, ShellTypeLookup* shellTypes = nullptr);
    virtual ~CZipDoc();
    CZipDoc(const CZipDoc&) = delete;
    CZipDoc& operator=(const CZipDoc&) = delete;

    // The front end's port, through which this document's workers reach the view.
    void AttachUi(UiPort* ui) { m_ui = ui; }
    UiPort* GetUi() const { return m_ui; }

    // ---- Document steps of the application frame
    bool OnNewDocument();
    // Closes any open archive, checks that the file can be read, then opens it, all before it
    // returns (the terminal and the tests).
    bool OnOpenDocument(const String& path);
    // The desktop's open: the file is looked at and read on a worker while the window goes on
    // (StartOpen returns once it started). An archive already open stays open until the new
    // file is known to hold a ZIP record at all; what became of the open is shown, and the
    // views are updated, from OnIdle. False when nothing was started (a worker runs).
    bool StartOpen(const String& path);
    // From StartOpen until OnIdle has taken what the open came to.
    bool IsOpening() const { return m_bOpening; }
    // The user stopped the open; the worker has not let go yet.
    bool IsOpenCancelled() const { return m_bOpening && m_bOpenAbandoned; }
    // The absolute path being opened (empty when none is).
    const String& GetOpeningPath() const { return m_strOpeningPath; }
    // How an open StartOpen began ended: the archive is shown, the file could not be opened
    // (the user was told why), or the user stopped it.
    enum class OpenEnd { Opened, Failed, Cancelled };
    // Told on the user-interface thread, with the path that was to be opened.
    void SetOpenEndedHandler(std::function<void(const String& path, OpenEnd end)> handler)
    {
        m_openEnded = std::move(handler);
    }
    // Only an open or a listing runs: nothing the user started would be lost by stopping it.
    bool IsOnlyOpeningOrListing() const;
    // The archive is only ever written by the engine; saving the document writes nothing.
    bool OnSaveDocument(const String& path);

    // A front end that only tests, extracts or repairs opens the archive read-only, so that
    // nothing done meanwhile can change the file it salvages from.
    void SetOpenReadOnly(bool readOnly) { m_bOpenReadOnly = readOnly; }
    // The desktop program opens on its user-interface thread: it waits for no other program's
    // write lock, and an archive in use elsewhere opens for reading at once.
    void SetWaitForWriteLock(bool wait) { m_bWaitForWriteLock = wait; }
    // A window showing an archive lets other programs change it meanwhile: the write lock is
    // taken for each add or remove only, and an archive changed elsewhere since it was read
    // is read again instead of being written over.
    void SetLockOnlyWhileWriting(bool on) { m_zip.SetLockOnlyWhileWriting(on); }
    static constexpr const char* kChangedElsewhereMessage =
        "The Zip File was changed by another program since it was opened. It is read again; "
        "please try once more.";

    // ---- Archive operations
    virtual bool IsArchiveOpen() const;
    // Opens the archive under its absolute path.
    virtual bool OpenArchive(const String& path);
    virtual void CloseArchive();
    virtual bool StartList();
    // withoutFolders: every file straight into destination under its name alone (unzip -j).
    virtual bool StartExtract(const std::vector<String>& names, const String& destination,
                              bool skipDamaged, bool openAfter, bool overwriteAll,
                              bool destinationIsFile, bool withoutFolders = false);
    virtual bool StartTest(const std::vector<String>& names);
    virtual void RemoveEntries(const std::vector<String>& names);
    virtual void AddFile(const String& path);
    virtual bool StartRepair(const String& targetPath);
    virtual bool CanAddFiles() const;
    virtual bool CanCreateArchive() const { return true; }
    // Writes a new, empty archive at path; false when it could not be written.
    virtual bool CreateArchive(const String& path);
    virtual bool StartAdd(const std::vector<ZAT_DATA>& files);
    // Asks for the password when an entry is encrypted and none is set (or askAgain); true
    // when a new password was given.
    virtual bool EnsurePassword(bool askAgain);
    // After a run in which the password opened nothing: asks for it again and, when a new
    // one is given, runs the last test, extraction or repair again, a test or extraction on
    // `names` alone (the entries the password did not open). False when nothing was started
    // (no answer, or the same password again).
    bool RetryWithNewPassword(const std::vector<String>& names);
    virtual bool IsSelfExtracting() const { return m_bSelfExtracting; }
    // A password is needed when any file entry is encrypted.
    virtual bool IsAnyEntryEncrypted();

    // Fills one list row from entry `index`; called on the list worker's thread.
    bool FillEntryRow(EntryRow& row, int index);

    // Cancel asked for by the user. Every running worker is told to stop; when a listing is
    // among them the archive is closed as well, but only once no worker uses it any more
    // (see OnIdle). True when a close is now pending.
    bool CancelOperations();
    // Called by the front end from its idle loop or a timer on the user-interface thread:
    // carries out a close that waited for the workers to stop, and the next step of an open.
    void OnIdle();
    bool IsClosePending() const { return m_bClosePending; }

    // ---- The thin document frame
    const String& GetPathName() const { return m_strPathName; }
    const String& GetTitle() const { return m_strTitle; }
    bool IsModified() const { return m_bModified; }
    int GetCloseGeneration() const { return m_nCloseGeneration.load(); }
    bool IsHeaderDamaged() const { return m_zip.m_centralDir.m_bHeaderDamaged; }
    // The open archive when it is one volume of a split set (found as it was opened).
    const std::optional<SplitVolumeFacts>& SplitVolume() const { return m_split; }
    // The archive went through a text-mode transfer and is read from a private copy with what
    // that took put back (ReadPath); nothing can be changed in it.
    bool IsTextModeRestored() const { return m_textModeCopy.Valid(); }
    // What the reports say of it (empty when the archive's own file is read).
    const String& TextModeNote() const { return m_textModeNote; }
    // The file the archive's bytes are read from: the archive's own, or that copy.
    std::string ReadPath() const;
    static constexpr const char* kTextModeReadOnlyMessage =
        "This archive was transferred in text mode and is read from a restored copy; repair it to get an archive "
        "that can be changed.";
    const String& GetPassword() const { return m_strPassword; }

    // The password files added from now on are encrypted with, and how; kept (in memory
    // only) until the archive is closed. Empty: they are added unencrypted, whatever password
    // was typed for reading.
    void SetNewEntryPassword(const String& password, CZipArchive::Encryption encryption);
    bool HasNewEntryPassword() const { return !m_strNewPassword.IsEmpty(); }
    CZipArchive::Encryption GetNewEntryEncryption() const { return m_newEncryption; }
    // The engine has one password for reading and writing: an add sets the one for new
    // entries first and puts the reading one back at its end. EndWriting also gives back the
    // write lock taken for the change (RefusedWhileInUse).
    void BeginWriting();
    void EndWriting();
    IconCache& GetIconCache() { return m_iconCache; }
    Frontend& GetFrontend() { return m_frontend; }

    // The engine object; workers use it while they run.
    CZipArchive m_zip;

private:
    // The findings of an engine open applied to the document: the archive shown, or why not.
    bool ApplyOpened(const String& path, const OpenFindings& findings);
    bool StartOpenStep(bool probe);
    // Takes what the open's last step came to and goes on with the next one.
    void ContinueOpen();
    void EndOpen(OpenEnd end);
    // Takes the archive's write lock for a change; true, with the reason shown, when another
    // program holds it or has changed the archive since it was read (then read again).
    bool RefusedWhileInUse();
    bool StartWorker(Thread& worker, std::unique_ptr<WorkerJob> job);
    // The last test, extraction or repair, to be started again on other names.
    std::function<bool(const std::vector<String>& names)> m_lastPasswordJob;
    void ShowError(const char* text);
    void FlushDirectory();

    Frontend& m_frontend;
    ShellTypeLookup* m_shellTypes;
    UiPort* m_ui = nullptr;
    IconCache m_iconCache;

    std::atomic<bool> m_bArchiveOpen{false};
    String m_strPassword;
    String m_strNewPassword;
    CZipArchive::Encryption m_newEncryption = CZipArchive::Encryption::Aes256;
    bool m_bSelfExtracting = false;
    std::atomic<int> m_nCloseGeneration{0};
    bool m_bClosePending = false;

    String m_strPathName;
    String m_strTitle;
    bool m_bModified = false;
    bool m_bOpenReadOnly = false;
    bool m_bWaitForWriteLock = true;

    std::optional<SplitVolumeFacts> m_split;
    // The open running on a worker (user-interface thread only, but for the outcome).
    bool m_bOpening = false;
    bool m_bOpenAbandoned = false; // cancelled: whatever it finds is undone
    String m_strOpeningPath;
    std::shared_ptr<OpenOutcome> m_openOutcome;
    std::function<void(const String& path, OpenEnd end)> m_openEnded;
    keldor::UniqueFd m_textModeCopy;
    String m_textModeNote;
};
