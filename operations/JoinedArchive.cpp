#include "operations/JoinedArchive.h"

#include "engine/zip/EndRecordLocator.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipBigFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::size_t kEndSize = keldor::kEndRecordSize;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint32_t kBlock = 65535;

// Reads exactly n bytes at pos; false on a short read.
bool ReadAt(CZipBigFile& file, std::uint64_t pos, std::uint8_t* out, std::uint32_t n)
{
    file.Seek(static_cast<std::int64_t>(pos), CZipBigFile::begin);
    return file.Read(out, n) == n;
}

} // namespace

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

namespace {

using keldor::kSaturated16;
using keldor::kSaturated32;

// The records behind the directory: the end record and, when the archive has them, the ZIP64
// end record and its locator. The values are the ones a reader goes by: a classic field that
// is saturated takes its value from the ZIP64 end record.
struct TailRecords {
    std::uint64_t endPos = 0;
    std::array<std::uint8_t, kEndSize> end{};
    std::optional<std::uint64_t> zip64Pos;
    std::optional<keldor::Zip64EndRecord> zip64;
    std::uint32_t thisDisk = 0;
    std::uint32_t dirDisk = 0;
    std::uint64_t entries = 0;
    std::uint64_t dirSize = 0;
    std::uint64_t dirOffset = 0;
    // Where the directory must end: the ZIP64 end record when there is one, else the end record.
    std::uint64_t DirectoryLimit() const { return zip64Pos.value_or(endPos); }
};

// The ZIP64 end record a locator right before the end record points at. Its offset counts
// from the start of the volume that holds it: in a joined file the one the locator names
// (volumeStarts) or, failing that, the last (volumeStart), or from the start of the whole
// for a plain byte split; failing all, the record sits right before its locator. Only a
// record whose stated size has room for its fixed part and still ends before the locator is
// taken: what lies behind the fixed part is its extensible data, and a writer may leave
// bytes after that.
std::optional<std::uint64_t> FindZip64End(CZipBigFile& file, std::uint64_t endPos, std::uint64_t volumeStart,
                                          std::span<const std::uint64_t> volumeStarts,
                                          std::optional<keldor::Zip64EndRecord>& record)
{
    if (endPos < keldor::kZip64LocatorSize)
        return std::nullopt;
    const std::uint64_t locatorPos = endPos - keldor::kZip64LocatorSize;
    std::array<std::uint8_t, keldor::kZip64LocatorSize> rawLocator{};
    if (!ReadAt(file, locatorPos, rawLocator.data(), keldor::kZip64LocatorSize))
        return std::nullopt;
    const auto locator = keldor::ParseZip64Locator(rawLocator);
    if (!locator)
        return std::nullopt;
    std::vector<std::uint64_t> candidates;
    if (locator->diskWithEnd < volumeStarts.size())
        candidates.push_back(locator->endOffset + volumeStarts[locator->diskWithEnd]);
    candidates.push_back(locator->endOffset + volumeStart);
    candidates.push_back(locator->endOffset);
    if (locatorPos >= keldor::kZip64EndSize)
        candidates.push_back(locatorPos - keldor::kZip64EndSize);
    std::array<std::uint8_t, keldor::kZip64EndSize> raw{};
    for (const std::uint64_t at : candidates) {
        // The sums above may wrap on a hostile locator; the bound check catches that too.
        if (at > locatorPos || locatorPos - at < keldor::kZip64EndSize ||
            !ReadAt(file, at, raw.data(), keldor::kZip64EndSize))
            continue;
        const std::uint64_t stated = keldor::LoadU64(raw, 4); // counts what follows the size field
        if (stated < keldor::kZip64EndSize - 12 || stated > locatorPos - at - 12)
            continue;
        if (auto parsed = keldor::ParseZip64End(raw)) {
            record = parsed;
            return at;
        }
    }
    return std::nullopt;
}

// volumeStart: where the volume holding the records starts in this file (0 for one volume);
// volumeStarts: where each volume joined so far starts, when known.
std::optional<TailRecords> ReadTail(CZipBigFile& file, std::uint64_t endPos, std::uint64_t volumeStart,
                                    std::span<const std::uint64_t> volumeStarts = {})
{
    TailRecords t;
    t.endPos = endPos;
    if (!ReadAt(file, endPos, t.end.data(), kEndSize))
        return std::nullopt;
    const std::optional<keldor::EndRecordFields> f = keldor::ParseEndRecord(t.end);
    if (!f)
        return std::nullopt;
    t.zip64Pos = FindZip64End(file, endPos, volumeStart, volumeStarts, t.zip64);
    const keldor::Zip64EndRecord* z = t.zip64 ? &*t.zip64 : nullptr;
    t.thisDisk = z != nullptr && f->thisDisk == kSaturated16 ? z->thisDisk : f->thisDisk;
    t.dirDisk = z != nullptr && f->dirDisk == kSaturated16 ? z->diskWithDir : f->dirDisk;
    t.entries = z != nullptr && f->entriesTotal == kSaturated16 ? z->entriesTotal : f->entriesTotal;
    t.dirSize = z != nullptr && f->dirSize == kSaturated32 ? z->dirSize : f->dirSize;
    t.dirOffset = z != nullptr && f->dirOffset == kSaturated32 ? z->dirOffset : f->dirOffset;
    return t;
}

bool CentralHeaderAt(CZipBigFile& file, std::uint64_t pos, std::uint64_t limit)
{
    if (pos > limit || limit - pos < kCentralSize)
        return false;
    std::array<std::uint8_t, 4> sig{};
    return ReadAt(file, pos, sig.data(), 4) && keldor::LoadU32(sig, 0) == kCentralSig;
}

// One whole directory entry (fixed part, name, extra field, comment) read from the file;
// empty when there is no entry at pos or it would run past limit.
std::vector<std::uint8_t> ReadCentralEntry(CZipBigFile& file, std::uint64_t pos, std::uint64_t limit)
{
    std::vector<std::uint8_t> entry(kCentralSize);
    if (pos > limit || limit - pos < kCentralSize || !ReadAt(file, pos, entry.data(), kCentralSize) ||
        keldor::LoadU32(entry, 0) != kCentralSig)
        return {};
    const std::size_t total = kCentralSize + std::size_t{keldor::LoadU16(entry, 28)} + keldor::LoadU16(entry, 30) +
                              keldor::LoadU16(entry, 32);
    if (limit - pos < total)
        return {};
    entry.resize(total);
    if (!ReadAt(file, pos + kCentralSize, entry.data() + kCentralSize,
                static_cast<std::uint32_t>(total - kCentralSize)))
        return {};
    return entry;
}

std::span<const std::uint8_t> EntryName(std::span<const std::uint8_t> entry)
{
    return entry.subspan(kCentralSize, keldor::LoadU16(entry, 28));
}

std::span<const std::uint8_t> EntryExtra(std::span<const std::uint8_t> entry)
{
    return entry.subspan(kCentralSize + keldor::LoadU16(entry, 28), keldor::LoadU16(entry, 30));
}

// Which fields of a directory entry live in its ZIP64 extra block: those saturated.
keldor::Zip64Wanted SaturatedFields(std::span<const std::uint8_t> entry)
{
    return {.uncompressed = keldor::LoadU32(entry, 24) == kSaturated32,
            .compressed = keldor::LoadU32(entry, 20) == kSaturated32,
            .offset = keldor::LoadU32(entry, 42) == kSaturated32,
            .disk = keldor::LoadU16(entry, 34) == kSaturated16};
}

// The volume an entry's local header is on and its offset there, from the ZIP64 block for a
// saturated field; nothing when the block does not hold a field it must.
struct EntryStart {
    std::uint32_t disk = 0;
    std::uint64_t offset = 0;
};
std::optional<EntryStart> ReadEntryStart(std::span<const std::uint8_t> entry)
{
    const keldor::Zip64Wanted wanted = SaturatedFields(entry);
    EntryStart start{keldor::LoadU16(entry, 34), keldor::LoadU32(entry, 42)};
    if (!wanted.offset && !wanted.disk)
        return start;
    const auto block = keldor::FindExtraBlock(EntryExtra(entry), keldor::kZip64ExtraTag);
    if (!block)
        return std::nullopt;
    const keldor::Zip64Values values = keldor::ReadZip64Block(*block, wanted);
    if ((wanted.offset && !values.offset) || (wanted.disk && !values.disk))
        return std::nullopt;
    if (values.offset)
        start.offset = *values.offset;
    if (values.disk)
        start.disk = *values.disk;
    return start;
}

} // namespace

