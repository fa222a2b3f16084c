#include "engine/zip/TextModeTransfer.h"

#include "engine/zip/EndRecordLocator.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/LostCarriageReturns.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipBigFile.h"
#include "platform/SystemPaths.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace keldor {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint32_t kBlock = 1u << 20;

bool ReadAt(CZipBigFile& file, std::uint64_t pos, std::uint8_t* out, std::uint32_t n)
{
    file.Seek(static_cast<std::int64_t>(pos), CZipBigFile::begin);
    return file.Read(out, n) == n;
}

// Where the directory of the end record at match must sit: [start, limit), with the count
// of entries it states. Nothing when its values cannot describe a directory in this file.
// The offsets may all count from a point further on (a self-extractor's program in front
// that they leave out): shift says how far.
struct DirectorySpan {
    std::uint64_t start = 0;
    std::uint64_t limit = 0;
    std::uint64_t entries = 0;
    std::uint64_t shift = 0;
    bool zip64 = false;
};

std::optional<DirectorySpan> StatedDirectory(CZipBigFile& file, const EndRecordMatch& match)
{
    const EndRecordFields& f = match.fields;
    if (f.thisDisk != 0 || f.dirDisk != 0)
        return std::nullopt;
    DirectorySpan span{f.dirOffset, match.position, f.entriesTotal, 0, false};
    std::uint64_t size = f.dirSize;
    if (match.zip64Locator) {
        // The ZIP64 end record must sit right where its locator says, in front of the locator.
        const std::uint64_t at = match.zip64Locator->endOffset;
        const std::uint64_t locatorPos = match.position - kZip64LocatorSize;
        if (match.zip64Locator->diskWithEnd != 0 || at > locatorPos || locatorPos - at < kZip64EndSize)
            return std::nullopt;
        std::array<std::uint8_t, kZip64EndSize> raw{};
        if (!ReadAt(file, at, raw.data(), kZip64EndSize))
            return std::nullopt;
        const auto record = ParseZip64End(raw);
        // What follows the fixed part is its extensible data, within the room up to the locator.
        const std::uint64_t stated = LoadU64(raw, 4);
        if (!record || record->thisDisk != 0 || record->diskWithDir != 0 || stated < kZip64EndSize - 12 ||
            stated > locatorPos - at - 12)
            return std::nullopt;
        span.limit = at;
        span.zip64 = true;
        if (f.dirOffset == kSaturated32)
            span.start = record->dirOffset;
        if (f.dirSize == kSaturated32)
            size = record->dirSize;
        if (f.entriesTotal == kSaturated16)
            span.entries = record->entriesTotal;
    }
    // The directory ends right where the records behind it begin.
    if (size > span.limit || span.limit - size < span.start)
        return std::nullopt;
    span.shift = span.limit - size - span.start;
    span.start = span.limit - size;
    return span;
}

// The local header offset of a directory entry, from its ZIP64 block when the classic field
// is saturated; nothing when the block lacks it.
std::optional<std::uint64_t> LocalOffset(std::span<const std::uint8_t> fixed, std::span<const std::uint8_t> extra)
{
    const std::uint32_t classic = LoadU32(fixed, 42);
    if (classic != kSaturated32)
        return classic;
    const auto block = FindExtraBlock(extra, kZip64ExtraTag);
    if (!block)
        return std::nullopt;
    const Zip64Values values = ReadZip64Block(*block, {.uncompressed = LoadU32(fixed, 24) == kSaturated32,
                                                       .compressed = LoadU32(fixed, 20) == kSaturated32,
                                                       .offset = true});
    return values.offset;
}

bool LocalHeaderNamed(CZipBigFile& file, std::uint64_t at, std::span<const std::uint8_t> name, std::uint64_t limit)
{
    std::array<std::uint8_t, kLocalSize> header{};
    if (at > limit || limit - at < kLocalSize + name.size() || !ReadAt(file, at, header.data(), kLocalSize) ||
        LoadU32(header, 0) != kLocalSig || LoadU16(header, 26) != name.size())
        return false;
    std::vector<std::uint8_t> stored(name.size());
    return stored.empty() || (ReadAt(file, at + kLocalSize, stored.data(), static_cast<std::uint32_t>(stored.size())) &&
                              std::equal(stored.begin(), stored.end(), name.begin()));
}

