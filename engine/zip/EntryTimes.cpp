#include "engine/zip/EntryTimes.h"

#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipFileHeader.h"

#include <algorithm>
#include <stdexcept>

namespace keldor {

namespace {

constexpr std::uint8_t kModifiedPresent = 0x01;
constexpr std::uint16_t kNtfsTimesAttribute = 0x0001;
// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kFileTimeEpoch = 116444736000000000ull;
constexpr std::uint64_t kTicksPerSecond = 10000000ull;

std::optional<std::timespec> NtfsModTime(std::span<const std::uint8_t> block)
{
    LeReader r(block);
    if (r.Remaining() < 4)
        return std::nullopt;
    r.Skip(4); // reserved
    while (r.Remaining() >= 4) {
        const std::uint16_t tag = r.U16();
        const std::uint16_t size = r.U16();
        if (size > r.Remaining())
            return std::nullopt;
        const std::span<const std::uint8_t> attribute = r.Take(size);
        if (tag != kNtfsTimesAttribute || size < 24)
            continue;
        const std::uint64_t ticks = LoadU64(attribute, 0);
        // Zero (and anything before 1970) is a time the writer did not know.
        if (ticks <= kFileTimeEpoch)
            return std::nullopt;
        const std::uint64_t since = ticks - kFileTimeEpoch;
        std::timespec t{};
        t.tv_sec = static_cast<std::time_t>(since / kTicksPerSecond);
        t.tv_nsec = static_cast<long>(since % kTicksPerSecond * 100);
        return t;
    }
    return std::nullopt;
}

std::optional<std::timespec> ExtendedModTime(std::span<const std::uint8_t> block)
{
    // Flags, then the times the flags name, modification first; a central block may say
    // more are present than it holds.
    if (block.size() < 5 || (block[0] & kModifiedPresent) == 0)
        return std::nullopt;
    std::timespec t{};
    // Unsigned, as Info-ZIP reads it where time_t is wide: a DOS date is never before 1980,
    // so the top bit means past 2038.
    t.tv_sec = static_cast<std::time_t>(LoadU32(block, 1));
    return t;
}

// The DOS fields read in the local zone, as mktime reads them, but without asking the system
// whether the zone file changed: mktime does that on every call, a system call per entry.
// The offsets a day before and a day after are the candidates; a time that is both (the hour
// repeated when clocks go back) is the earlier, one that is neither (skipped when they go
// forward) is read with the offset before the change. Both as glibc's mktime decides them.
std::time_t DosLocalTime(const CZipFileHeader& header)
{
    std::tm tm{};
    tm.tm_sec = (header.m_dosTime & 31) * 2;
    tm.tm_min = (header.m_dosTime >> 5) & 63;
    tm.tm_hour = header.m_dosTime >> 11;
    tm.tm_mday = header.m_dosDate & 31;
    tm.tm_mon = ((header.m_dosDate >> 5) & 15) - 1;
    tm.tm_year = (header.m_dosDate >> 9) + 1980 - 1900;
    const std::time_t asUtc = ::timegm(&tm);
    if (asUtc == static_cast<std::time_t>(-1))
        throw std::invalid_argument("DOS date and time out of range");
    const auto offsetAt = [](std::time_t t) {
        std::tm local{};
        return ::localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0L;
    };
    constexpr std::time_t kDay = 86400;
    const long before = offsetAt(asUtc - kDay);
    const long after = offsetAt(asUtc + kDay);
    const std::time_t early = asUtc - before;
    const std::time_t late = asUtc - after;
    const bool earlyHolds = offsetAt(early) == before;
    const bool lateHolds = offsetAt(late) == after;
    if (earlyHolds && lateHolds)
        return std::min(early, late);
    return lateHolds && !earlyHolds ? late : early;
}

} // namespace

std::optional<std::timespec> ExtraFieldModTime(std::span<const std::uint8_t> extra)
{
    if (const auto ntfs = FindExtraBlock(extra, kNtfsTimesTag))
        if (const auto t = NtfsModTime(*ntfs))
            return t;
    if (const auto ut = FindExtraBlock(extra, kExtendedTimestampTag))
        if (const auto t = ExtendedModTime(*ut))
            return t;
    if (const auto ux = FindExtraBlock(extra, kOldUnixTag); ux && ux->size() >= 8) {
        std::timespec t{};
        t.tv_sec = static_cast<std::time_t>(LoadU32(*ux, 4));
        return t;
    }
    return std::nullopt;
}

std::timespec EntryModTime(const CZipFileHeader& header)
{
    if (const auto t = ExtraFieldModTime(header.m_extraField.Span()))
        return *t;
    std::timespec t{};
    t.tv_sec = DosLocalTime(header);
    return t;
}

void AppendExtendedTimestamp(LeWriter& out, std::int64_t modified)
{
    if (modified < 0 || modified > 0xFFFFFFFFll)
        return;
    out.U16(kExtendedTimestampTag);
    out.U16(5);
    out.U8(kModifiedPresent);
    out.U32(static_cast<std::uint32_t>(modified));
}

} // namespace keldor