std::optional<std::vector<std::uint8_t>> RelocateDirectoryEntry(std::span<const std::uint8_t> entry,
                                                                std::uint64_t localAt)
{
    if (entry.size() < kCentralSize || keldor::LoadU32(entry, 0) != kCentralSig ||
        entry.size() - kCentralSize < std::size_t{keldor::LoadU16(entry, 28)} + keldor::LoadU16(entry, 30))
        return std::nullopt;
    std::vector<std::uint8_t> out(entry.begin(), entry.end());
    const keldor::Zip64Wanted saturated = SaturatedFields(entry);
    const bool offsetInBlock = saturated.offset || keldor::NeedsZip64(localAt);
    if (!offsetInBlock && !saturated.disk) {
        keldor::StoreU16(out, 34, 0);
        keldor::StoreU32(out, 42, static_cast<std::uint32_t>(localAt));
        return out;
    }

    const std::span<const std::uint8_t> extra = EntryExtra(entry);
    const auto oldBlock = keldor::FindExtraBlock(extra, keldor::kZip64ExtraTag);
    keldor::Zip64Values old;
    if (oldBlock)
        old = keldor::ReadZip64Block(*oldBlock, saturated);
    if ((saturated.uncompressed && !old.uncompressed) || (saturated.compressed && !old.compressed) ||
        (saturated.offset && !old.offset))
        return std::nullopt; // the sizes could not be kept: leave the entry as it is
    keldor::Zip64Values values;
    values.uncompressed = old.uncompressed;
    values.compressed = old.compressed;
    if (offsetInBlock)
        values.offset = localAt;
    if (saturated.disk)
        values.disk = 0;
    keldor::LeWriter block;
    keldor::AppendZip64Block(block, values);
    const std::span<const std::uint8_t> blockData = std::span(block.Data()).subspan(4);

    keldor::StoreU16(out, 34, saturated.disk ? kSaturated16 : std::uint16_t{0});
    keldor::StoreU32(out, 42, offsetInBlock ? kSaturated32 : static_cast<std::uint32_t>(localAt));
    if (oldBlock && oldBlock->size() == blockData.size()) {
        const auto at = static_cast<std::size_t>(oldBlock->data() - entry.data());
        std::copy(blockData.begin(), blockData.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        return out;
    }
    std::vector<std::uint8_t> newExtra = keldor::WithoutExtraBlock(extra, keldor::kZip64ExtraTag);
    newExtra.insert(newExtra.end(), block.Data().begin(), block.Data().end());
    if (newExtra.size() > 0xFFFF)
        return std::nullopt;
    const std::size_t extraAt = kCentralSize + keldor::LoadU16(entry, 28);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(extraAt),
              out.begin() + static_cast<std::ptrdiff_t>(extraAt + extra.size()));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(extraAt), newExtra.begin(), newExtra.end());
    keldor::StoreU16(out, 30, static_cast<std::uint16_t>(newExtra.size()));
    keldor::StoreU16(out, 6, std::max(keldor::LoadU16(out, 6), keldor::kZip64Version));
    return out;
}