// everyLocalHeader false: the first and the last entry's local headers are looked at.
bool DirectoryLinesUp(CZipBigFile& file, const DirectorySpan& span, bool everyLocalHeader)
{
    std::uint64_t pos = span.start;
    std::uint64_t count = 0;
    std::array<std::uint8_t, kCentralSize> fixed{};
    std::vector<std::uint8_t> variable;
    while (pos < span.limit) {
        if (span.limit - pos < kCentralSize || !ReadAt(file, pos, fixed.data(), kCentralSize) ||
            LoadU32(fixed, 0) != kCentralSig)
            return false;
        const std::size_t nameLength = LoadU16(fixed, 28);
        const std::size_t extraLength = LoadU16(fixed, 30);
        const std::size_t total = kCentralSize + nameLength + extraLength + LoadU16(fixed, 32);
        if (span.limit - pos < total)
            return false;
        if (count == 0 || everyLocalHeader || pos + total == span.limit) {
            variable.resize(nameLength + extraLength);
            if (!variable.empty() &&
                !ReadAt(file, pos + kCentralSize, variable.data(), static_cast<std::uint32_t>(variable.size())))
                return false;
            const std::span<const std::uint8_t> name = std::span(variable).first(nameLength);
            const auto offset = LocalOffset(fixed, std::span(variable).subspan(nameLength));
            // A local header lies in front of the directory.
            if (!offset || *offset > span.start || !LocalHeaderNamed(file, *offset + span.shift, name, span.start))
                return false;
        }
        pos += total;
        ++count;
    }
    // Writers that pass 65,535 entries without ZIP64 let the classic count wrap.
    return span.zip64 ? count == span.entries : (count & 0xFFFF) == span.entries;
}

// The last stretch of the file, where the end record and most of the directory lie; nothing
// when it cannot be read.
std::optional<std::vector<std::uint8_t>> Tail(CZipBigFile& file)
{
    const std::uint64_t length = file.GetLength();
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, kEndSearchBytes));
    std::vector<std::uint8_t> tail(size);
    if (!ReadAt(file, length - size, tail.data(), size))
        return std::nullopt;
    return tail;
}

// True when that stretch holds an LF without a CR in front: no text-mode transfer widened
// this file.
bool BareLfInTail(CZipBigFile& file)
{
    const std::optional<std::vector<std::uint8_t>> read = Tail(file);
    if (!read)
        return false;
    const std::vector<std::uint8_t>& tail = *read;
    // The first byte's CR would be outside the stretch: it is not judged.
    for (std::size_t i = 1; i < tail.size(); ++i)
        if (tail[i] == '\n' && tail[i - 1] != '\r')
            return true;
    return false;
}

// True when the last stretch of the file holds no LF at all. Neither kind of transfer left
// such a tail: a widened one holds CR LF pairs wherever an LF was, and compressed data or a
// directory that lost CRs still hold their bare LFs about every 256 bytes. A file with a long
// hole or padding at its end is never copied or searched through for a transfer's sake.
bool NoLfInTail(CZipBigFile& file)
{
    const std::optional<std::vector<std::uint8_t>> tail = Tail(file);
    return !tail || std::find(tail->begin(), tail->end(), std::uint8_t{'\n'}) == tail->end();
}

// Whether the folder has room for a copy as long as the file, with some to spare: a copy
// that filled the disk would fail other programs' writes as well as ours.
bool RoomForCopy(int fd, std::uint64_t length)
{
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0)
        return false;
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    constexpr std::uint64_t kSpare = std::uint64_t{256} << 20;
    return free > kSpare && free - kSpare > length;
}

