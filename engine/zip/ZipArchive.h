#pragma once
// The engine's facade: one object per open archive. Opening always yields an entry list,
// rebuilt from the local headers (and marked damaged) when the directory is unusable.
//
// Where the members live: ZipArchive.cpp holds the lifetime (Open, Close, IsClosed,
// SetPassword), the look-ups and the error helpers. Entry reading, testing, extraction and
// decryption go in ZipArchiveRead.cpp (WinZip AES, read and written, in ZipArchiveAes.cpp); creating entries, adding files, deleting entries and
// encryption in ZipArchiveWrite.cpp; copying another archive's entry as it is stored in
// ZipRawCopy.cpp, and a damaged entry's good front in ZipSalvagedPrefix.cpp; the search for entries the directory does not list in
// ZipUnlistedEntries.cpp.
//
// Strings are UTF-8 std::string with '/' separators. A parameter the caller may leave out
// ("or none") is an empty string.

#include "engine/zip/TraditionalCipher.h"
#include "engine/zip/WrappedSizes.h"
#include "engine/zip/ZipAes.h"
#include "engine/zip/ZipAutoBuffer.h"
#include "engine/zip/ZipCentralDir.h"
#include "engine/zip/ZipFileHeader.h"
#include "engine/zip/ZipInternalInfo.h"
#include "engine/zip/ZipStorage.h"
#include "engine/parallel/ChunkedDeflate.h"
#include "engine/parallel/DeflateAhead.h"
#include "engine/deflate/DeflateSplice.h"
#include "engine/parallel/WholeBufferCodec.h"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keldor {
class FolderWalk;
}

// Why the last TestEntry or ExtractEntry failed. Password trouble is told apart from damage:
// a user with the right password has nothing to repair.
enum class EntryFailure {
    None,            // the last call succeeded
    PasswordMissing, // the entry is encrypted and no password is set
    PasswordWrong,   // the check byte failed, or inflating failed at once behind a check
                     // byte that passed by chance (1 in 256 for a wrong password)
    Data,            // the entry's data or headers are damaged
    Unsupported,     // a compression method or encryption the engine cannot decode
    ReadError,       // the system could not read the archive's bytes (GetLastReadError says why)
    Other,           // anything else: the entry number, the output file
};

// (total bytes, bytes done so far, user data) -> continue. The engine passes no user data;
// a caller that needs its own state captures it.
using ZipProgressCallback = std::function<bool(std::uint64_t total, std::uint64_t done, void* userData)>;

class CZipArchive {
public:
    static constexpr int zipOpen = CZipStorage::modeOpen;
    static constexpr int zipOpenReadOnly = CZipStorage::modeOpenReadOnly;
    static constexpr int zipCreate = CZipStorage::modeCreate;
    static constexpr int zipCreateSpan = CZipStorage::modeCreateSpan;

    CZipArchive();
    ~CZipArchive();
    CZipArchive(const CZipArchive&) = delete;
    CZipArchive& operator=(const CZipArchive&) = delete;

    // ---- Lifetime (ZipArchive.cpp)
    // Opens or creates; nothing when already open. Raises keldor::FileError when the file
    // cannot be opened/created, CZipException for mode 3, and keldor::RebuildError when the
    // directory is unusable and the file holds no local header at all.
    void Open(const std::string& path, int mode = zipOpen);
    // Without afterException: finishes an open entry and writes a changed directory. With
    // it: writes nothing. Either way releases everything and closes the file.
    void Close(bool afterException = false);
    bool IsClosed(bool archive = true) const;
    bool SetPassword(std::string_view password);
    // How new entries are encrypted while a password is set: the traditional cipher (the
    // default) or WinZip AES (AE-2) of a key size.
    enum class Encryption { Traditional, Aes128, Aes192, Aes256 };
    void SetEncryption(Encryption encryption) { m_encryption = encryption; }
    Encryption GetEncryption() const { return m_encryption; }
    // The encryption an entry has, for writing its data anew as it was (Traditional also for
    // one that is not encrypted).
    static Encryption EncryptionOf(const CZipFileHeader& header);