namespace {

// Whether the local header at pos carries this name: a local header signature inside stored
// data (an archive stored in the archive) is no entry of this one.
bool LocalHeaderNamed(CZipBigFile& file, std::uint64_t pos, std::span<const std::uint8_t> name)
{
    std::array<std::uint8_t, kLocalSize> header{};
    if (!ReadAt(file, pos, header.data(), kLocalSize) || keldor::LoadU32(header, 0) != kLocalSig ||
        keldor::LoadU16(header, 26) != name.size())
        return false;
    std::vector<std::uint8_t> stored(name.size());
    return ReadAt(file, pos + kLocalSize, stored.data(), static_cast<std::uint32_t>(stored.size())) &&
           std::equal(stored.begin(), stored.end(), name.begin());
}

// A classic 16- or 32-bit field of the rewritten end record: saturated when it was (the value
// lives in the ZIP64 end record) or when the value does not fit.
template <typename Field>
Field ClassicField(Field was, std::uint64_t value)
{
    constexpr Field saturated = std::numeric_limits<Field>::max();
    return was == saturated || value >= saturated ? saturated : static_cast<Field>(value);
}

// Reads bytes.size() bytes at pos, in pieces a single read can take; false on a short read.
bool ReadAll(CZipBigFile& file, std::uint64_t pos, std::span<std::uint8_t> bytes)
{
    file.Seek(static_cast<std::int64_t>(pos), CZipBigFile::begin);
    while (!bytes.empty()) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
        if (file.Read(bytes.data(), n) != n)
            return false;
        bytes = bytes.subspan(n);
    }
    return true;
}