// How many local headers follow one another from the first one in the file's first block:
// each header's stated sizes lead right to the next header, or to the directory or end
// record (which counts as one more). The chain stops at a header whose sizes follow its
// data (a data descriptor) or lead anywhere else.
std::uint64_t ChainedLocalHeaders(CZipBigFile& file)
{
    const std::uint64_t length = file.GetLength();
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(length, kBlock)));
    if (!ReadAt(file, 0, head.data(), static_cast<std::uint32_t>(head.size())))
        return 0;
    std::uint64_t at = 0;
    while (at + 4 <= head.size() && LoadU32(head, static_cast<std::size_t>(at)) != kLocalSig)
        ++at;
    std::uint64_t chained = 0;
    std::array<std::uint8_t, kLocalSize> h{};
    while (length - std::min(at, length) >= kLocalSize && ReadAt(file, at, h.data(), kLocalSize)) {
        const std::uint32_t sig = LoadU32(h, 0);
        if (sig == kCentralSig || sig == kEndRecordSignature)
            return chained + 1;
        if (sig != kLocalSig || (LoadU16(h, 6) & 0x8) != 0)
            return chained;
        ++chained;
        at += kLocalSize + std::uint64_t{LoadU16(h, 26)} + LoadU16(h, 28) + LoadU32(h, 18);
    }
    return chained;
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("text-mode copy", errno, "cannot write");
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

} // namespace

bool RecordsLineUp(CZipBigFile& file, bool everyLocalHeader)
{
    for (const EndRecordMatch& match : FindEndRecords(file)) {
        if (!match.CommentReachesEnd())
            continue;
        try {
            if (const auto span = StatedDirectory(file, match); span && DirectoryLinesUp(file, *span, everyLocalHeader))
                return true;
        } catch (const RecordBoundsError&) {
            // A record too short for its own fields is no match.
        }
    }
    return false;
}

std::optional<std::uint64_t> NarrowLineEnds(CZipBigFile& from, int to)
{
    std::vector<std::uint8_t> in(kBlock);
    std::vector<std::uint8_t> out;
    out.reserve(kBlock + 1);
    std::uint64_t written = 0;
    std::uint64_t pairs = 0;
    bool heldCr = false; // the previous block ended in a CR that is not written yet
    from.SeekToBegin();
    for (;;) {
        const std::uint32_t got = from.Read(in.data(), kBlock);
        if (got == 0)
            break;
        out.clear();
        std::size_t start = 0;
        if (heldCr) {
            heldCr = false;
            if (in[0] == '\n') {
                ++pairs;
                out.push_back('\n');
                start = 1;
            } else {
                out.push_back('\r');
            }
        }
        while (start < got) {
            const void* hit = std::memchr(in.data() + start, '\n', got - start);
            if (hit == nullptr) {
                std::size_t end = got;
                if (in[got - 1] == '\r') {
                    heldCr = true;
                    --end;
                }
                out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(start),
                           in.begin() + static_cast<std::ptrdiff_t>(end));
                break;
            }
            const auto lf = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - in.data());
            // lf == start: the byte in front is an LF just written (or, at a block's start, a
            // byte that was no CR).
            if (lf == start || in[lf - 1] != '\r')
                return std::nullopt;
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(start),
                       in.begin() + static_cast<std::ptrdiff_t>(lf - 1));
            out.push_back('\n');
            ++pairs;
            start = lf + 1;
        }
        WriteAll(to, out.data(), out.size());
        written += out.size();
    }
    if (heldCr) {
        const std::uint8_t cr = '\r';
        WriteAll(to, &cr, 1);
        ++written;
    }
    if (pairs == 0)
        return std::nullopt;
    return written;
}

