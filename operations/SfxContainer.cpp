/*
 * Builds a self-extracting file from a program stub, an archive and a small trailer, and finds
 * such an archive again to copy it out. WriteSelfExtractor checks the options and the total size
 * before it creates a file, then writes the three parts in that order. Reading works from the end
 * backwards: TrailerStart gives the archive's end, ArchiveStart computes its first byte from
 * there, and ExportAppendedArchive copies the range between them. Both writers go through
 * TargetFile, so a failed or stopped run leaves the target's name untouched.
 */
#include "operations/SfxContainer.h"

#include "engine/zip/EndRecordLocator.h"
#include "engine/zip/LittleEndian.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace keldor {

namespace {

constexpr std::size_t kCopyChunk = 1 << 16;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }
    // Gives up ownership without closing, so that Commit can see what close returns and the
    // destructor does not close the same number twice.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Least significant byte first, whatever the machine's byte order: 0x0102 goes out as 02 01 00 00,
// as LoadU32 reads it back.
void PutU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool Fail(std::string* error, const std::string& reason)
{
    if (error != nullptr)
        *error = reason;
    return false;
}

// Reads errno when called, so it must run before any cleanup call that could change it.
std::string Errno(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// All of size or failure: a file that ends early counts as failed. pread leaves the descriptor's
// position alone, so calls may come in any order.
bool ReadAt(int fd, std::uint64_t offset, void* data, std::size_t size)
{
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A temporary file beside the target, renamed over it when everything was written.
class TargetFile {
public:
    explicit TargetFile(std::string target) : m_target(std::move(target)) {}
    ~TargetFile()
    {
        // Covers a run given up while the file is still open, a failed fsync included. Once Commit
        // has released the descriptor, its own failure branches remove the file.
        if (!m_committed && m_fd.Get() >= 0) {
            m_fd.Reset();
            unlink(m_temp.c_str());
        }
    }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Created with its final mode, so the umask has its say as for any file the user makes
    // (mkstemp's fixed 0600 and a later chmod would pass it by).
    bool Create(mode_t mode, std::string* error)
    {
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_temp = m_target + ".";
            for (int i = 0; i < 6; ++i)
                m_temp += kLetters[random() % (sizeof(kLetters) - 1)];
            // O_EXCL refuses a name that already exists instead of writing into that file; such a
            // clash draws new letters, while another error ends the loop at once.
            m_fd.Reset(open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (m_fd.Get() >= 0 || errno != EEXIST)
                break;
        }
        return m_fd.Get() >= 0 || Fail(error, Errno("cannot create " + m_temp));
    }
    int Get() const { return m_fd.Get(); }

    bool Commit(std::string* error)
    {
        // The data is flushed before the rename, so the target's name is not given to a file whose
        // contents could not be stored.
        if (fsync(m_fd.Get()) != 0)
            return Fail(error, Errno("cannot finish " + m_temp));
        if (close(m_fd.Release()) != 0) {
            const std::string reason = Errno("cannot finish " + m_temp);
            unlink(m_temp.c_str());
            return Fail(error, reason);
        }
        if (rename(m_temp.c_str(), m_target.c_str()) != 0) {
            // The reason is taken before unlink, which may overwrite errno.
            const std::string reason = Errno("cannot rename to " + m_target);
            unlink(m_temp.c_str());
            return Fail(error, reason);
        }
        m_committed = true;
        return true;
    }

private:
    std::string m_target;
    std::string m_temp;
    Fd m_fd;
    bool m_committed = false;
};

// Copies size bytes from offset of in to the end of out, reporting progress from base.
bool CopyRange(int in, std::uint64_t offset, std::uint64_t size, int out, const SfxProgress& progress,
               std::uint64_t base, std::uint64_t total, std::string* error)
{
    std::vector<unsigned char> buffer(kCopyChunk);
    std::uint64_t done = 0;
    while (done < size) {
        // The last step is cut to what remains: 100000 bytes go as 65536 and then 34464.
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, size - done));
        if (!ReadAt(in, offset + done, buffer.data(), step))
            return Fail(error, "cannot read the archive");
        if (!WriteAll(out, buffer.data(), step))
            return Fail(error, Errno("cannot write"));
        done += step;
        // Asked after each chunk is written; false ends the copy, and the caller's TargetFile then
        // removes the partial output. An empty range never calls it.
        if (progress && !progress(base + done, total))
            return Fail(error, "stopped");
    }
    return true;
}

