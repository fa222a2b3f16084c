#include "engine/zip/EndRecordLocator.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipBigFile.h"

#include <algorithm>

namespace keldor {

std::optional<EndRecordFields> ParseEndRecord(std::span<const std::uint8_t> record)
{
    LeReader r(record);
    if (LoadU32(record, 0) != kEndRecordSignature)
        return std::nullopt;
    r.Skip(4);
    EndRecordFields f;
    f.thisDisk = r.U16();
    f.dirDisk = r.U16();
    f.entriesOnDisk = r.U16();
    f.entriesTotal = r.U16();
    f.dirSize = r.U32();
    f.dirOffset = r.U32();
    f.commentLength = r.U16();
    return f;
}

std::vector<EndRecordMatch> FindEndRecords(std::span<const std::uint8_t> tail, std::uint64_t tailStart)
{
    std::vector<EndRecordMatch> matches;
    if (tail.size() < kEndRecordSize)
        return matches;
    const std::size_t first = tail.size() > kEndRecordReach ? tail.size() - kEndRecordReach : 0;
    for (std::size_t i = tail.size() - kEndRecordSize + 1; i-- > first;) {
        if (tail[i] != 0x50 || LoadU32(tail, i) != kEndRecordSignature)
            continue;
        EndRecordMatch m;
        m.position = tailStart + i;
        m.fields = *ParseEndRecord(tail.subspan(i, kEndRecordSize));
        m.after = tail.size() - i - kEndRecordSize;
        if (i >= kZip64LocatorSize)
            m.zip64Locator = ParseZip64Locator(tail.subspan(i - kZip64LocatorSize, kZip64LocatorSize));
        matches.push_back(m);
    }
    return matches;
}

std::optional<EndRecordMatch> PickEndRecord(std::span<const EndRecordMatch> matches)
{
    const auto exact = std::find_if(matches.begin(), matches.end(),
                                    [](const EndRecordMatch& m) { return m.CommentReachesEnd(); });
    if (exact != matches.end())
        return *exact;
    if (matches.empty())
        return std::nullopt;
    return matches.front();
}

std::optional<EndRecordMatch> LocateEndRecord(std::span<const std::uint8_t> tail, std::uint64_t tailStart)
{
    return PickEndRecord(FindEndRecords(tail, tailStart));
}

namespace {

// How many of the size bytes in front of stop read cleanly, in blocks back from stop, into
// the end of the tail the caller holds (file is left wherever the last read was).
std::uint32_t ReadableTail(CZipBigFile& file, std::uint64_t stop, std::uint32_t size, std::uint8_t* tail)
{
    constexpr std::uint32_t kBlock = 4096;
    std::uint32_t good = 0;
    while (good < size) {
        const std::uint32_t n = std::min(kBlock, size - good);
        file.Seek(static_cast<std::int64_t>(stop - good - n), CZipBigFile::begin);
        try {
            if (file.Read(tail + size - good - n, n) != n)
                break;
        } catch (const FileError&) {
            break;
        }
        good += n;
    }
    return good;
}

} // namespace

std::vector<EndRecordMatch> FindEndRecords(CZipBigFile& file, std::optional<std::uint64_t> end)
{
    const std::uint64_t stop = end.value_or(file.GetLength());
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(stop, kEndSearchBytes));
    std::vector<std::uint8_t> tail(size);
    file.Seek(static_cast<std::int64_t>(stop - size), CZipBigFile::begin);
    try {
        if (file.Read(tail.data(), size) != size)
            return {};
    } catch (const FileError& e) {
        if (!IsReadFailureOf(e, file))
            throw;
        // A bad sector somewhere in the stretch searched (often the data of a small archive):
        // the part after it that reads cleanly is searched alone, and serves only when it holds
        // a record whose comment reaches the end. Otherwise the read error stands.
        const std::uint32_t good = ReadableTail(file, stop, size, tail.data());
        std::vector<EndRecordMatch> matches = FindEndRecords(std::span(tail).last(good), stop - good);
        if (std::none_of(matches.begin(), matches.end(), [](const EndRecordMatch& m) { return m.CommentReachesEnd(); }))
            throw;
        return matches;
    }
    return FindEndRecords(tail, stop - size);
}

std::optional<EndRecordMatch> LocateEndRecord(CZipBigFile& file)
{
    return PickEndRecord(FindEndRecords(file));
}

} // namespace keldor
