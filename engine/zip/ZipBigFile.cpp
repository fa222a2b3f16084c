#include "engine/zip/ZipBigFile.h"

#include "platform/FileError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

CZipBigFile::~CZipBigFile()
{
    Close();
}

CZipBigFile::CZipBigFile(CZipBigFile&& other) noexcept
{
    *this = std::move(other);
}

CZipBigFile& CZipBigFile::operator=(CZipBigFile&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_flags = other.m_flags;
        m_pos = other.m_pos;
        m_ahead = std::move(other.m_ahead);
        m_aheadStart = other.m_aheadStart;
        m_aheadLen = other.m_aheadLen;
        m_unsubmitted = other.m_unsubmitted;
        m_length = other.m_length;
        m_lengthKnown = other.m_lengthKnown;
        other.m_lengthKnown = false;
        m_identity = other.m_identity;
        m_identityKnown = other.m_identityKnown;
        other.m_identityKnown = false;
        m_directRefused = other.m_directRefused;
        m_directBuffer = std::move(other.m_directBuffer);
        m_readStop = std::move(other.m_readStop);
        other.m_fd = -1;
        other.m_pos = 0;
        other.m_aheadLen = 0;
    }
    return *this;
}

bool CZipBigFile::Open(const std::string& path, unsigned flags)
{
    Close();
    int oflags = (flags & modeReadWrite) ? O_RDWR : O_RDONLY;
    // A created file is emptied below only when it holds something: truncating an empty
    // file still makes ext4 write the whole new file back when it is closed, a wait of its
    // own on top of the flush that finishes it.
    const bool truncate = (flags & modeCreate) && !(flags & modeNoTruncate);
    if (flags & modeCreate)
        oflags |= O_CREAT;
    if (flags & modeNoFollow)
        oflags |= O_NOFOLLOW;
    // Non-blocking only for the open itself: opening a FIFO for reading would otherwise
    // wait for a writer forever before the check below can refuse it. Regular files
    // ignore the flag.
    oflags |= O_CLOEXEC | O_NONBLOCK;
    int fd;
    do
        fd = ::open(path.c_str(), oflags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return false;
    }
    if (truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_flags = flags;
    m_pos = 0;
    m_aheadLen = 0;
    // What the look above found is kept: callers ask for it per entry.
    m_length = truncate ? 0 : static_cast<std::uint64_t>(st.st_size);
    m_lengthKnown = true;
    m_identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    m_identityKnown = true;
    return true;
}

void CZipBigFile::OpenOrThrow(const std::string& path, unsigned flags)
{
    if (!Open(path, flags)) {
        const int err = errno;
        throw keldor::FileError(path, err, "cannot open");
    }
}

void CZipBigFile::Adopt(int fd, const std::string& path, unsigned flags)
{
    Close();
    m_fd = fd;
    m_path = path;
    m_flags = flags;
    m_pos = 0;
    m_aheadLen = 0;
    m_lengthKnown = false;
    m_identityKnown = false;
}

void CZipBigFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_pos = 0;
    m_aheadLen = 0;
    m_lengthKnown = false;
    m_identityKnown = false;
}

void CZipBigFile::Fail(const char* what, int err) const
{
    throw keldor::FileError(m_path, err, what);
}

std::uint32_t CZipBigFile::Read(void* buffer, std::uint32_t n)
{
    if (m_fd < 0)
        Fail("read from a closed file", EBADF);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < n) {
        if (m_aheadLen != 0 && m_pos >= m_aheadStart && m_pos < m_aheadStart + m_aheadLen) {
            const auto at = static_cast<std::uint32_t>(m_pos - m_aheadStart);
            const std::uint32_t take = std::min(n - done, m_aheadLen - at);
            std::memcpy(out + done, m_ahead.get() + at, take);
            done += take;
            m_pos += take;
            continue;
        }
        const std::uint32_t want = n - done;
        const bool direct = want >= kReadAhead;
        std::uint8_t* dst = direct ? out + done : nullptr;
        if (!direct) {
            if (!m_ahead)
                m_ahead = std::make_unique<std::uint8_t[]>(kReadAhead);
            dst = m_ahead.get();
        }
        const std::uint32_t size = direct ? want : kReadAhead;
        if (m_readStop && m_readStop())
            Fail("reading stopped", ECANCELED);
        ssize_t r;
        do
            r = ::pread(m_fd, dst, size, static_cast<off_t>(m_pos));
        while (r < 0 && errno == EINTR);
        if (r < 0 && !direct) {
            // The block read ahead may reach a bad sector the caller never asked for: only
            // the bytes asked for are read then, so that an error is raised for those alone.
            dst = out + done;
            do
                r = ::pread(m_fd, dst, want, static_cast<off_t>(m_pos));
            while (r < 0 && errno == EINTR);
            if (r < 0)
                Fail("cannot read", errno);
            if (r == 0)
                break;
            done += static_cast<std::uint32_t>(r);
            m_pos += static_cast<std::uint64_t>(r);
            continue;
        }
        if (r < 0)
            Fail("cannot read", errno);
        if (r == 0)
            break;
        if (direct) {
            done += static_cast<std::uint32_t>(r);
            m_pos += static_cast<std::uint64_t>(r);
        } else {
            m_aheadStart = m_pos;
            m_aheadLen = static_cast<std::uint32_t>(r);
        }
    }
    return done;
}

