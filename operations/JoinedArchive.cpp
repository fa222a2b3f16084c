#include "operations/JoinedArchive.h"

#include "engine/LittleEndian.h"
#include "engine/ZipBigFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::uint64_t kEndSearch = kEndSize + 0xFFFF;
constexpr std::uint32_t kBlock = 65535;

// Reads exactly n bytes at pos; false on a short read.
bool ReadAt(CZipBigFile& file, std::uint64_t pos, std::uint8_t* out, std::uint32_t n)
{
    file.Seek(static_cast<std::int64_t>(pos), CZipBigFile::begin);
    return file.Read(out, n) == n;
}

void WriteAt(CZipBigFile& file, std::uint64_t pos, const std::uint8_t* data, std::uint32_t n)
{
    file.Seek(static_cast<std::int64_t>(pos), CZipBigFile::begin);
    file.Write(data, n);
}

bool CentralHeaderAt(CZipBigFile& file, std::uint64_t pos, std::uint64_t end)
{
    if (pos + kCentralSize > end)
        return false;
    std::array<std::uint8_t, 4> sig{};
    return ReadAt(file, pos, sig.data(), 4) && keldor::LoadU32(sig, 0) == kCentralSig;
}

} // namespace

std::optional<std::uint64_t> FindEndRecord(CZipBigFile& file)
{
    const std::uint64_t length = file.GetLength();
    const std::uint64_t span = std::min(length, kEndSearch);
    if (span < kEndSize)
        return std::nullopt;
    const std::uint64_t start = length - span;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(span));
    file.Seek(static_cast<std::int64_t>(start), CZipBigFile::begin);
    const std::uint32_t got = file.Read(tail.data(), static_cast<std::uint32_t>(span));
    tail.resize(got);
    if (tail.size() < kEndSize)
        return std::nullopt;
    // Only a signature with room for the whole record can be the record.
    for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
        if (keldor::LoadU32(tail, i) == kEndSig)
            return start + i;
    }
    return std::nullopt;
}

std::vector<std::uint64_t> CollectLocalHeaders(CZipBigFile& file)
{
    std::vector<std::uint64_t> found;
    // Each block is read behind the last 3 bytes of the one before, so a signature that
    // crosses a block boundary is seen whole.
    std::vector<std::uint8_t> buf(kBlock + 3);
    std::size_t carried = 0;
    std::uint64_t bufStart = 0; // file position of buf[0]
    file.SeekToBegin();
    for (;;) {
        const std::uint32_t got = file.Read(buf.data() + carried, kBlock);
        const std::size_t have = carried + got;
        if (have >= 4) {
            const std::uint8_t* p = buf.data();
            const std::uint8_t* last = p + have - 4;
            while (p <= last) {
                const void* hit = std::memchr(p, 'P', static_cast<std::size_t>(last - p) + 1);
                if (hit == nullptr)
                    break;
                p = static_cast<const std::uint8_t*>(hit);
                const auto at = static_cast<std::size_t>(p - buf.data());
                if (keldor::LoadU32(buf, at) == kLocalSig) {
                    found.push_back(bufStart + at);
                    p += 4;
                } else {
                    ++p;
                }
            }
        }
        if (got == 0)
            break;
        const std::size_t keep = std::min<std::size_t>(3, have);
        std::memmove(buf.data(), buf.data() + have - keep, keep);
        bufStart += have - keep;
        carried = keep;
    }
    return found;
}

JoinOutcome FinishJoinedArchive(CZipBigFile& file, std::uint64_t lastVolumeLength)
{
    JoinOutcome out;
    const auto endPos = FindEndRecord(file);
    if (!endPos)
        return out;
    out.finished = true;

    std::array<std::uint8_t, kEndSize> end{};
    if (!ReadAt(file, *endPos, end.data(), kEndSize)) {
        out.incomplete = true;
        return out;
    }
    const std::uint16_t totalEntries = keldor::LoadU16(end, 10);
    const std::uint32_t dirSize = keldor::LoadU32(end, 12);
    const std::uint32_t stored = keldor::LoadU32(end, 16);
    const std::uint64_t length = file.GetLength();
    const std::uint64_t earlier = length > lastVolumeLength ? length - lastVolumeLength : 0;

    // Volumes written as disks count the offset from the last volume's start; plain byte
    // splits of one archive already count it from the start of the whole. Take the offset
    // at which a directory entry really begins; a directory that starts in an earlier disk
    // is found from its size, as it ends right before the end record.
    const std::uint64_t corrected = stored + earlier;
    std::optional<std::uint64_t> dirStart;
    for (std::uint64_t candidate : {corrected, std::uint64_t{stored},
                                    *endPos >= dirSize ? *endPos - dirSize : *endPos}) {
        if (candidate <= std::numeric_limits<std::uint32_t>::max() &&
            CentralHeaderAt(file, candidate, *endPos)) {
            dirStart = candidate;
            break;
        }
    }
    const std::uint64_t written = dirStart.value_or(corrected);
    out.directoryOffset = static_cast<std::uint32_t>(written);

    keldor::StoreU16(end, 4, 0);
    keldor::StoreU16(end, 6, 0);
    keldor::StoreU32(end, 16, out.directoryOffset);
    WriteAt(file, *endPos, end.data(), kEndSize);

    if (!dirStart) {
        // No directory entry where the record says: an empty archive is done, anything else
        // cannot be matched up.
        out.incomplete = totalEntries != 0;
        return out;
    }

    const std::vector<std::uint64_t> locals = CollectLocalHeaders(file);
    std::uint64_t pos = *dirStart;
    std::size_t i = 0;
    std::array<std::uint8_t, kCentralSize> header{};
    while (pos < *endPos) {
        if (pos + kCentralSize > *endPos || !ReadAt(file, pos, header.data(), kCentralSize))
            break;
        if (keldor::LoadU32(header, 0) != kCentralSig)
            break;
        const std::uint64_t total = kCentralSize + std::uint64_t{keldor::LoadU16(header, 28)} +
                                    keldor::LoadU16(header, 30) + keldor::LoadU16(header, 32);
        // Every write stays inside this entry and the entry inside the directory.
        if (pos + total > *endPos || i >= locals.size() ||
            locals[i] > std::numeric_limits<std::uint32_t>::max()) {
            out.incomplete = true;
            break;
        }
        keldor::StoreU16(header, 34, 0);
        keldor::StoreU32(header, 42, static_cast<std::uint32_t>(locals[i]));
        WriteAt(file, pos, header.data(), kCentralSize);
        ++out.entriesFixed;
        ++i;
        pos += total;
    }
    return out;
}