namespace {

UniqueFd PrivateCopy(const std::string& folder)
{
    UniqueFd copy = CreateUnlinkedFile(folder);
    if (!copy.Valid())
        copy = CreateUnlinkedFile(SystemTempPath());
    return copy;
}

// The positions of the local header signatures in the file, and of the directory and end
// record signatures (where an entry's data must end at the latest); nothing when the file
// holds more CR LF pairs than a transfer that took their CRs leaves (one that was CR CR LF
// before; compressed bytes hold a pair about every 64 KiB, such a file about every 16 MiB).
struct Signatures {
    std::vector<std::uint64_t> local;
    std::vector<std::uint64_t> stops;
};
std::optional<Signatures> ScanForLostCrs(CZipBigFile& file)
{
    const std::uint64_t pairsAllowed = 2 + (file.GetLength() >> 20);
    std::uint64_t pairs = 0;
    Signatures found;
    std::vector<std::uint8_t> buf(kBlock + 3);
    std::size_t carried = 0;
    std::uint64_t bufStart = 0;
    file.SeekToBegin();
    for (;;) {
        const std::uint32_t got = file.Read(buf.data() + carried, kBlock);
        const std::size_t have = carried + got;
        for (std::size_t i = carried == 0 ? 0 : carried - 1; i + 1 < have; ++i)
            if (buf[i] == '\r' && buf[i + 1] == '\n' && ++pairs > pairsAllowed)
                return std::nullopt;
        for (std::size_t i = 0; i + 4 <= have; ++i) {
            if (buf[i] != 'P' || buf[i + 1] != 'K')
                continue;
            const std::uint32_t sig = LoadU32(buf, i);
            if (sig == kLocalSig)
                found.local.push_back(bufStart + i);
            else if (sig == kCentralSig || sig == kEndRecordSignature)
                found.stops.push_back(bufStart + i);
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

// What a local header says of the data that follow it, from dataStart up to dataEnd: the
// sizes and CRC it or its data descriptor states, and how many bytes are missing.
struct EntryFit {
    std::uint64_t dataStart = 0;
    std::uint64_t dataEnd = 0;
    LostCrTarget target;
};

constexpr std::uint64_t kMostLostPerEntry = 64;
constexpr std::uint64_t kLargestSearched = std::uint64_t{16} << 20;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
// Bytes of decoding: an entry's search may decode it about a thousand times (a loss that
// decoding never notices leaves every LF behind it to try), within a bound per entry and
// one for the whole archive (seconds, not minutes).
constexpr std::uint64_t kEntryBudgetFactor = 1024;
constexpr std::uint64_t kEntryBudgetBase = std::uint64_t{64} << 20;
constexpr std::uint64_t kEntryBudgetMost = std::uint64_t{1} << 30;
constexpr std::uint64_t kSearchBudget = std::uint64_t{4} << 30;

// The sizes and CRC of an entry written with a data descriptor, from the descriptor right in
// front of end (with its signature, else without); nothing when there is none that fits.
struct Stated {
    std::uint32_t crc = 0;
    std::uint32_t packed = 0;
    std::uint32_t size = 0;
    std::uint64_t dataEnd = 0;
};
std::optional<Stated> DescriptorBefore(CZipBigFile& file, std::uint64_t dataStart, std::uint64_t end)
{
    std::array<std::uint8_t, 16> d{};
    if (end - dataStart < d.size() || !ReadAt(file, end - d.size(), d.data(), static_cast<std::uint32_t>(d.size())))
        return std::nullopt;
    if (LoadU32(d, 0) == kDescriptorSig)
        return Stated{LoadU32(d, 4), LoadU32(d, 8), LoadU32(d, 12), end - 16};
    return Stated{LoadU32(d, 4), LoadU32(d, 8), LoadU32(d, 12), end - 12};
}

// fixed: the 30 bytes of a local header, as they were; its data start at dataStart and end,
// at the latest, at end. Nothing when its data cannot be checked (encrypted, another method),
// or more are there than it states, or more are missing than a search takes on.
std::optional<EntryFit> FitOf(CZipBigFile& file, std::span<const std::uint8_t> fixed, std::uint64_t dataStart,
                              std::uint64_t end)
{
    const std::uint16_t flags = LoadU16(fixed, 6);
    const std::uint16_t method = LoadU16(fixed, 8);
    if ((flags & 0x1) != 0 || (method != 0 && method != 8) || dataStart > end)
        return std::nullopt;
    Stated stated{LoadU32(fixed, 14), LoadU32(fixed, 18), LoadU32(fixed, 22), end};
    if ((flags & 0x8) != 0) {
        const auto descriptor = DescriptorBefore(file, dataStart, end);
        if (!descriptor)
            return std::nullopt;
        stated = *descriptor;
    }
    const std::uint64_t have = stated.dataEnd - dataStart;
    if (stated.packed == kSaturated32 || stated.size == kSaturated32 || have > stated.packed ||
        stated.packed > kLargestSearched || (method != 0 && stated.packed - have > kMostLostPerEntry))
        return std::nullopt;
    return EntryFit{dataStart, stated.dataEnd, {method, stated.crc, stated.size, stated.packed - have}};
}

// The entry's data with what they lost put back, checked against what its header states;
// nothing when they do not check out. budget: as PutBackLostCrs takes it.
std::optional<std::vector<std::uint8_t>> CheckedData(CZipBigFile& file, const EntryFit& fit, std::uint64_t budget)
{
    std::vector<std::uint8_t> data(static_cast<std::size_t>(fit.dataEnd - fit.dataStart));
    if (!data.empty() && !ReadAt(file, fit.dataStart, data.data(), static_cast<std::uint32_t>(data.size())))
        return std::nullopt;
    if (fit.target.missing == 0)
        return DecodesAsStated(data, fit.target) ? std::optional(std::move(data)) : std::nullopt;
    return PutBackLostCrs(data, fit.target, budget);
}

// How far a header may reach into the file and still be put right: its fixed part, then a
// name and extra field of ordinary length.
constexpr std::uint64_t kHeaderLookedAt = kLocalSize + 1024;

void CopyRange(CZipBigFile& from, std::uint64_t at, std::uint64_t n, int to)
{
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(n, kBlock)));
    from.Seek(static_cast<std::int64_t>(at), CZipBigFile::begin);
    while (n > 0) {
        const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kBlock));
        if (from.Read(buf.data(), take) != take)
            throw FileError(from.GetFilePath(), EIO, "cannot read all of");
        WriteAll(to, buf.data(), take);
        n -= take;
    }
}

} // namespace