void CZipBigFile::Write(const void* data, std::uint32_t n)
{
    if (m_fd < 0)
        Fail("write to a closed file", EBADF);
    DropReadAhead();
    // Unknown while a write may have gone only part of the way.
    const bool lengthKnown = std::exchange(m_lengthKnown, false);
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(m_fd, p + done, n - done, static_cast<off_t>(m_pos));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot write", errno);
        }
        done += static_cast<std::uint32_t>(r);
        m_pos += static_cast<std::uint64_t>(r);
    }
    if (lengthKnown) {
        m_length = std::max(m_length, m_pos);
        m_lengthKnown = true;
    }
    Written(n);
}

std::uint64_t CZipBigFile::CopyInKernel(const CZipBigFile& source, std::uint64_t at, std::uint64_t to,
                                        std::uint64_t n)
{
    auto inAt = static_cast<off_t>(at);
    auto outAt = static_cast<off_t>(to);
    std::uint64_t done = 0;
    while (done < n) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, std::uint64_t{1} << 30));
        const ssize_t r = ::copy_file_range(source.m_fd, &inAt, m_fd, &outAt, want, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // Files the kernel cannot copy between (other file systems on old kernels, special
            // files, no support at all): the buffer copy takes over where nothing was done yet.
            const bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
            if (done == 0 && unsupported)
                return 0;
            m_pos = to + done;
            Fail("cannot write", errno);
        }
        if (r == 0)
            break;
        done += static_cast<std::uint64_t>(r);
    }
    return done;
}

std::uint64_t CZipBigFile::CopyDirect(const CZipBigFile& source, std::uint64_t at, std::uint64_t to,
                                      std::uint64_t n)
{
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags | O_DIRECT) != 0) {
        m_directRefused = true;
        return 0;
    }
    struct Restore {
        int fd;
        int flags;
        ~Restore() { ::fcntl(fd, F_SETFL, flags); }
    } restore{m_fd, flags};
    if (!m_directBuffer) {
        m_directBuffer.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kDirectAlign, kDirectChunk)));
        if (!m_directBuffer)
            return 0;
    }
    std::uint8_t* buffer = m_directBuffer.get();
    std::uint64_t done = 0;
    while (done < n) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kDirectChunk));
        std::size_t got = 0;
        while (got < want) {
            const ssize_t r = ::pread(source.m_fd, buffer + got, want - got, static_cast<off_t>(at + done + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                source.Fail("cannot read", errno);
            if (r == 0)
                return done; // the source ended early; the caller finds the copy short
            got += static_cast<std::size_t>(r);
        }
        std::size_t put = 0;
        while (put < want) {
            const ssize_t r = ::pwrite(m_fd, buffer + put, want - put, static_cast<off_t>(to + done + put));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                // A file system that takes the flag but not the writes: the page cache it is.
                if (errno == EINVAL && done == 0 && put == 0) {
                    m_directRefused = true;
                    return 0;
                }
                m_pos = to + done;
                Fail("cannot write", errno);
            }
            put += static_cast<std::size_t>(r);
        }
        done += want;
    }
    return done;
}

