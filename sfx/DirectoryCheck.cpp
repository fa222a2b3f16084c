/*
 * Finds the end record that led minizip to its directory, reads each directory record again at the
 * positions minizip gave, and hands the entries' extents to Keldor's overlap rule. DirectoryFault
 * loads the tail of the file and tries candidates from the back; ReadEnd turns a candidate into a
 * directory place, and ReadListing turns a position into an extent. An empty result means sound
 * entries, so whatever cannot be read has to come back as a sentence.
 */
#include "sfx/DirectoryCheck.h"

#include "engine/zip/EntryExtents.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/Zip64Records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace spindrel {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
// The end record closes with a comment whose length is a 16-bit field, so it starts at most 22 +
// 65535 = 65557 bytes before the end of the file.
constexpr std::size_t kEndReach = kEndSize + 0xFFFF;

// A failed open is not reported by itself: Length then gives 0, and a Read of one or more bytes
// gives nothing.
class File {
public:
    explicit File(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::uint64_t Length() const
    {
        struct stat st {};
        return m_fd >= 0 && fstat(m_fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    // Exactly size bytes at offset, or nothing.
    std::optional<std::vector<std::uint8_t>> Read(std::uint64_t offset, std::size_t size) const
    {
        std::vector<std::uint8_t> bytes(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pread(m_fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
            if (n <= 0)
                return std::nullopt;
            done += static_cast<std::size_t>(n);
        }
        return bytes;
    }

private:
    int m_fd;
};

// What an end record (and the ZIP64 record it leads to) says of the directory.
struct DirectoryPlace {
    std::uint64_t recordAt = 0; // where minizip measures the bytes before the archive from
    std::uint64_t dirOffset = 0;
    std::uint64_t dirSize = 0;
};

// Reads the candidate at offset at of the tail; the caller keeps at + kEndSize within it. ZIP64
// values replace the fixed ones only when one of those is saturated and both locator and record
// parse; otherwise the fixed values are returned as they stand.
std::optional<DirectoryPlace> ReadEnd(const File& file, std::span<const std::uint8_t> tail, std::uint64_t tailStart,
                                      std::size_t at)
{
    keldor::LeReader r(tail.subspan(at, kEndSize));
    if (r.U32() != kEndSignature)
        return std::nullopt;
    r.Skip(6);
    const std::uint16_t entries = r.U16();
    DirectoryPlace place;
    place.recordAt = tailStart + at;
    place.dirSize = r.U32();
    place.dirOffset = r.U32();
    const bool saturated = entries == keldor::kSaturated16 || place.dirSize == keldor::kSaturated32 ||
                           place.dirOffset == keldor::kSaturated32;
    if (!saturated || at < keldor::kZip64LocatorSize)
        return place;
    // minizip follows the locator's offset as it stands.
    const auto locator = keldor::ParseZip64Locator(tail.subspan(at - keldor::kZip64LocatorSize, keldor::kZip64LocatorSize));
    if (!locator)
        return place;
    const auto raw = file.Read(locator->endOffset, keldor::kZip64EndSize);
    const auto record = raw ? keldor::ParseZip64End(*raw) : std::nullopt;
    if (!record)
        return place;
    // The directory lies in front of the ZIP64 record, not directly in front of the old end
    // record, so its size has to be subtracted from here.
    place.recordAt = locator->endOffset;
    place.dirSize = record->dirSize;
    place.dirOffset = record->dirOffset;
    return place;
}

// The extent of the directory record at position, or nothing when none is there.
std::optional<keldor::EntryExtent> ReadListing(const File& file, std::uint64_t position)
{
    const auto fixed = file.Read(position, kCentralSize);
    if (!fixed)
        return std::nullopt;
    keldor::LeReader r(*fixed);
    if (r.U32() != kCentralSignature)
        return std::nullopt;
    r.Skip(16);
    keldor::EntryExtent extent;
    extent.compressedSize = r.U32();
    const std::uint32_t uncompressed = r.U32();
    const std::uint16_t nameLength = r.U16();
    const std::uint16_t extraLength = r.U16();
    r.Skip(2);
    const std::uint16_t disk = r.U16();
    r.Skip(6);
    extent.localHeaderOffset = r.U32();
    // The ZIP64 block holds just the values whose fixed field is saturated, one after another, so
    // the reader must know which to expect or it would take one value for another.
    const keldor::Zip64Wanted wanted{uncompressed == keldor::kSaturated32,
                                     extent.compressedSize == keldor::kSaturated32,
                                     extent.localHeaderOffset == keldor::kSaturated32,
                                     disk == keldor::kSaturated16};
    if (!wanted.uncompressed && !wanted.compressed && !wanted.offset && !wanted.disk)
        return extent;
    const auto extra = file.Read(position + kCentralSize + nameLength, extraLength);
    const auto block = extra ? keldor::FindExtraBlock(*extra, keldor::kZip64ExtraTag) : std::nullopt;
    if (!block)
        return extent;
    const keldor::Zip64Values v = keldor::ReadZip64Block(*block, wanted);
    extent.compressedSize = v.compressed.value_or(extent.compressedSize);
    extent.localHeaderOffset = v.offset.value_or(extent.localHeaderOffset);
    return extent;
}

} // namespace

std::string DirectoryFault(const std::string& path, std::span<const std::uint64_t> directoryPositions)
{
    if (directoryPositions.empty())
        return {};
    const File file(path);
    const std::uint64_t length = file.Length();
    // The added locator size keeps a ZIP64 locator within the tail even in front of an end record
    // with the longest comment. A shorter file is taken whole.
    const std::size_t want = static_cast<std::size_t>(
        length < kEndReach + keldor::kZip64LocatorSize ? length : kEndReach + keldor::kZip64LocatorSize);
    const std::uint64_t tailStart = length - want;
    const auto tail = file.Read(tailStart, want);
    if (!tail || want < kEndSize)
        return "its central directory cannot be read";
    const std::uint64_t dirOffset = directoryPositions.front();
    try {
        // Nearest the end first, as minizip searches; the record that describes the directory
        // minizip walked is the one it used.
        for (std::size_t at = want - kEndSize + 1; at-- > 0;) {
            if (want - at > kEndReach)
                break;
            const std::optional<DirectoryPlace> place = ReadEnd(file, *tail, tailStart, at);
            // Comment or file data can hold the same signature, so a candidate must also state the
            // offset minizip started from. The size tests guard the subtractions below, which are
            // unsigned and would wrap.
            if (!place || place->dirOffset != dirOffset || place->dirSize > place->recordAt ||
                place->dirOffset > place->recordAt - place->dirSize)
                continue;
            // The bytes in front of the archive: with the record at 1600, a directory of 100 bytes
            // and a stated offset of 500, 1600 - 100 - 500 = 1000, so position 500 is read at
            // 1500.
            const std::uint64_t before = place->recordAt - place->dirSize - place->dirOffset;
            std::vector<keldor::EntryExtent> extents;
            extents.reserve(directoryPositions.size());
            for (const std::uint64_t position : directoryPositions) {
                const auto extent = ReadListing(file, before + position);
                if (!extent)
                    break;
                extents.push_back(*extent);
            }
            // A position without a record leaves the counts unequal, and the search moves on to
            // the next candidate towards the start.
            if (extents.size() == directoryPositions.size())
                return keldor::EntryExtentFault(extents, dirOffset);
        }
    } catch (const keldor::RecordBoundsError&) {
        // A record cut short: no directory that can be checked.
    }
    return "its central directory cannot be read";
}

} // namespace spindrel
