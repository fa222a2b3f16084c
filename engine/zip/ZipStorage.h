#pragma once
// The archive engine's access to the archive file: opening and creating, reading across
// numbered volumes (name.000, name.001 ... name.zip), buffered writing and the logical
// write position.

#include "engine/zip/ZipAutoBuffer.h"
#include "engine/zip/ZipBigFile.h"

#include <cstdint>
#include <functional>
#include <string>

// Volume-change callback (volume number, reason, user data) -> continue. Nothing installs
// one, so archives spanned over removable disks are refused.
using ZipVolumeCallback = bool (*)(int volume, int reason, void* userData);

class CZipStorage {
public:
    // Open modes, shared with CZipArchive::Open.
    static constexpr int modeOpen = 0;         // existing archive, read-write (read-only fallback)
    static constexpr int modeOpenReadOnly = 1; // existing archive, read-only
    static constexpr int modeCreate = 2;       // new archive
    static constexpr int modeCreateSpan = 3;   // spanned over removable disks: refused

    // Span modes.
    static constexpr int spanNone = 0;
    static constexpr int spanRemovable = 1;
    static constexpr int spanNumbered = 2;
    static constexpr int spanUndecided = 3;

    CZipStorage() = default;
    CZipStorage(const CZipStorage&) = delete;
    CZipStorage& operator=(const CZipStorage&) = delete;

    // Opened for writing (modeOpen, modeCreate), the archive file is locked (flock, exclusive)
    // until it is closed, so that two programs never write one archive at once; read-only
    // opens take no lock and are never held up. modeOpen waits up to kLockWait for a lock
    // another program holds, then opens the archive read-only: reading works, and a change
    // raises kInUseMessage.
    static constexpr int kLockWaitMs = 3000;
    static constexpr const char* kInUseMessage = "the archive is in use by another process";
    void Open(const std::string& path, int mode);
    // True when the archive was opened read-only because another program holds its lock.
    bool InUseElsewhere() const { return m_inUseElsewhere; }

    // A window that only shows an archive must not keep other programs from changing it: with
    // m_lockWhileWriting, modeOpen takes no lock, and a writer takes it for each change
    // (AcquireWriteLock) and gives it back (ReleaseWriteLock). Changed: another program wrote
    // the file since it was read here, so what was read is out of date and must be read again.
    enum class WriteLock { Held, InUse, Changed };
    WriteLock AcquireWriteLock(int waitMs);
    void ReleaseWriteLock();
    bool OpenVolumeFile(const std::string& path, unsigned flags, bool raise);
    // Reads n bytes, continuing on the next volume of a spanned archive; a short read raises
    // the bad-archive error when atOnce is set or the archive is one file.
    std::uint32_t Read(void* buffer, std::uint32_t n, bool atOnce);
    void Write(const void* data, std::uint32_t n, bool atOnce);
    void Flush();
    // Appends up to n bytes of source, from its offset at, inside the kernel
    // (CZipBigFile::CopyRangeFrom); 0 when the kernel cannot, and the caller writes them.
    std::uint64_t CopyIn(const CZipBigFile& source, std::uint64_t at, std::uint64_t n);
    std::uint64_t GetWritePosition() const;
    // Writes n bytes over what was written at the file offset at, while those bytes still
    // wait in the write buffer; false, with nothing done, when they do not (all of them).
    bool PatchBuffered(std::uint64_t at, const void* data, std::uint32_t n);
    int GetSpanMode() const;
    void DetectSpanning(int lastDisk);
    void ChangeVolume(int n);
    std::string GetNumberedVolumeName(bool isLast) const;
    void Close(bool afterException);
    [[noreturn]] void RaiseError(int code) const;
    const std::string& GetArchivePath() const { return m_szArchivePath; }

    int m_iWriteBufferSize = 65535;
    void* m_pCallbackData = nullptr;
    CZipBigFile m_file;
    CZipBigFile* m_pFile = nullptr;
    int m_iSpanMode = spanNone;
    ZipVolumeCallback m_pVolumeCallback = nullptr;
    int m_iLastDisk = 0;
    std::uint32_t m_uBytesInWriteBuffer = 0;
    std::uint32_t m_uVolumeSpace = 0;
    CZipAutoBuffer m_writeBuffer;
    std::uint32_t m_uBytesWritten = 0;
    bool m_bNewSpan = false;
    int m_iCurrentDisk = -1;
    // Writes that would end past m_writeLimit (an absolute position) first call m_makeRoom
    // with where they end, which moves the limit (the directory other readers find lies there).
    std::uint64_t m_writeLimit = UINT64_MAX;
    std::function<void(std::uint64_t)> m_makeRoom;
    // How long modeOpen waits for another program's lock (a window of the desktop program
    // waits for nothing: it opens read-only at once rather than freeze).
    int m_lockWaitMs = kLockWaitMs;
    bool m_lockWhileWriting = false;

private:
    bool HasNextVolume() const;
    // Takes the write lock on the open file, waiting for another holder up to kLockWaitMs. A
    // file replaced under its name while waiting (another writer renamed a new archive over
    // it) is opened again by the name first. False when the wait ran out.
    bool LockForWriting(const std::string& path, unsigned flags);

    bool m_inUseElsewhere = false;
    // The file as it was read or last written here (m_lockWhileWriting): device, inode, size
    // and modification time.
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    FileIdentity m_identity;
    FileIdentity IdentityOfOpenFile() const;

    std::string m_szArchivePath; // the path as opened; volume names derive from it
};
