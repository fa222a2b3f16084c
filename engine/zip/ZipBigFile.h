#pragma once
// A file with 64-bit seeks over a POSIX descriptor. Reads go through a small read-ahead
// block so that the record-by-record reading of a central directory or of local headers
// costs a few large reads instead of two system calls per record; writes bypass it.
// Failures raise keldor::FileError.

#include "platform/FileError.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class CZipBigFile {
public:
    // Open flags.
    static constexpr unsigned modeRead = 0x0000;
    static constexpr unsigned modeReadWrite = 0x0002;
    static constexpr unsigned modeCreate = 0x1000;
    static constexpr unsigned modeNoTruncate = 0x2000;
    static constexpr unsigned modeNoFollow = 0x4000;   // refuse a symbolic link as the file itself
    static constexpr unsigned shareDenyWrite = 0x0020; // not enforceable here; accepted

    enum SeekOrigin { begin, current, end };

    CZipBigFile() = default;
    ~CZipBigFile();
    CZipBigFile(const CZipBigFile&) = delete;
    CZipBigFile& operator=(const CZipBigFile&) = delete;
    CZipBigFile(CZipBigFile&& other) noexcept;
    CZipBigFile& operator=(CZipBigFile&& other) noexcept;

    // Opens path; returns false (with errno set) when it cannot. Only regular files are
    // accepted: a folder, device or pipe is refused with EISDIR/EINVAL, since reading one
    // as an archive could block or never end.
    bool Open(const std::string& path, unsigned flags);
    // As Open, raising keldor::FileError on failure.
    void OpenOrThrow(const std::string& path, unsigned flags);
    // Takes over a descriptor opened elsewhere (a file created below a folder without
    // following links); the file closes it.
    void Adopt(int fd, const std::string& path, unsigned flags);
    int Descriptor() const { return m_fd; }
    // Which file it is (device and inode), as learned when it was opened.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    Identity FileIdentity() const;
    bool IsWritable() const { return (m_flags & modeReadWrite) != 0; }
    // The file was renamed: later messages name it by its new path.
    void SetPath(const std::string& path) { m_path = path; }
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Reads up to n bytes; fewer only at the end of the file.
    std::uint32_t Read(void* buffer, std::uint32_t n);
    // Asked before each read from the system while set: true fails the read with ECANCELED,
    // so that an open the user stopped ends at its next block, however much is left to read.
    void SetReadStop(std::function<bool()> stop) { m_readStop = std::move(stop); }
    void Write(const void* data, std::uint32_t n);
    // Copies up to n bytes of source, from its offset at, to this file's position inside the
    // kernel: nothing passes through our memory, and a file system that shares extents need
    // not copy at all. Returns how many bytes were copied, fewer when the source ends first;
    // 0 when nothing was copied, which includes a kernel that cannot copy between these two
    // files (the caller then copies through a buffer). Write failures raise, as Write does.
    std::uint64_t CopyRangeFrom(const CZipBigFile& source, std::uint64_t at, std::uint64_t n);
    std::uint64_t Seek(std::int64_t offset, SeekOrigin origin);
    void SeekToBegin() { Seek(0, begin); }
    std::uint64_t SeekToEnd() { return Seek(0, end); }
    std::uint64_t GetPosition() const { return m_pos; }
    std::uint64_t GetLength() const;
    // The length for a caller that asks once per entry: learned at the open (or the first
    // call), then kept by this object's own writes, so a change made through another
    // descriptor is not seen. Reads past it fail short as they would at the real end.
    std::uint64_t KnownLength() const;
    void SetLength(std::uint64_t length);
    void Flush();
    // Puts what was written so far on the disk before anything written after it: an archive
    // changed in steps stays whole across a power loss. A file that cannot be synced (a pipe)
    // is left as it is.
    void SyncData();
    const std::string& GetFilePath() const { return m_path; }

private:
    [[noreturn]] void Fail(const char* what, int err) const;
    void DropReadAhead() { m_aheadLen = 0; }
    void Written(std::uint64_t n);
    // The body of CopyRangeFrom.
    std::uint64_t CopyRange(const CZipBigFile& source, std::uint64_t at, std::uint64_t n);
    // Copies n bytes of source from at to this file's offset to, inside the kernel; 0 when it
    // cannot copy between these files.
    std::uint64_t CopyInKernel(const CZipBigFile& source, std::uint64_t at, std::uint64_t to, std::uint64_t n);
    // The same around the page cache (to and n in whole aligned blocks), through a buffer of
    // our own; 0 when this file cannot be written so, which is then remembered.
    std::uint64_t CopyDirect(const CZipBigFile& source, std::uint64_t at, std::uint64_t to, std::uint64_t n);
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };

    static constexpr std::uint32_t kReadAhead = 65536;
    static constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;
    static constexpr std::size_t kDirectAlign = 4096;
    static constexpr std::size_t kDirectChunk = std::size_t{4} << 20;
    static constexpr std::uint64_t kDirectMinimum = std::uint64_t{1} << 20;

    int m_fd = -1;
    std::string m_path;
    unsigned m_flags = 0;
    std::uint64_t m_pos = 0;
    std::unique_ptr<std::uint8_t[]> m_ahead;
    std::uint64_t m_aheadStart = 0;
    std::uint32_t m_aheadLen = 0;
    std::uint64_t m_unsubmitted = 0; // bytes written since the disk was last asked to start
    mutable std::uint64_t m_length = 0; // see KnownLength, while m_lengthKnown
    mutable bool m_lengthKnown = false;
    mutable Identity m_identity;
    mutable bool m_identityKnown = false;
    bool m_directRefused = false; // the file system takes no writes around the page cache
    std::unique_ptr<std::uint8_t, FreeDeleter> m_directBuffer;
    std::function<bool()> m_readStop;
};

// Reads exactly size bytes at offset through a descriptor, leaving any file position alone
// (a reader beside an open entry); false on an error or a short read.
bool ReadExactlyAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size);
// Writes all of size bytes at offset, again after an interruption; false on failure (errno
// set, EIO for a write that took nothing).
bool WriteExactlyAt(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t size);

// A read the system refused (a bad sector, a device gone), as against a seek refused for a
// position out of range (EINVAL), which only a damaged offset asks for: the first is an I/O
// error to be named with its reason, the second is damage.
inline bool IsReadFailure(const keldor::FileError& e)
{
    return e.Errno() != EINVAL;
}

// The same, for reads of file itself: a volume that cannot be opened beside it is a lost
// volume, which the engine meets as damage.
inline bool IsReadFailureOf(const keldor::FileError& e, const CZipBigFile& file)
{
    return IsReadFailure(e) && e.Path() == file.GetFilePath();
}