UniqueFd RestoreWidenedArchive(CZipBigFile& file, const std::string& folder)
{
    if (RecordsLineUp(file, false) || BareLfInTail(file))
        return {};
    UniqueFd copy = PrivateCopy(folder);
    if (!copy.Valid() || !RoomForCopy(copy.Get(), file.GetLength()) || !NarrowLineEnds(file, copy.Get()))
        return {};
    const int reader = ::fcntl(copy.Get(), F_DUPFD_CLOEXEC, 0);
    if (reader < 0)
        return {};
    CZipBigFile narrowed;
    narrowed.Adopt(reader, "text-mode copy", CZipBigFile::modeRead);
    // A transfer that broke off leaves no records behind the data: then the local headers of
    // the copy must follow one another where those of the file do not.
    if (!RecordsLineUp(narrowed, true)) {
        const std::uint64_t chained = ChainedLocalHeaders(narrowed);
        if (chained < 2 || chained <= ChainedLocalHeaders(file))
            return {};
    }
    if (::lseek(copy.Get(), 0, SEEK_SET) != 0)
        return {};
    return copy;
}

LostCrRestoration RestoreLostCrs(CZipBigFile& file, const std::string& folder)
{
    if (RecordsLineUp(file, false))
        return {};
    const std::optional<Signatures> sigs = ScanForLostCrs(file);
    if (!sigs)
        return {};
    const std::uint64_t length = file.GetLength();
    LostCrRestoration result;
    std::uint64_t copied = 0; // the file is copied up to here
    std::uint64_t spent = 0;  // search budget handed out so far
    for (std::size_t i = 0; i < sigs->local.size(); ++i) {
        const std::uint64_t at = sigs->local[i];
        std::uint64_t end = i + 1 < sigs->local.size() ? sigs->local[i + 1] : length;
        const auto stop = std::upper_bound(sigs->stops.begin(), sigs->stops.end(), at);
        if (stop != sigs->stops.end())
            end = std::min(end, *stop);
        // The search decodes an entry once for each LF it tries, up to where that fails; the
        // whole archive's searches stop at a bound, so that an open never hangs on them.
        if (spent >= kSearchBudget)
            break;
        auto budgetFor = [&spent](const EntryFit& fit) {
            const std::uint64_t budget = std::min(
                {kEntryBudgetFactor * (fit.dataEnd - fit.dataStart) + kEntryBudgetBase, kSearchBudget - spent,
                 kEntryBudgetMost});
            spent += budget;
            return budget;
        };
        // An entry that runs to the end of the file was cut short, not narrowed: what it lacks
        // is not in the file at all.
        std::array<std::uint8_t, kLocalSize> fixed{};
        if (end == length || end - at < kLocalSize || !ReadAt(file, at, fixed.data(), kLocalSize))
            continue;
        const std::uint64_t dataStart = at + kLocalSize + LoadU16(fixed, 26) + LoadU16(fixed, 28);
        std::optional<EntryFit> fit = FitOf(file, fixed, dataStart, end);
        if (fit && fit->target.missing == 0)
            continue; // the entry is whole
        std::optional<std::uint64_t> crAt; // where a CR goes back into the header itself
        std::optional<std::vector<std::uint8_t>> restored;
        if (fit) {
            restored = CheckedData(file, *fit, budgetFor(*fit));
        } else {
            // Nothing fits as the header reads: it may have lost a CR itself, which moved every
            // field behind it. Each LF in it is tried as the place, until one gives a header
            // whose data check out.
            std::vector<std::uint8_t> header(static_cast<std::size_t>(std::min(end - at, kHeaderLookedAt)));
            if (!ReadAt(file, at, header.data(), static_cast<std::uint32_t>(header.size())))
                continue;
            for (std::size_t j = 4; j < header.size() && !restored; ++j) {
                if (header[j] != '\n')
                    continue;
                std::vector<std::uint8_t> widened(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(j));
                widened.push_back('\r');
                widened.insert(widened.end(), header.begin() + static_cast<std::ptrdiff_t>(j), header.end());
                const std::uint64_t headerLength =
                    kLocalSize + std::uint64_t{LoadU16(widened, 26)} + LoadU16(widened, 28);
                if (j + 1 >= headerLength) // the LF lies behind the header
                    continue;
                fit = FitOf(file, std::span(widened).first(kLocalSize), at + headerLength - 1, end);
                if (fit && (restored = CheckedData(file, *fit, budgetFor(*fit))))
                    crAt = at + j;
            }
        }
        if (!restored)
            continue;
        if (!result.copy.Valid()) {
            result.copy = PrivateCopy(folder);
            if (!result.copy.Valid() || !RoomForCopy(result.copy.Get(), length + (length >> 4)))
                return {};
        }
        if (crAt) {
            CopyRange(file, copied, *crAt - copied, result.copy.Get());
            const std::uint8_t cr = '\r';
            WriteAll(result.copy.Get(), &cr, 1);
            copied = *crAt;
        }
        CopyRange(file, copied, fit->dataStart - copied, result.copy.Get());
        WriteAll(result.copy.Get(), restored->data(), restored->size());
        copied = fit->dataEnd; // a data descriptor behind is copied as it is
        ++result.entries;
    }
    if (!result.copy.Valid())
        return {};
    CopyRange(file, copied, length - copied, result.copy.Get());
    if (::lseek(result.copy.Get(), 0, SEEK_SET) != 0)
        return {};
    return result;
}

TextModeRestoration RestoreTextModeTransfer(CZipBigFile& file, const std::string& folder)
{
    TextModeRestoration result;
    if (NoLfInTail(file))
        return result;
    result.copy = RestoreWidenedArchive(file, folder);
    if (result.copy.Valid()) {
        result.damage = TextModeDamage::Widened;
        return result;
    }
    LostCrRestoration lost = RestoreLostCrs(file, folder);
    if (lost.copy.Valid()) {
        result.damage = TextModeDamage::CrsLost;
        result.copy = std::move(lost.copy);
        result.entries = lost.entries;
    }
    return result;
}

} // namespace keldor