void WriteAll(CZipBigFile& file, std::uint64_t pos, std::span<const std::uint8_t> bytes)
{
    file.Seek(static_cast<std::int64_t>(pos), CZipBigFile::begin);
    while (!bytes.empty()) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
        file.Write(bytes.data(), n);
        bytes = bytes.subspan(n);
    }
}

// The disk numbers fit the volumes joined so far (volumes: 0 when not known): the end record
// is on the last of them, or, for a plain byte split of one archive, says disk 0; the
// directory does not start after it.
bool DisksFitVolumes(const TailRecords& t, std::size_t volumes)
{
    if (t.dirDisk > t.thisDisk)
        return false;
    return t.thisDisk == 0 || volumes == 0 || std::uint64_t{t.thisDisk} + 1 == volumes;
}

// Where the directory starts when it lies where the records say: at its offset counted from
// the start of its volume (or of the whole file: a byte split, or a first volume whose offsets
// leave its marker out), running right up to the ZIP64 end record or the end record, and
// beginning with a directory entry unless it is empty.
std::optional<std::uint64_t> DirectoryWhereSaid(CZipBigFile& file, const TailRecords& t,
                                                std::uint64_t lastVolumeStart,
                                                std::span<const std::uint64_t> volumeStarts)
{
    const std::uint64_t limit = t.DirectoryLimit();
    if (t.dirSize > limit)
        return std::nullopt;
    const std::uint64_t start = limit - t.dirSize;
    std::vector<std::uint64_t> bases;
    if (t.dirDisk < volumeStarts.size())
        bases.push_back(volumeStarts[t.dirDisk]);
    else if (volumeStarts.empty() && t.dirDisk == t.thisDisk)
        bases.push_back(lastVolumeStart);
    if (t.dirDisk == 0)
        bases.push_back(0);
    for (const std::uint64_t base : bases) {
        // Unsigned: a base left of 0 (a first volume's marker) wraps back.
        if (base + t.dirOffset != start)
            continue;
        if (t.dirSize == 0 ? t.entries == 0 : CentralHeaderAt(file, start, limit))
            return start;
    }
    return std::nullopt;
}

// The set's own end record and where its directory starts. Of the end record signatures in
// the final 65557 bytes the last is taken whose record fits the joined file: its comment
// reaches exactly to the file's end, its disk numbers fit the volumes joined, and its
// directory lies where it says. An archive stored in a volume, or a comment holding the
// signature, brings look-alikes that fail one of these; then more volumes are needed.
struct SetEnd {
    TailRecords tail;
    std::uint64_t dirStart = 0;
};
std::optional<SetEnd> FindSetEnd(CZipBigFile& file, std::uint64_t lastVolumeStart,
                                 std::span<const std::uint64_t> volumeStarts)
{
    for (const keldor::EndRecordMatch& match : keldor::FindEndRecords(file)) {
        if (!match.CommentReachesEnd())
            continue;
        const auto records = ReadTail(file, match.position, lastVolumeStart, volumeStarts);
        if (!records || !DisksFitVolumes(*records, volumeStarts.size()))
            continue;
        if (const auto dirStart = DirectoryWhereSaid(file, *records, lastVolumeStart, volumeStarts))
            return SetEnd{*records, *dirStart};
    }
    return std::nullopt;
}

} // namespace