    // ---- Another object reading through this one's entry list (ZipArchive.cpp)
    // What an object on another thread needs to read this archive's entries without reading
    // its directory again: the entry list, shared read only, and which file it came from.
    // Taken on the thread that uses this object (nothing while it is closed, an entry is
    // being written, or changes to the list are not in the file yet). Whoever holds it sees
    // to it that this object stays open with its list unchanged (no entry added, removed or
    // included) while any object reads through it.
    struct DirectoryShare {
        const CZipCentralDir* directory = nullptr;
        std::uint64_t device = 0; // the file the list was read from
        std::uint64_t inode = 0;
    };
    std::optional<DirectoryShare> ShareDirectory() const;
    // Opens the archive at path read-only with the entry list of share, in place of reading
    // its directory: a file, read position and decoders of its own, one list for all. False,
    // and nothing opened, when this object is open already or path is not the file the list
    // came from (another file, or one renamed over it since). Raises keldor::FileError when
    // the file cannot be opened.
    bool OpenShared(const std::string& path, const DirectoryShare& share);

    // ---- Looking at entries (ZipArchive.cpp)
    int GetEntryCount() const;
    bool GetEntryInfo(CZipFileHeader& header, std::uint32_t index) const;
    // What says which data entry index is, without copying its header; nothing out of range.
    std::optional<EntryDataFacts> GetEntryFacts(std::uint32_t index) const;
    int FindEntry(std::string_view name, bool caseSensitive);
    // Every entry named name, in archive order (an archive may hold several of one name).
    std::vector<int> FindEntries(std::string_view name, bool caseSensitive);
    void EnableNameIndex(bool on);
    // The one folder rule (CZipFileHeader::IsDirectory): the name ends in a separator or the
    // attributes say folder; anything else is a file, empty or not. Out of range: false, or
    // std::invalid_argument in a damaged archive.
    bool IsEntryDirectory(std::uint32_t index) const;
    // A password is needed when any file entry is encrypted (tree archivers write the
    // folders first, unencrypted).
    bool IsAnyEntryEncrypted() const;
    bool IsHeaderDamaged() const { return m_centralDir.m_bHeaderDamaged; }
    // Why the directory was not used and the list was rebuilt; empty when it was used.
    const std::string& GetDamageReason() const { return m_centralDir.m_damageReason; }
    EntryFailure GetLastFailure() const { return m_lastFailure; }
    // The system's reason ("Input/output error") when the last failure was ReadError.
    const std::string& GetLastReadError() const { return m_lastReadError; }
    // What was wrong with the last entry tested, when more is known than its failure: empty,
    // or a sentence (its data decode to another size than it states).
    const std::string& GetLastFailureReason() const { return m_lastFailureReason; }
    // Set when the last entry tested states its sizes cut to 32 bits and its data, running on
    // past them, end at the true sizes with the CRC it states (ZipRunOn.cpp): its header now
    // states those, so that it is extracted and copied whole. Empty otherwise.
    const std::optional<keldor::WrappedSizes>& GetLastWrappedSizes() const { return m_lastWrappedSizes; }
    // Takes what another object of the same archive found testing entry index (TestAhead):
    // false, with nothing changed, unless the entry states sizes.stated and the true sizes wrap
    // to them.
    bool AdoptWrappedSizes(std::uint32_t index, const keldor::WrappedSizes& sizes);