// The trailer's offset when the file ends with a trailer that reads back exactly.
std::optional<std::uint64_t> TrailerStart(int fd, std::uint64_t fileSize)
{
    std::array<std::uint8_t, 4> b {};
    // The shortest trailer is 9 bytes: the kind, one length of 4 for an empty text, and the
    // closing offset of 4.
    if (fileSize < 4 + 5 || !ReadAt(fd, fileSize - 4, b.data(), b.size()))
        return std::nullopt;
    const std::uint64_t start = LoadU32(b, 0);
    const std::uint64_t end = fileSize - 4;
    if (start >= end)
        return std::nullopt;
    std::uint64_t at = start;
    unsigned char kind = 0;
    if (!ReadAt(fd, at++, &kind, 1))
        return std::nullopt;
    // A custom destination puts its text in front of the file to open; any other kind is read as
    // having one text.
    for (int text = kind == kSfxKindCustom ? 2 : 1; text > 0; --text) {
        if (at + 4 > end || !ReadAt(fd, at, b.data(), b.size()))
            return std::nullopt;
        const std::uint32_t length = LoadU32(b, 0);
        if (length > kSfxMaxText)
            return std::nullopt;
        at += 4 + length;
    }
    // The texts must end exactly where the closing offset begins, or the last bytes are taken as
    // part of the archive. In a file of 1012 bytes with a trailer at 1000 and one text of 3 bytes,
    // at goes 1001, then 1008, which is 1012 - 4.
    if (at != end)
        return std::nullopt;
    return start;
}

// The archive's first byte, from the end record found searching back from archiveEnd.
std::optional<std::uint64_t> ArchiveStart(int fd, std::uint64_t archiveEnd)
{
    const std::uint64_t window = std::min<std::uint64_t>(archiveEnd, kEndSearchBytes);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(window));
    const std::uint64_t tailStart = archiveEnd - window;
    if (!ReadAt(fd, tailStart, tail.data(), tail.size()))
        return std::nullopt;
    const std::optional<EndRecordMatch> end = LocateEndRecord(tail, tailStart);
    if (!end)
        return std::nullopt;
    std::uint64_t dirSize = end->fields.dirSize;
    std::uint64_t dirOffset = end->fields.dirOffset;
    std::uint64_t dirEnd = end->position;
    // The ZIP64 end record Keldor and most writers put right in front of its locator.
    std::array<std::uint8_t, kZip64EndSize> record {};
    // Used only once zip64Locator is known to be set; without a locator the subtraction may wrap.
    const std::uint64_t locatorPos = end->position - kZip64LocatorSize;
    if (end->zip64Locator && locatorPos >= record.size()
        && ReadAt(fd, locatorPos - record.size(), record.data(), record.size())) {
        // When no such record parses here, the values of the plain end record stay in use.
        if (const std::optional<Zip64EndRecord> zip64 = ParseZip64End(record)) {
            dirSize = zip64->dirSize;
            dirOffset = zip64->dirOffset;
            dirEnd = locatorPos - record.size();
        }
    }
    // The first test keeps the subtraction in the second from wrapping; both refuse a directory
    // that would begin before the file does.
    if (dirEnd < dirSize || dirEnd - dirSize < dirOffset)
        return std::nullopt;
    // The directory ends at dirEnd and its stated offset counts from the archive's first byte, so
    // what is left over is the length of whatever lies in front. With dirEnd 6000, size 200 and
    // offset 800 the archive starts at 5000. Offsets that already count from the start of the file
    // give 0.
    return dirEnd - dirSize - dirOffset;
}

} // namespace

