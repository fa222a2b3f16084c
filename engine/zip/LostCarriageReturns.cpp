#include "engine/zip/LostCarriageReturns.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace keldor {

namespace {

// The stream with a CR put in front of each position of fixes (ascending).
std::vector<std::uint8_t> WithCrs(std::span<const std::uint8_t> data, std::span<const std::size_t> fixes)
{
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + fixes.size());
    std::size_t from = 0;
    for (const std::size_t at : fixes) {
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                   data.begin() + static_cast<std::ptrdiff_t>(at));
        out.push_back('\r');
        from = at;
    }
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(from), data.end());
    return out;
}

std::uint32_t Crc(std::span<const std::uint8_t> bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (!bytes.empty()) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
        crc = crc32(crc, bytes.data(), n);
        bytes = bytes.subspan(n);
    }
    return static_cast<std::uint32_t>(crc);
}

struct Decoded {
    bool whole = false;          // ended exactly at the stream's end with the stated size and CRC
    std::uint64_t failedAt = 0;  // else: how far into the stream decoding went before it failed
};

// Inflates stream, stopping at the first sign that it is wrong: invalid data, more output than
// stated, an end before the last byte, or no end at the last byte.
Decoded Inflate(std::span<const std::uint8_t> stream, const LostCrTarget& target)
{
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return {};
    std::array<std::uint8_t, 1 << 16> out{};
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t produced = 0;
    std::size_t fed = 0;
    Decoded result;
    for (;;) {
        if (z.avail_in == 0 && fed < stream.size()) {
            const std::size_t n = std::min<std::size_t>(stream.size() - fed, 1 << 16);
            z.next_in = const_cast<Bytef*>(stream.data() + fed);
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = out.size() - z.avail_out;
        produced += got;
        crc = crc32(crc, out.data(), static_cast<uInt>(got));
        const std::uint64_t at = z.total_in;
        if (produced > target.uncompressedSize || rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) {
            result.failedAt = at;
            break;
        }
        if (rc == Z_STREAM_END) {
            result.whole = at == stream.size() && produced == target.uncompressedSize && crc == target.crc;
            result.failedAt = at;
            break;
        }
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == stream.size()) {
            result.failedAt = stream.size(); // ran out before its end
            break;
        }
    }
    inflateEnd(&z);
    return result;
}

class DeflateSearch {
public:
    DeflateSearch(std::span<const std::uint8_t> data, const LostCrTarget& target, std::uint64_t budget)
        : m_data(data), m_target(target), m_budget(budget)
    {
    }

    std::optional<std::vector<std::uint8_t>> Run()
    {
        std::vector<std::size_t> fixes;
        if (Search(fixes))
            return WithCrs(m_data, fixes);
        return std::nullopt;
    }

private:
    // Depth first: where the stream with fixes fails, each LF in front (after the last fix) is
    // tried as the place of the next lost CR. A wrong place turns what follows into noise,
    // which soon fails; the right one decodes on to the next loss, or to the end. So the
    // places that get furthest are followed first, and only a few of them.
    bool Search(std::vector<std::size_t>& fixes)
    {
        const Decoded now = Try(fixes);
        if (now.whole)
            return fixes.size() == m_target.missing;
        return Deeper(fixes, now);
    }

    bool Deeper(std::vector<std::size_t>& fixes, const Decoded& now)
    {
        if (fixes.size() >= m_target.missing || m_spent > m_budget)
            return false;
        // Back in the damaged data's own positions, with a little room: decoding notices a
        // lost byte only once it has taken the bits behind it.
        const std::uint64_t failed = now.failedAt >= fixes.size() ? now.failedAt - fixes.size() : 0;
        const std::size_t hi = static_cast<std::size_t>(std::min<std::uint64_t>(failed + 8, m_data.size()));
        const std::size_t lo = fixes.empty() ? 0 : fixes.back() + 1;
        struct Place {
            std::size_t at;
            Decoded decoded;
        };
        std::vector<Place> further;
        for (std::size_t q = hi; q-- > lo;) {
            if (m_data[q] != '\n')
                continue;
            if (m_spent > m_budget)
                return false;
            fixes.push_back(q);
            const Decoded next = Try(fixes);
            fixes.pop_back();
            if (next.whole && fixes.size() + 1 == m_target.missing) {
                fixes.push_back(q);
                return true;
            }
            // Past the failure, counted in the damaged data's positions (the try has one CR more).
            if (!next.whole && next.failedAt > now.failedAt + 1)
                further.push_back({q, next});
        }
        std::stable_sort(further.begin(), further.end(),
                         [](const Place& a, const Place& b) { return a.decoded.failedAt > b.decoded.failedAt; });
        constexpr std::size_t kFollowed = 3;
        for (std::size_t i = 0; i < further.size() && i < kFollowed; ++i) {
            fixes.push_back(further[i].at);
            if (Deeper(fixes, further[i].decoded))
                return true;
            fixes.pop_back();
        }
        return false;
    }

    Decoded Try(std::span<const std::size_t> fixes)
    {
        const std::vector<std::uint8_t> stream = WithCrs(m_data, fixes);
        const Decoded d = Inflate(stream, m_target);
        m_spent += std::max<std::uint64_t>(d.failedAt, 1);
        return d;
    }

    std::span<const std::uint8_t> m_data;
    LostCrTarget m_target;
    std::uint64_t m_budget;
    std::uint64_t m_spent = 0;
};

} // namespace

bool DecodesAsStated(std::span<const std::uint8_t> data, const LostCrTarget& target)
{
    if (target.method == 0)
        return data.size() == target.uncompressedSize && Crc(data) == target.crc;
    return target.method == 8 && Inflate(data, target).whole;
}

std::optional<std::vector<std::uint8_t>> PutBackLostCrs(std::span<const std::uint8_t> data, const LostCrTarget& target,
                                                        std::uint64_t budget)
{
    if (target.missing == 0)
        return std::nullopt;
    const auto lfs = static_cast<std::uint64_t>(std::count(data.begin(), data.end(), std::uint8_t{'\n'}));
    if (lfs < target.missing)
        return std::nullopt;
    if (target.method == 0) {
        if (lfs != target.missing || data.size() + target.missing != target.uncompressedSize)
            return std::nullopt;
        std::vector<std::size_t> every;
        for (std::size_t i = 0; i < data.size(); ++i)
            if (data[i] == '\n')
                every.push_back(i);
        std::vector<std::uint8_t> restored = WithCrs(data, every);
        if (Crc(restored) != target.crc)
            return std::nullopt;
        return restored;
    }
    if (target.method != 8)
        return std::nullopt;
    return DeflateSearch(data, target, budget).Run();
}

} // namespace keldor