std::optional<EndRecordDisks> ReadEndRecordDisks(CZipBigFile& file)
{
    const auto endPos = FindEndRecord(file);
    if (!endPos)
        return std::nullopt;
    std::array<std::uint8_t, kEndSize> end{};
    if (!ReadAt(file, *endPos, end.data(), kEndSize))
        return std::nullopt;
    return EndRecordDisks{keldor::LoadU16(end, 4), keldor::LoadU16(end, 6)};
}

namespace {

// The number in a ".zNN" file name ending; nothing for any other name.
std::optional<int> VolumeNumber(const std::string& path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || dot + 3 > path.size() || (path[dot + 1] != 'z' && path[dot + 1] != 'Z'))
        return std::nullopt;
    int n = 0;
    for (std::size_t i = dot + 2; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9' || n > 100000)
            return std::nullopt;
        n = n * 10 + (path[i] - '0');
    }
    return n;
}

// Every directory entry of the last volume must find its local header in the volume its
// disk number names; a volume out of place or missing moves those headers.
std::string CheckDirectoryDisks(const std::vector<std::string>& paths, CZipBigFile& last,
                                std::uint64_t endPos)
{
    std::array<std::uint8_t, kEndSize> end{};
    if (!ReadAt(last, endPos, end.data(), kEndSize))
        return {};
    const std::uint32_t dirSize = keldor::LoadU32(end, 12);
    const std::uint32_t dirOffset = keldor::LoadU32(end, 16);
    if (dirOffset == 0xFFFFFFFF || std::uint64_t{dirOffset} + dirSize > endPos)
        return {}; // ZIP64 or not where it says: the merge itself reports what it finds
    std::vector<CZipBigFile> volumes(paths.size());
    std::array<std::uint8_t, kCentralSize> header{};
    std::uint64_t pos = dirOffset;
    while (pos + kCentralSize <= endPos && ReadAt(last, pos, header.data(), kCentralSize) &&
           keldor::LoadU32(header, 0) == kCentralSig) {
        const std::uint16_t disk = keldor::LoadU16(header, 34);
        const std::uint32_t offset = keldor::LoadU32(header, 42);
        if (disk >= paths.size())
            return "an entry starts on volume " + std::to_string(disk + 1u) + ", but only " +
                   std::to_string(paths.size()) + " volume(s) were given";
        if (offset != 0xFFFFFFFF) {
            CZipBigFile& volume = disk + 1u == paths.size() ? last : volumes[disk];
            if (!volume.IsOpen() && !volume.Open(paths[disk], CZipBigFile::modeRead))
                return paths[disk] + ": the volume cannot be read";
            std::array<std::uint8_t, 4> sig{};
            if (!ReadAt(volume, offset, sig.data(), 4) || keldor::LoadU32(sig, 0) != kLocalSig)
                return paths[disk] + " is not volume " + std::to_string(disk + 1u) +
                       " of this archive: an entry's data is not where the directory says";
        }
        pos += kCentralSize + std::uint64_t{keldor::LoadU16(header, 28)} + keldor::LoadU16(header, 30) +
               keldor::LoadU16(header, 32);
    }
    return {};
}

} // namespace

std::string CheckVolumeSet(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return "no volumes were given";
    try {
        CZipBigFile last;
        if (!last.Open(paths.back(), CZipBigFile::modeRead))
            return paths.back() + ": the volume cannot be read";
        const auto endPos = FindEndRecord(last);
        std::array<std::uint8_t, kEndSize> end{};
        if (!endPos || !ReadAt(last, *endPos, end.data(), kEndSize))
            return paths.back() + " does not end the archive: it holds no end record (the .zip volume comes last)";
        const std::uint16_t thisDisk = keldor::LoadU16(end, 4);
        // A set cut by plain bytes numbers no disks; only its joined whole can be checked.
        if (thisDisk == 0 || thisDisk == 0xFFFF)
            return {};
        const std::size_t expected = std::size_t{thisDisk} + 1;
        for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
            const auto number = VolumeNumber(paths[i]);
            if (number && static_cast<std::size_t>(*number) != i + 1)
                return paths[i] + " is volume " + std::to_string(static_cast<std::size_t>(*number)) + ", but volume " +
                       std::to_string(i + 1) + " belongs in its place (give them in order, .z01 first)";
        }
        if (paths.size() != expected)
            return "the archive has " + std::to_string(expected) + " volumes, but " + std::to_string(paths.size()) +
                   " were given (every volume is needed, in order, the .zip last)";
        if (keldor::LoadU16(end, 6) == thisDisk)
            return CheckDirectoryDisks(paths, last, *endPos);
        return {};
    } catch (const std::exception& e) {
        return std::string("the volumes cannot be read: ") + e.what();
    }
}