std::uint64_t CZipBigFile::CopyRangeFrom(const CZipBigFile& source, std::uint64_t at, std::uint64_t n)
{
    if (m_fd < 0 || source.m_fd < 0)
        Fail("write to a closed file", EBADF);
    const bool lengthKnown = std::exchange(m_lengthKnown, false);
    const std::uint64_t copied = CopyRange(source, at, n);
    // A copy cut short may have written past where it says it ended.
    if (lengthKnown && copied == n) {
        m_length = std::max(m_length, m_pos);
        m_lengthKnown = true;
    }
    return copied;
}

std::uint64_t CZipBigFile::CopyRange(const CZipBigFile& source, std::uint64_t at, std::uint64_t n)
{
    DropReadAhead();
    const std::uint64_t start = m_pos;
    const std::uint64_t head = std::min(n, (kDirectAlign - start % kDirectAlign) % kDirectAlign);
    const std::uint64_t middle = (n - head) / kDirectAlign * kDirectAlign;
    if (m_directRefused || middle < kDirectMinimum) {
        const std::uint64_t done = CopyInKernel(source, at, start, n);
        m_pos = start + done;
        Written(done);
        return done;
    }
    // The bulk of a large copy goes around the page cache, in whole aligned blocks: the
    // bytes are not read again, and copying them into the cache and writing the cache back
    // would cost this machine's processor far more than the disk's own transfer. The
    // unaligned ends go through the cache first, so that a kernel that cannot copy between
    // these files says so before anything else is written.
    const std::uint64_t tail = n - head - middle;
    const std::uint64_t tailAt = head + middle;
    if (CopyInKernel(source, at, start, head) != head || CopyInKernel(source, at + tailAt, start + tailAt, tail) != tail) {
        // Unsupported (the caller copies all of it through a buffer) or the source ended.
        m_pos = start;
        return 0;
    }
    std::uint64_t done = CopyDirect(source, at + head, start + head, middle);
    std::uint64_t cached = head + tail;
    if (done < middle && m_directRefused) {
        const std::uint64_t rest = CopyInKernel(source, at + head + done, start + head + done, middle - done);
        cached += rest;
        done += rest;
        if (rest == 0 && cached == 0) {
            m_pos = start;
            return 0;
        }
    }
    Written(cached);
    if (done < middle) {
        m_pos = start + head + done;
        return head + done;
    }
    m_pos = start + n;
    return n;
}

void CZipBigFile::Written(std::uint64_t n)
{
    // The disk starts on what was written while the job goes on, so the flush that makes
    // the finished file durable has little left to wait for.
    m_unsubmitted += n;
    if (m_unsubmitted < kWriteBackStep)
        return;
    m_unsubmitted = 0;
    ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::uint64_t CZipBigFile::Seek(std::int64_t offset, SeekOrigin origin)
{
    if (m_fd < 0)
        Fail("seek in a closed file", EBADF);
    std::int64_t base = 0;
    if (origin == current)
        base = static_cast<std::int64_t>(m_pos);
    else if (origin == end)
        base = static_cast<std::int64_t>(GetLength());
    if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) ||
        base + offset < 0)
        Fail("cannot seek", EINVAL);
    m_pos = static_cast<std::uint64_t>(base + offset);
    return m_pos;
}

CZipBigFile::Identity CZipBigFile::FileIdentity() const
{
    if (!m_identityKnown) {
        struct stat st {};
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
            return {};
        m_identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        m_identityKnown = true;
    }
    return m_identity;
}

std::uint64_t CZipBigFile::KnownLength() const
{
    if (!m_lengthKnown) {
        m_length = GetLength();
        m_lengthKnown = true;
    }
    return m_length;
}

std::uint64_t CZipBigFile::GetLength() const
{
    if (m_fd < 0)
        Fail("length of a closed file", EBADF);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        Fail("cannot query", errno);
    return static_cast<std::uint64_t>(st.st_size);
}

void CZipBigFile::SetLength(std::uint64_t length)
{
    if (m_fd < 0)
        Fail("truncate a closed file", EBADF);
    DropReadAhead();
    m_lengthKnown = false;
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0)
        Fail("cannot set the length of", errno);
    m_length = length;
    m_lengthKnown = true;
}

void CZipBigFile::SyncData()
{
    if (m_fd < 0)
        Fail("sync a closed file", EBADF);
    if (::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
        Fail("cannot write to the disk", errno);
}

void CZipBigFile::Flush()
{
    // Writes go straight to the descriptor; nothing is held back here.
}

bool ReadExactlyAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteExactlyAt(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}