    // ---- Entries the directory does not list (ZipUnlistedEntries.cpp)
    // Local entries lying in front of the first entry the directory lists (an archive glued
    // after another, an old copy the archive was appended to). Only entries whose local
    // header is consistent (a name, stored or deflated, sizes that stay in front of the
    // first listed entry) and whose data passes its CRC check are returned; encrypted ones
    // cannot be checked and are left out, as is everything in a self-extractor's stub that
    // merely looks like a header. Empty for a damaged archive (the walk saw every entry).
    // The headers use the list's convention: offsets relative to the archive proper.
    // Nothing in the archive changes. A read the system fails raises its keldor::FileError.
    std::vector<CZipFileHeader> FindUnlistedEntries();
    // Appends FindUnlistedEntries' headers to the entry list and returns their entry
    // numbers, so that they are tested and extracted like any other entry. Meant for a
    // working copy of the archive (repair), not the list a user is shown; refused (empty)
    // while an entry is open or when the list would pass the entry limit.
    std::vector<std::uint32_t> IncludeUnlistedEntries();
    const std::string& GetArchivePath() const { return m_storage.GetArchivePath(); }
    // Opened read-only because another program holds the archive's write lock: nothing can
    // be changed through this object (CZipStorage::kInUseMessage says why).
    bool IsInUseElsewhere() const { return m_storage.InUseElsewhere(); }
    // How long an open for writing waits for another program's lock (0: not at all).
    void SetWriteLockWait(int milliseconds) { m_storage.m_lockWaitMs = milliseconds; }
    // Asked before each read of the archive file while set (CZipBigFile::SetReadStop): an
    // open can be stopped half-way. The file object outlives each open, so the stop stays set
    // until it is set again.
    void SetReadStop(std::function<bool()> stop) { m_storage.m_file.SetReadStop(std::move(stop)); }
    // Opened for writing, the write lock is taken for each change only (CZipStorage).
    void SetLockOnlyWhileWriting(bool on) { m_storage.m_lockWhileWriting = on; }
    CZipStorage::WriteLock AcquireWriteLock(int waitMs) { return m_storage.AcquireWriteLock(waitMs); }
    void ReleaseWriteLock() { m_storage.ReleaseWriteLock(); }

    // ---- Reading one entry (ZipArchiveRead.cpp)
    bool OpenEntry(std::uint32_t index);
    std::uint32_t ReadEntryData(void* buffer, std::uint32_t n);
    int CloseEntry(const std::string& path, bool afterException);
    int CloseEntry(CZipBigFile& file);
    void AbortEntry();
    bool TestEntry(std::uint32_t index, ZipProgressCallback callback = nullptr);
    // The data of the entry a test just decoded in one piece (one within the whole-buffer
    // budget), kept for an extraction of the same entry that follows: the extract worker
    // tests each entry before writing it. The facts of the entry say which data it is.
    struct DecodedEntry {
        std::uint32_t index = 0;
        EntryDataFacts facts;
        std::unique_ptr<std::uint8_t[]> data;
    };
    // Takes the data the last test kept for entry index out of this object (empty when it
    // kept none for it), so that another object of the same archive can extract from it.
    DecodedEntry TakeDecoded(std::uint32_t index);
    // Data another object of this archive decoded; an extraction uses it only when its facts
    // are those of the entry extracted.
    void AdoptDecoded(DecodedEntry decoded) { m_decoded = std::move(decoded); }
    // A folder entry makes its folder; a symbolic-link entry (made on Unix) makes a link
    // when its target stays below folder, and raises keldor::FileError saying why not
    // otherwise. A file that is not a link is never written through one. A file is created
    // through folders, when given, which keeps the folders walked open for the next entry.
    bool ExtractEntry(std::uint32_t index, const std::string& folder, bool fullPath = true,
                      const std::string& newName = {}, ZipProgressCallback callback = nullptr,
                      keldor::FolderWalk* folders = nullptr);
    // Why the symbolic-link entry index would not be restored at relative below the
    // destination (its target is absolute, leads outside, or is damaged); empty when it would
    // be, or when the entry is no link. Reads the entry's data, which is only the target.
    std::string LinkEntryRefusal(std::uint32_t index, const std::string& relative);

