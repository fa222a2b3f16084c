/*
 * Decides what a scan says of one file in two steps: a cheap look at its first four bytes and its
 * tail, then a test of its entries. The look reads through a plain descriptor and tells "not an
 * archive" from "cannot be read" by whether error is filled. The test goes through CZipArchive,
 * sorts each tested entry into sound, corrupt or unchecked, and draws one verdict from those
 * lists. The stop callback cuts the second step short, and a run it cut short yields no result at
 * all.
 */
#include "cli/ScanCheck.h"

#include "engine/zip/EndRecordLocator.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/RebuildError.h"
#include "engine/zip/ZipArchive.h"
#include "operations/EntryVerdict.h"
#include "platform/FileError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kSpannedMarker = 0x08074b50;
constexpr std::uint32_t kEndRecord = keldor::kEndRecordSignature;

// Closes the descriptor on every path out.
class ReadOnlyFile {
public:
    // O_NONBLOCK keeps the open from hanging when the name has become a pipe with no writer; the
    // type is checked afterwards on the descriptor.
    explicit ReadOnlyFile(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~ReadOnlyFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int Fd() const { return m_fd; }

    // Reads up to size bytes at offset; the count read, or -1.
    ssize_t ReadAt(std::uint8_t* out, std::size_t size, off_t offset) const
    {
        std::size_t done = 0;
        // pread may return less than asked, so the loop goes on until the buffer is full or the
        // file ends. A file that shrank meanwhile gives a short count, not an error.
        while (done < size) {
            const ssize_t got = ::pread(m_fd, out + done, size - done, offset + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return static_cast<ssize_t>(done);
    }

private:
    int m_fd;
};

// Any four bytes may hold the signature by chance; a record whose comment runs past the end of
// the file is not one.
bool HasEndRecord(const std::vector<std::uint8_t>& tail, std::uint64_t tailStart)
{
    const auto matches = keldor::FindEndRecords(tail, tailStart);
    return std::any_of(matches.begin(), matches.end(),
                       [](const keldor::EndRecordMatch& m) { return !m.CommentCut(); });
}

std::string OpenFailure(const std::exception& e)
{
    if (const auto* file = dynamic_cast<const keldor::FileError*>(&e))
        return std::strerror(file->Errno());
    if (dynamic_cast<const keldor::RebuildError*>(&e) != nullptr)
        return "its directory is unusable and it holds no local header to rebuild it from";
    return "it is damaged beyond use or of a format the engine does not read";
}

} // namespace

bool LooksLikeZip(const std::string& path, std::string& error)
{
    // Cleared first because the caller reads it with the result: false with an empty error means
    // no archive, false with text means the file could not be read.
    error.clear();
    const ReadOnlyFile file(path);
    struct stat info {};
    if (file.Fd() < 0 || ::fstat(file.Fd(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Checked on the open file: the name may have become something else since the walk.
    if (!S_ISREG(info.st_mode))
        return false;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::array<std::uint8_t, 4> head{};
    const ssize_t got = file.ReadAt(head.data(), head.size(), 0);
    if (got < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (got == 4) {
        keldor::LeReader reader(head.data(), head.size());
        const std::uint32_t signature = reader.U32();
        // A signature at the start is enough, so an archive whose end is cut off still counts as
        // one and goes on to be tested.
        if (signature == kLocalHeader || signature == kSpannedMarker || signature == kEndRecord)
            return true;
    }
    // For a file shorter than kEndSearchBytes the tail is the whole file: tailSize equals size and
    // tailStart is 0. The minimum also keeps the subtraction below from wrapping.
    const std::uint64_t tailSize = std::min<std::uint64_t>(size, keldor::kEndSearchBytes);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tailSize));
    const std::uint64_t tailStart = size - tailSize;
    const ssize_t tailGot = file.ReadAt(tail.data(), tail.size(), static_cast<off_t>(tailStart));
    if (tailGot < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Without this cut, a file that shrank after fstat would have the buffer's unread zero bytes
    // searched as if they were its content.
    tail.resize(static_cast<std::size_t>(tailGot));
    return HasEndRecord(tail, tailStart);
}

std::optional<ScanResult> CheckArchive(const std::string& path, const std::optional<std::string>& password,
                                       bool (*stop)())
{
    ScanResult result;
    result.path = path;
    CZipArchive zip;
    try {
        zip.Open(path, CZipArchive::zipOpenReadOnly);
    } catch (const std::exception& e) {
        result.verdict = ScanVerdict::Unreadable;
        result.reason = OpenFailure(e);
        return result;
    } catch (...) {
        result.verdict = ScanVerdict::Unreadable;
        result.reason = "it is damaged beyond use or of a format the engine does not read";
        return result;
    }
    result.directoryRebuilt = zip.IsHeaderDamaged();
    if (result.directoryRebuilt)
        result.reason = zip.GetDamageReason();
    // False for an absent, an empty or a refused password; JudgeTest is given this beside the
    // failure.
    const bool havePassword = password.has_value() && !password->empty() && zip.SetPassword(*password);

    const int count = zip.GetEntryCount();
    for (int i = 0; i < count; ++i) {
        if (stop())
            break;
        const auto index = static_cast<std::uint32_t>(i);
        CZipFileHeader header;
        try {
            if (zip.IsEntryDirectory(index) || !zip.GetEntryInfo(header, index))
                continue;
        } catch (...) {
            continue;
        }
        ++result.entries;
        bool tested = false;
        try {
            // The callback answers whether to go on, the reverse of stop, so the test ends early
            // once stop turns true.
            tested = zip.TestEntry(index, [stop](std::uint64_t, std::uint64_t, void*) { return !stop(); });
        } catch (...) {
            tested = false;
        }
        // Asked before judging: a test broken off by stop also comes back as not passed, and would
        // otherwise be judged as if the entry had failed.
        if (stop())
            break;
        const EntryFailure failure = tested ? EntryFailure::None : zip.GetLastFailure();
        const EntryVerdict verdict = JudgeTest(header, tested, failure, havePassword, zip.GetLastReadError());
        if (verdict.verdict == Verdict::Corrupt)
            result.corrupt.push_back(header.GetName());
        else if (verdict.verdict != Verdict::Sound)
            result.unchecked.push_back({header.GetName(), verdict.reason});
    }
    try {
        zip.Close(true);
    } catch (...) {
    }
    // The loop leaves no mark when it breaks, so stop is asked again here. It must therefore stay
    // true once it has turned true, or a partial result would pass for a whole one.
    if (stop())
        return std::nullopt;
    // Damage outranks entries left unchecked: one corrupt and three unchecked entries give
    // Damaged. So does a rebuilt directory even when every entry tested sound. With neither, the
    // verdict keeps its initial Good, also for an archive without entries.
    if (!result.corrupt.empty() || result.directoryRebuilt)
        result.verdict = ScanVerdict::Damaged;
    else if (!result.unchecked.empty())
        result.verdict = ScanVerdict::NotChecked;
    return result;
}
