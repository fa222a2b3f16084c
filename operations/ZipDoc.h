#pragma once
// The one open archive of the program. It owns the engine's archive object, remembers the
// password the user typed, starts every long-running worker and turns an entry into the
// texts of a list row. Everything but FillEntryRow runs on the user-interface thread.

#include "operations/EntryRow.h"
#include "operations/Frontend.h"
#include "operations/IconCache.h"
#include "app/String.h"
#include "engine/zip/ZipArchive.h"
#include "operations/Jobs.h"
#include "platform/SafeCreate.h"

#include <atomic>
#include <functional>
#include <vector>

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
    // Closes any open archive, checks that the file can be read, then opens it.
    bool OnOpenDocument(const String& path);
    // The archive is only ever written by the engine; saving the document writes nothing.
    bool OnSaveDocument(const String& path);

    // A front end that only tests, extracts or repairs opens the archive read-only, so that
    // nothing done meanwhile can change the file it salvages from.
    void SetOpenReadOnly(bool readOnly) { m_bOpenReadOnly = readOnly; }
    // The desktop program opens on its user-interface thread: it waits for no other program's
    // write lock, and an archive in use elsewhere opens for reading at once.
    void SetWaitForWriteLock(bool wait) { m_bWaitForWriteLock = wait; }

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
    // carries out a close that waited for the workers to stop.
    void OnIdle();
    bool IsClosePending() const { return m_bClosePending; }

    // ---- The thin document frame
    const String& GetPathName() const { return m_strPathName; }
    const String& GetTitle() const { return m_strTitle; }
    bool IsModified() const { return m_bModified; }
    int GetCloseGeneration() const { return m_nCloseGeneration.load(); }
    bool IsHeaderDamaged() const { return m_zip.m_centralDir.m_bHeaderDamaged; }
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
    // entries first and puts the reading one back at its end.
    void BeginWriting();
    void EndWriting();
    IconCache& GetIconCache() { return m_iconCache; }
    Frontend& GetFrontend() { return m_frontend; }

    // The engine object; workers use it while they run.
    CZipArchive m_zip;

private:
    // True, with the reason shown, when another program holds the archive's write lock.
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
    keldor::UniqueFd m_textModeCopy;
    String m_textModeNote;
};