    // ---- Writing (ZipArchiveWrite.cpp)
    // The deflate level of the files added from now on: 1 (fastest) to 9 (smallest, the
    // default), or 0 to store them uncompressed. False, with the level unchanged, outside 0..9.
    bool SetCompressionLevel(int level);
    int GetCompressionLevel() const { return m_compressionLevel; }
    bool AddFile(const std::string& path, bool fullPath = true,
                 ZipProgressCallback callback = nullptr, const std::string& root = {});
    // The files about to be added, in the order AddFile will be called for them: they are
    // read and deflated ahead, at the level set now, on the cores the writing leaves idle
    // (m_aheadThreads). The archive comes out byte for byte as without it. A file AddFile
    // is not called for is dropped when a later one is added; closing the archive or
    // calling this again ends the work ahead.
    // sizes, when given, are the lengths the caller found (see keldor::DeflateAhead).
    void AddFilesAhead(std::vector<std::string> paths, std::vector<std::uint64_t> sizes = {});
    void StopAddingAhead() { m_ahead.reset(); }
    bool OpenNewEntry(CZipFileHeader& header, const std::string& sourcePath);
    bool WriteNewEntryData(const void* data, std::uint32_t n);
    bool CloseNewEntry();
    // Asked, while the open entry's data is deflated in large pieces (the data held for a
    // whole-buffer deflate, streamed or deflated in one go), whether to stop; after a stop
    // WriteNewEntryData and CloseNewEntry return false and leave the entry open and
    // unfinished, for the caller to drop. Cleared when the entry is closed or dropped.
    void StopNewEntryWhen(std::function<bool()> stop) { m_stopNewEntry = std::move(stop); }
    // Whether the open entry is being deflated in chunks on several threads (and holds them).
    bool DeflatesInChunks() const { return m_chunked != nullptr; }
    // Drops the open new entry, finished or not: it is in no directory and its bytes go.
    void AbandonNewEntry();
    void DeleteEntries(std::vector<std::uint32_t> numbers);
    // ---- Copying an entry as it is stored (ZipRawCopy.cpp)
    // Adds entry index of source under storedName with comment, its stored bytes unchanged:
    // same method, flags (the UTF-8 flag follows the new name), CRC, sizes, time, attributes
    // and the system that made them; an encrypted entry stays encrypted as it is, and one
    // written with a data descriptor gets one again. The source's extra fields are not
    // carried over: the headers are written as for any new entry (ZIP64 sizes when they are
    // needed). Both archives must be one file and have no entry open. False, with this
    // archive as it was, when the entry cannot be copied so (a folder, another method, a
    // local header that is not there or data that run past the end of the file, sizes that
    // disagree for a stored entry, a callback that stopped); raises when reading or writing
    // fails, the half-written entry then gone as well. The data is not checked here: that is
    // what TestEntry is for.
    bool CopyEntryRaw(CZipArchive& source, std::uint32_t index, const std::string& storedName,
                      const std::string& comment, ZipProgressCallback callback = nullptr);
    // ---- A damaged entry's good front as it is stored (ZipSalvagedPrefix.cpp)
    // What a damaged deflated entry gives before its damage: the bytes an extraction of it
    // writes, and the last end of a whole block in front of the point where decoding stopped.
    struct SalvagedPrefix {
        std::uint64_t size = 0; // bytes decoded, as an extraction writes them
        std::uint32_t crc = 0;  // their CRC
        std::uint64_t dataAt = 0; // where the entry's stored data starts in the file
        keldor::recovery::CutPoint cut;
        bool ended = false; // the stream's end was reached
        // The bytes after the cut deflated ahead (DeflateRest), and at which level; -1 none.
        std::vector<std::uint8_t> rest;
        int restLevel = -1;
        void DeflateRest(int level)
        {
            rest = keldor::recovery::DeflateAfterWindow(cut.Window(), cut.Tail(), level);
            restLevel = level;
        }
        std::size_t HeldBytes() const { return cut.Window().size() + cut.Tail().size() + rest.size(); }
    };
    // Decodes entry index as ReadEntryData does (to the first error, the end of the stream or
    // the size the entry states), following its block ends. Nothing, with the entry closed
    // again, when the entry is not one this is for (not deflated, encrypted, without stated
    // sizes, data running past the end of the file, part of a split archive), when more than
    // kMaxSalvageTail bytes follow the last block end, or when the callback stopped; raises as
    // OpenEntry does when the entry cannot be opened.
    std::optional<SalvagedPrefix> DecodeSalvagedPrefix(std::uint32_t index, ZipProgressCallback callback = nullptr);
    static constexpr std::size_t kMaxSalvageTail = std::size_t{32} << 20;
    // Adds what DecodeSalvagedPrefix found of source's entry index under storedName with
    // comment, dated and marked as the entry is (as CopyEntryRaw does): the whole blocks in
    // front of the cut copied as stored, the bytes after it deflated anew at this archive's
    // level. Its data decodes to exactly the decoded bytes. False, with this archive as it
    // was, when nothing before the cut can be kept (the cut is the start of the data), at
    // level 0, or when the callback stopped; raises as CopyEntryRaw does.
    bool AddSalvagedPrefix(CZipArchive& source, std::uint32_t index, const SalvagedPrefix& prefix,
                           const std::string& storedName, const std::string& comment,
                           ZipProgressCallback callback = nullptr);
    // Writes the directory now and keeps the archive open for more changes, so that a changed
    // archive is whole on disk even if the program never gets to close it. A split archive is
    // left alone: its directory is written once, at the end.
    void FlushDirectory();