JoinOutcome FinishJoinedArchive(CZipBigFile& file, std::uint64_t lastVolumeLength,
                                std::span<const std::uint64_t> volumeStarts)
{
    JoinOutcome out;
    const std::uint64_t length = file.GetLength();
    const std::uint64_t lastVolumeStart = length > lastVolumeLength ? length - lastVolumeLength : 0;
    const auto setEnd = FindSetEnd(file, lastVolumeStart, volumeStarts);
    if (!setEnd)
        return out;
    out.finished = true;
    const TailRecords& tail = setEnd->tail;
    const std::uint64_t dirStart = setEnd->dirStart;
    const std::uint64_t limit = tail.DirectoryLimit();

    // The directory is rebuilt in memory: an entry may grow by a ZIP64 block, moving the rest.
    keldor::LeWriter rebuilt;
    // Every local header signature before the directory, collected only when an entry's
    // header is not where its volume and offset say: that takes a read of the whole file.
    std::optional<std::vector<std::uint64_t>> locals;
    std::optional<std::uint64_t> lastHeader; // of the entry before
    std::uint64_t pos = dirStart;
    while (pos < limit) {
        const std::vector<std::uint8_t> entry = ReadCentralEntry(file, pos, limit);
        if (entry.empty())
            break;
        std::optional<std::uint64_t> header;
        const auto start = ReadEntryStart(entry);
        // Unsigned sums: a start left of 0 (the first volume's marker) wraps back.
        if (start && start->disk < volumeStarts.size()) {
            const std::uint64_t at = volumeStarts[start->disk] + start->offset;
            if (at < dirStart && LocalHeaderNamed(file, at, EntryName(entry)))
                header = at;
        }
        if (!header) {
            if (!locals) {
                locals = CollectLocalHeaders(file);
                locals->erase(std::lower_bound(locals->begin(), locals->end(), dirStart), locals->end());
            }
            // The next header in file order after the entry before's that has this name.
            auto next = lastHeader ? std::upper_bound(locals->begin(), locals->end(), *lastHeader) : locals->begin();
            while (next != locals->end() && !LocalHeaderNamed(file, *next, EntryName(entry)))
                ++next;
            if (next != locals->end())
                header = *next;
        }
        const auto relocated = header ? RelocateDirectoryEntry(entry, *header) : std::nullopt;
        if (!relocated) {
            out.incomplete = true;
            break;
        }
        rebuilt.Bytes(relocated->data(), relocated->size());
        ++out.entriesFixed;
        lastHeader = header;
        pos += entry.size();
    }
    // What could not be matched up stays as it was, for a repair to look at.
    if (pos < limit) {
        if (!out.incomplete)
            out.incomplete = static_cast<std::uint64_t>(out.entriesFixed) < tail.entries;
        std::vector<std::uint8_t> rest(static_cast<std::size_t>(limit - pos));
        if (!ReadAll(file, pos, rest))
            out.incomplete = true;
        rebuilt.Bytes(rest.data(), rest.size());
    }
    const std::uint64_t dirSize = rebuilt.Size();
    out.directoryOffset = dirStart;

    const std::uint64_t entries = tail.entries;
    if (tail.zip64 || entries >= kSaturated16 || keldor::NeedsZip64(dirSize) || keldor::NeedsZip64(dirStart)) {
        keldor::Zip64EndRecord z = tail.zip64.value_or(keldor::Zip64EndRecord{});
        z.thisDisk = 0;
        z.diskWithDir = 0;
        z.entriesOnDisk = entries;
        z.entriesTotal = entries;
        z.dirSize = dirSize;
        z.dirOffset = dirStart;
        // The record's extensible data, and any bytes its writer left before the locator, go
        // along; its size then counts them all, so that it runs up to its locator as readers
        // expect.
        std::vector<std::uint8_t> extensible;
        if (tail.zip64Pos) {
            const std::uint64_t locatorPos = tail.endPos - keldor::kZip64LocatorSize;
            extensible.resize(static_cast<std::size_t>(locatorPos - *tail.zip64Pos - keldor::kZip64EndSize));
            if (!ReadAll(file, *tail.zip64Pos + keldor::kZip64EndSize, extensible))
                throw std::runtime_error("the ZIP64 end record cannot be read whole");
        }
        const std::size_t recordAt = rebuilt.Size();
        keldor::AppendZip64End(rebuilt, z);
        keldor::StoreU64(rebuilt.Data(), recordAt + 4, keldor::kZip64EndSize - 12 + extensible.size());
        rebuilt.Bytes(extensible.data(), extensible.size());
        keldor::AppendZip64Locator(rebuilt, {.diskWithEnd = 0, .endOffset = dirStart + recordAt, .totalDisks = 1});
    }
    std::array<std::uint8_t, kEndSize> end = tail.end;
    keldor::StoreU16(end, 4, 0);
    keldor::StoreU16(end, 6, 0);
    keldor::StoreU16(end, 8, ClassicField(keldor::LoadU16(end, 10), entries));
    keldor::StoreU16(end, 10, ClassicField(keldor::LoadU16(end, 10), entries));
    keldor::StoreU32(end, 12, ClassicField(keldor::LoadU32(end, 12), dirSize));
    keldor::StoreU32(end, 16, ClassicField(keldor::LoadU32(end, 16), dirStart));
    rebuilt.Bytes(end.data(), end.size());
    // The comment goes along unchanged.
    std::vector<std::uint8_t> comment(static_cast<std::size_t>(length - tail.endPos - kEndSize));
    if (!ReadAll(file, tail.endPos + kEndSize, comment))
        throw std::runtime_error("the archive comment cannot be read");
    rebuilt.Bytes(comment.data(), comment.size());

    WriteAll(file, dirStart, rebuilt.Data());
    if (dirStart + rebuilt.Size() < length)
        file.SetLength(dirStart + rebuilt.Size());
    return out;
}