std::string SfxTrailerBytes(const SfxOptions& options, std::uint32_t trailerOffset)
{
    std::string out;
    out += static_cast<char>(options.customDestination ? kSfxKindCustom : kSfxKindDefault);
    if (options.customDestination) {
        PutU32(out, static_cast<std::uint32_t>(options.destination.size()));
        out += options.destination;
    }
    // The name is always written, with kSfxNoFile standing for none, because the reader expects
    // this text for both kinds.
    const std::string name = options.openAfter.empty() ? kSfxNoFile : options.openAfter;
    PutU32(out, static_cast<std::uint32_t>(name.size()));
    out += name;
    // Last, so that a reader can find the trailer from the file's final four bytes.
    PutU32(out, trailerOffset);
    return out;
}

bool WriteSelfExtractor(std::string_view stub, const std::string& archivePath, const std::string& target,
                        const SfxOptions& options, const SfxProgress& progress, std::string* error)
{
    if (stub.empty())
        return Fail(error, "the self-extractor program is missing");
    // The same limit TrailerStart applies: a longer text would make the trailer unrecognisable.
    // The destination counts only when it is going to be written.
    if ((options.customDestination && options.destination.size() > kSfxMaxText)
        || options.openAfter.size() > kSfxMaxText)
        return Fail(error, "the destination and the file to open are limited to 255 bytes each");
    Fd in(open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.Get() < 0 || fstat(in.Get(), &st) != 0)
        return Fail(error, Errno("cannot open " + archivePath));
    const auto archiveSize = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t trailerOffset = stub.size() + archiveSize;
    // The offset may be cut to 32 bits here, but the trailer's length does not depend on its
    // value, so the size check that follows still sees the true total and refuses such a file.
    const std::string trailer = SfxTrailerBytes(options, static_cast<std::uint32_t>(trailerOffset));
    if (trailerOffset + trailer.size() > kSfxMaxContainer)
        return Fail(error, "a self-extracting file must stay below 2 GiB");

    TargetFile out(target);
    // Execute permission, less what the umask takes away, because the result is a program.
    if (!out.Create(0755, error))
        return false;
    const std::uint64_t total = trailerOffset + trailer.size();
    if (!WriteAll(out.Get(), stub.data(), stub.size()))
        return Fail(error, Errno("cannot write " + target));
    if (!CopyRange(in.Get(), 0, archiveSize, out.Get(), progress, stub.size(), total, error))
        return false;
    if (!WriteAll(out.Get(), trailer.data(), trailer.size()))
        return Fail(error, Errno("cannot write " + target));
    return out.Commit(error);
}

std::optional<SfxArchiveRange> FindAppendedArchive(const std::string& path)
{
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    // Without a trailer the archive is taken to run to the end of the file, so a plain archive is
    // found too.
    const std::uint64_t archiveEnd = TrailerStart(fd.Get(), fileSize).value_or(fileSize);
    const std::optional<std::uint64_t> start = ArchiveStart(fd.Get(), archiveEnd);
    if (!start)
        return std::nullopt;
    return SfxArchiveRange {*start, archiveEnd - *start};
}

bool ExportAppendedArchive(const std::string& sfxPath, const std::string& target, const SfxProgress& progress,
                           std::string* error)
{
    const std::optional<SfxArchiveRange> range = FindAppendedArchive(sfxPath);
    if (!range)
        return Fail(error, "no archive was found in " + sfxPath);
    Fd in(open(sfxPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        return Fail(error, Errno("cannot open " + sfxPath));
    TargetFile out(target);
    if (!out.Create(0644, error))
        return false;
    if (!CopyRange(in.Get(), range->offset, range->size, out.Get(), progress, 0, range->size, error))
        return false;
    return out.Commit(error);
}

} // namespace keldor