    // ---- Errors (ZipArchive.cpp)
    [[noreturn]] void RaiseError(int code) const;
    void CheckZlibResult(int result) const;

    bool m_bDetectZlibLeaks = true;
    // Entries up to this many bytes (uncompressed) are inflated (test, extract) and deflated
    // (new entries) in one piece by libdeflate; larger ones, and any whose data libdeflate
    // rejects, are streamed through zlib. Tests make it small to cross the boundary.
    std::uint64_t m_wholeBufferBudget = keldor::kWholeBufferBudget;
    // A test whose whole-buffer decoding fails goes on to decode the entry as a stream, which
    // decides. False ends the test there, failed, for a caller that decodes the entry itself
    // next (DecodeSalvagedPrefix) and so learns the same; m_wholeRejected then says so.
    bool m_streamWhenWholeFails = true;
    bool m_wholeRejected = false; // the last whole-buffer decoding failed
    bool m_wholeWentOn = false;   // ... because the stream went on past the size stated
    // Threads that deflate files ahead of their turn (AddFilesAhead), and the chunks of an
    // entry streamed past the whole-buffer budget side by side (m_deflateChunk bytes each);
    // 0 does everything on the caller's thread, with the same bytes.
    unsigned m_aheadThreads = keldor::DeflateAhead::ThreadsForThisMachine();
    std::size_t m_deflateChunk = keldor::ChunkedDeflate::kChunk;
    // How many entries took each way since the archive object was made.
    struct CodecCounts {
        std::uint64_t wholeInflates = 0;   // decoded in one piece (or taken from the test before)
        std::uint64_t wholeDeflates = 0;   // new entries deflated in one piece
        std::uint64_t aheadDeflates = 0;   // of those, deflated ahead by another thread
        std::uint64_t streamedDeflates = 0;
        std::uint64_t chunkedDeflates = 0; // of those, deflated in chunks on several threads
    } m_codecCounts;
    CZipAutoBuffer m_password;
    keldor::TraditionalCipher m_keys;
    // The open entry's WinZip AES state, reading or writing; none for other entries.
    std::unique_ptr<keldor::AesEntryCipher> m_aes;
    bool m_aesAuthenticated = false; // the last entry read matched its authentication code
    CZipInternalInfo m_info;
    CZipStorage m_storage;
    std::list<void*> m_zlibAllocations;
    std::int8_t m_iFileOpened = 0; // 0 none, 1 writing a new entry, -1 reading an entry
    CZipCentralDir m_centralDir;

protected:
    // Traditional PKWARE encryption (ZipArchiveRead.cpp).
    void InitKeys();
    void CryptDecode(std::uint8_t* data, std::uint32_t n);
    void CryptEncode(std::uint8_t* data, std::uint32_t n);
    bool CheckEncryptionHeader();
    // WinZip AES (ZipArchiveAes.cpp). Reading: the salt and verifier of the opened entry
    // checked against the password (the bad-password error when they disagree), giving the
    // size of the encrypted data; the data deciphered as it is read; at its end, the
    // authentication code checked (the bad-authentication error when it does not match).
    std::uint64_t StartAesEntry(const CZipFileHeader& h);
    void DecryptEntryData(std::uint8_t* data, std::uint32_t n);
    void CheckAesAuthCode();
    // Writing: the field a new AES entry carries (its method filled in at the close), the salt
    // and verifier after its local header, its data enciphered, and at its close the
    // authentication code after the data and the headers made AES ones.
    bool NewEntryIsAes() const { return m_encryption != Encryption::Traditional; }
    // Makes added (its real method set) an AES entry and gives the bytes that follow its
    // local header: salt and verifier.
    std::vector<std::uint8_t> StartAesNewEntry(CZipFileHeader& added);
    // The AES field of the entry being written, its method that of the data.
    keldor::AesField NewAesField(std::uint16_t method) const;
    void EncryptEntryData(std::uint8_t* data, std::uint32_t n);
    void FinishAesNewEntry(CZipFileHeader& entry);
    // (ZipArchiveWrite.cpp)
    void MakeEncryptionHeader(std::uint16_t value, std::array<std::uint8_t, 12>& out);
    // Writes the archive without the given entries (sorted, unique) beside the old one and
    // renames it over the old one.
    void RewriteWithout(const std::vector<std::uint32_t>& numbers);
    // Writes the local record of the entry just added to the list; a UTF-8 name also gets
    // Info-ZIP's Unicode Path field, in both headers.
    void WriteNewLocalHeader(CZipFileHeader& added);
    // Encrypts (when the entry is) and writes what waits in the transfer buffer, then empties it.
    void FlushTransferBuffer();
    // Drops the entry being started or written: ends its stream, takes it out of the list
    // and cuts its bytes (from start, an absolute file position) off the file.
    void DiscardNewEntry(std::uint64_t start);
    // (ZipRawCopy.cpp) The header a copied entry gets: from's method, flags, CRC, sizes, time
    // and attributes under storedName with comment, as OpenNewEntry makes headers.
    // Adds an entry with CopiedEntryHeader's header for facts; data(start) writes its stored
    // bytes after the local header (start: where the entry began), false when it stopped and
    // discarded the entry. False as well when no header can be made; raises as the writes do,
    // the entry then gone.
    bool WriteCopiedEntry(const CZipFileHeader& facts, const std::string& storedName, const std::string& comment,
                          const std::function<bool(std::uint64_t)>& data);
    static std::optional<CZipFileHeader> CopiedEntryHeader(const CZipFileHeader& from, const std::string& storedName,
                                                           const std::string& comment);
    // Writes size stored bytes of source's file, from its offset at, as the open new entry's
    // data (which began at start): inside the kernel where it can. False, with the entry
    // discarded, when the callback (hearing done of total) stopped.
    bool CopyStoredBytes(CZipArchive& source, std::uint64_t at, std::uint64_t size, std::uint64_t start,
                         std::uint64_t total, std::uint64_t done, const ZipProgressCallback& callback);
    // Whole-buffer reading of the opened entry (index): Decoded, with out holding all of its
    // data, checked against its CRC and sizes, and the entry reading as finished; Stream when
    // it is to be streamed, the entry then open from the start of its data again (libdeflate
    // rejected it, or it does not fit the budget); Closed when it could not be opened again.
    enum class WholeRead { Decoded, Stream, Closed };
    WholeRead ReadWholeEntry(std::uint32_t index, std::unique_ptr<std::uint8_t[]>& out);
    bool InflateOpenedEntry(std::unique_ptr<std::uint8_t[]>& out);
    void KeepDecoded(std::uint32_t index, std::unique_ptr<std::uint8_t[]> data);
    void DropDecoded() { m_decoded = DecodedEntry(); }
    // New entries: the stream writer of today (zlib or a plain copy), its start for an entry
    // whose data outgrew the whole-buffer budget, and the whole-buffer deflate at the close.
    void StreamNewEntryData(const std::uint8_t* bytes, std::uint32_t n);
    void StartDeflateStream();
    // OpenNewEntry with what a stat of sourcePath found, when known (else it looks itself).
    bool OpenNewEntryFrom(CZipFileHeader& header, const std::string& sourcePath, const struct stat* known);
    // Starts m_chunked for the open entry, on m_aheadThreads threads (none: on this one);
    // false when it cannot be made.
    bool StartChunkedDeflate();
    // Raises when m_chunked failed, else marks the entry stopped.
    void ChunkedStopped();
    // Writes the held data deflated, or stored when deflating does not make it smaller;
    // Unavailable when it cannot be deflated in one piece, Stopped when m_stopNewEntry said
    // so while a large piece was deflated (nothing of it written).
    enum class WholeOutcome { Written, Unavailable, Stopped };
    WholeOutcome DeflatePendingWhole();
    // See StopNewEntryWhen; m_newEntryStopped once it said stop.
    std::function<bool()> m_stopNewEntry;
    bool m_newEntryStopped = false;
    // A raw deflate stream of n bytes at level made by zlib into out; its length, 0 on failure.
    static std::size_t DeflateWithZlib(int level, const std::uint8_t* in, std::size_t n,
                                       std::unique_ptr<std::uint8_t[]>& out);
    void ReleasePendingInput();
    // Writes data a thread ahead already deflated as the open entry's whole data.
    void WriteDeflatedAhead(keldor::DeflatedFile& file);
    // The bodies of TestEntry and ExtractEntry; the public calls record why they failed.
    bool TestEntryData(std::uint32_t index, ZipProgressCallback callback);
    // The opened entry (index, neither encrypted nor split) read to its stated sizes with a CRC
    // that does not match, its data decoded on from there without being kept (ZipRunOn.cpp).
    enum class RunOn {
        Wrapped, // they end at sizes the stated ones wrap to, with the CRC stated: the header
                 // now states those, and the entry reads as finished
        Larger,  // the stream ends cleanly at another size, with the CRC stated: the size is a lie
        Stopped, // the callback said stop
        Damaged, // anything else, the entry as it was at its stated end
    };
    RunOn DecodeRunOn(std::uint32_t index, const ZipProgressCallback& callback);
    // Has the header state the sizes found, unless the list is shared read only.
    void TakeTrueSizes(CZipFileHeader& h, const keldor::WrappedSizes& sizes);
    // Whether the compressed size of entry index, open at the start of its data, may be stated
    // cut to 32 bits: 4 GiB more of its data could lie in front of the next record.
    bool CompressedMayRunOn(std::uint32_t index) const;
    // The bytes from `from` (absolute) up to the next record the archive knows of: another
    // entry's local header, the directory, else the end of the file.
    std::uint64_t RoomAfter(std::uint64_t from) const;
    bool ExtractEntryData(std::uint32_t index, const std::string& folder, bool fullPath,
                          const std::string& newName, ZipProgressCallback callback, keldor::FolderWalk* folders);
    // The streamed data of the open entry into file, written on another thread meanwhile.
    void StreamWrittenBehind(CZipBigFile& file, std::uint64_t total, const ZipProgressCallback& callback);
    EntryFailure ClassifyFailure(std::uint32_t index, std::exception_ptr error) const;
    // Whether the password fails the encryption checks of most other encrypted entries
    // (ZipPasswordCheck.cpp).
    bool PasswordFailsOtherChecks(std::uint32_t index) const;
    EntryFailure DataOrPassword(std::uint32_t index) const;
    // Runs one test or extraction of entry index and keeps why it failed, if it did.
    template <typename Step>
    bool KeepingFailure(std::uint32_t index, Step step);
    // The target a link entry holds, read and checked; refusal says when it is damaged or
    // too long. Nothing when the entry cannot be opened (encrypted without a password).
    std::optional<std::string> ReadLinkTarget(std::uint32_t index, std::string& refusal);
    // Creates every missing folder of path, outermost first (ZipArchiveRead.cpp).
    static bool CreateFolderChain(const std::string& path);