std::optional<EndRecordDisks> ReadEndRecordDisks(CZipBigFile& file)
{
    const auto endRecord = keldor::LocateEndRecord(file);
    if (!endRecord)
        return std::nullopt;
    const auto tail = ReadTail(file, endRecord->position, 0);
    if (!tail)
        return std::nullopt;
    return EndRecordDisks{tail->thisDisk, tail->dirDisk};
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
std::string CheckDirectoryDisks(const std::vector<std::string>& paths, CZipBigFile& last, const TailRecords& tail)
{
    const std::uint64_t limit = tail.DirectoryLimit();
    if (tail.dirOffset > limit || limit - tail.dirOffset < tail.dirSize)
        return {}; // not where it says: the merge itself reports what it finds
    std::vector<CZipBigFile> volumes(paths.size());
    std::uint64_t pos = tail.dirOffset;
    for (;;) {
        const std::vector<std::uint8_t> entry = ReadCentralEntry(last, pos, limit);
        if (entry.empty())
            break;
        pos += entry.size();
        const auto start = ReadEntryStart(entry);
        if (!start)
            continue; // a damaged entry says nothing about the order
        if (start->disk >= paths.size())
            return "an entry starts on volume " + std::to_string(std::uint64_t{start->disk} + 1) + ", but only " +
                   std::to_string(paths.size()) + " volume(s) were given";
        CZipBigFile& volume = start->disk + 1u == paths.size() ? last : volumes[start->disk];
        if (!volume.IsOpen() && !volume.Open(paths[start->disk], CZipBigFile::modeRead))
            return paths[start->disk] + ": the volume cannot be read";
        std::array<std::uint8_t, 4> sig{};
        if (!ReadAt(volume, start->offset, sig.data(), 4) || keldor::LoadU32(sig, 0) != kLocalSig)
            return paths[start->disk] + " is not volume " + std::to_string(std::uint64_t{start->disk} + 1) +
                   " of this archive: an entry's data is not where the directory says";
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
        const auto endRecord = keldor::LocateEndRecord(last);
        const auto tail = endRecord ? ReadTail(last, endRecord->position, 0) : std::nullopt;
        if (!tail)
            return paths.back() + " does not end the archive: it holds no end record (the .zip volume comes last)";
        // A set cut by plain bytes numbers no disks; only its joined whole can be checked.
        if (tail->thisDisk == 0 || tail->thisDisk == kSaturated16 || tail->thisDisk == kSaturated32)
            return {};
        const std::uint64_t expected = std::uint64_t{tail->thisDisk} + 1;
        for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
            const auto number = VolumeNumber(paths[i]);
            if (number && static_cast<std::size_t>(*number) != i + 1)
                return paths[i] + " is volume " + std::to_string(static_cast<std::size_t>(*number)) + ", but volume " +
                       std::to_string(i + 1) + " belongs in its place (give them in order, .z01 first)";
        }
        if (paths.size() != expected)
            return "the archive has " + std::to_string(expected) + " volumes, but " + std::to_string(paths.size()) +
                   " were given (every volume is needed, in order, the .zip last)";
        if (tail->dirDisk == tail->thisDisk)
            return CheckDirectoryDisks(paths, last, *tail);
        return {};
    } catch (const std::exception& e) {
        return std::string("the volumes cannot be read: ") + e.what();
    }
}