    // zlib allocation hooks; opaque is &m_zlibAllocations when leak detection is on.
    static void* ZlibAlloc(void* opaque, unsigned items, unsigned size);
    static void ZlibFree(void* opaque, void* address);

    // Set by OpenEntry / OpenNewEntry to the step that finishes that entry when the
    // archive is closed normally (CloseEntry({}, false) / CloseNewEntry()); cleared when the
    // entry is closed. Keeps Close independent of the reading and writing halves.
    std::function<void()> m_finishOpenEntry;
    EntryFailure m_lastFailure = EntryFailure::None;
    std::string m_lastReadError;
    std::string m_lastFailureReason;
    std::optional<keldor::WrappedSizes> m_lastWrappedSizes;
    int m_compressionLevel = 9;
    Encryption m_encryption = Encryption::Traditional;
    keldor::WholeInflater m_inflater;
    keldor::WholeDeflater m_deflater;
    DecodedEntry m_decoded;
    // The data of the new entry being written, held until its close to be deflated in one
    // piece while m_wholeDeflate is set.
    std::vector<std::uint8_t> m_pendingInput;
    bool m_wholeDeflate = false;
    std::unique_ptr<keldor::DeflateAhead> m_ahead;
    // The open entry's stream when it is deflated in chunks on several threads.
    std::unique_ptr<keldor::ChunkedDeflate> m_chunked;
};
