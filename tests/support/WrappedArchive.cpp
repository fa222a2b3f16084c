/*
 * Writes a zip archive by hand whose big entry may be larger than the 32-bit size fields can say.
 * WriteWrappedArchive goes through the content once for the CRC, which the local header needs
 * before the data, and a second time to deflate it or write it around a hole. The central headers
 * gather in one buffer, which goes out last with the end records appended. ForEachPiece produces
 * the same content in both passes, so the CRC matches what is written.
 */
#include "support/WrappedArchive.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace keldor::test {

namespace {

constexpr std::string_view kHead = "big.bin starts here\n";
constexpr std::string_view kTail = "\nbig.bin ends here\n";

// Writes the low bytes of value, lowest first, as zip wants them: 0x04034b50 in 4 bytes becomes 50
// 4b 03 04, which starts with "PK".
void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> LocalHeader(std::string_view name, std::uint16_t method, std::uint32_t crc,
                                      std::uint64_t packed, std::uint64_t plain)
{
    std::vector<std::uint8_t> h;
    Put(h, 0x04034b50, 4);
    Put(h, 20, 2);
    Put(h, 0, 2);
    Put(h, method, 2);
    Put(h, 0x6000, 2);
    Put(h, 0x5A21, 2);
    Put(h, crc, 4);
    // A size of 4 GiB + 100 is written as 100. The extra length below stays 0, so nothing in the
    // header tells of the lost part.
    Put(h, packed & 0xFFFFFFFFu, 4); // the low 32 bits, as such a writer keeps them
    Put(h, plain & 0xFFFFFFFFu, 4);
    Put(h, name.size(), 2);
    Put(h, 0, 2);
    h.insert(h.end(), name.begin(), name.end());
    return h;
}

void CentralHeader(std::vector<std::uint8_t>& d, std::string_view name, std::uint16_t method, std::uint32_t crc,
                   std::uint64_t packed, std::uint64_t plain, std::uint64_t offset)
{
    Put(d, 0x02014b50, 4);
    Put(d, 0x0314, 2); // made on Unix
    Put(d, 20, 2);
    Put(d, 0, 2);
    Put(d, method, 2);
    Put(d, 0x6000, 2);
    Put(d, 0x5A21, 2);
    Put(d, crc, 4);
    Put(d, packed & 0xFFFFFFFFu, 4);
    Put(d, plain & 0xFFFFFFFFu, 4);
    Put(d, name.size(), 2);
    Put(d, 0, 2);
    Put(d, 0, 2);
    Put(d, 0, 2);
    Put(d, 0, 2);
    // The Unix mode sits in the upper 16 bits of the external attributes: a regular file with
    // permissions 0644.
    Put(d, std::uint64_t{0100644} << 16, 4);
    Put(d, offset & 0xFFFFFFFFu, 4);
    d.insert(d.end(), name.begin(), name.end());
}

// Closes the file on every way out, exceptions included. When the constructor throws, the
// destructor does not run, so fclose never sees a null pointer.
struct File {
    explicit File(const std::string& path) : f(std::fopen(path.c_str(), "wb"))
    {
        if (f == nullptr)
            throw std::runtime_error("cannot write " + path);
    }
    ~File() { std::fclose(f); }
    void Write(const void* data, std::size_t n)
    {
        if (n > 0 && std::fwrite(data, 1, n, f) != n)
            throw std::runtime_error("short write");
    }
    void Write(const std::vector<std::uint8_t>& v) { Write(v.data(), v.size()); }
    std::uint64_t At() { return static_cast<std::uint64_t>(std::ftell(f)); }
    std::FILE* f;
};

// big.bin's bytes in pieces: the head line, zeros, the tail line.
template <typename Piece>
void ForEachPiece(std::uint64_t size, Piece piece)
{
    static const std::vector<std::uint8_t> zeros(std::size_t{1} << 20);
    piece(reinterpret_cast<const std::uint8_t*>(kHead.data()), kHead.size(), false);
    // size must be at least the 39 bytes of the two lines (20 + 19), or this unsigned subtraction
    // wraps to a huge count. For 39 bytes plus 2.5 MiB the zeros come as pieces of 1, 1 and 0.5
    // MiB. The flag passed with each piece lets a caller skip zeros instead of writing them.
    for (std::uint64_t left = size - kHead.size() - kTail.size(); left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        piece(zeros.data(), n, true);
        left -= n;
    }
    piece(reinterpret_cast<const std::uint8_t*>(kTail.data()), kTail.size(), false);
}

} // namespace

WrappedArchive WriteWrappedArchive(const std::string& path, std::uint64_t size, std::uint16_t method)
{
    WrappedArchive made;
    made.size = size;
    std::uint32_t crc = 0;
    ForEachPiece(size, [&crc](const std::uint8_t* p, std::size_t n, bool) {
        crc = static_cast<std::uint32_t>(crc32_z(crc, p, n));
    });
    made.crc = crc;

    File out(path);
    std::vector<std::uint8_t> body;
    if (method == 8) {
        z_stream s{};
        // Negative window bits ask zlib for a raw deflate stream without its own header and
        // checksum, the form a zip entry holds.
        if (deflateInit2(&s, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2");
        std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
        auto feed = [&](const std::uint8_t* p, std::size_t n, int flush) {
            s.next_in = const_cast<Bytef*>(p);
            s.avail_in = static_cast<uInt>(n);
            // A full output buffer may mean that deflate has more to give, so it is called again
            // until it leaves room.
            do {
                s.next_out = chunk.data();
                s.avail_out = static_cast<uInt>(chunk.size());
                deflate(&s, flush);
                body.insert(body.end(), chunk.data(), chunk.data() + (chunk.size() - s.avail_out));
            } while (s.avail_out == 0);
        };
        ForEachPiece(size, [&](const std::uint8_t* p, std::size_t n, bool) { feed(p, n, Z_NO_FLUSH); });
        feed(nullptr, 0, Z_FINISH);
        deflateEnd(&s);
        // The deflated data is held in memory because its length has to go into the local header
        // in front of it.
        made.compressed = body.size();
        out.Write(LocalHeader("big.bin", 8, crc, made.compressed, size));
        out.Write(body);
    } else {
        made.compressed = size;
        out.Write(LocalHeader("big.bin", 0, crc, size, size));
        // The zeros are left a hole: seeking past them costs nothing.
        ForEachPiece(size, [&out](const std::uint8_t* p, std::size_t n, bool zeros) {
            // Seeking alone does not lengthen the file; the tail line written behind the hole
            // does.
            if (zeros)
                std::fseek(out.f, static_cast<long>(n), SEEK_CUR);
            else
                out.Write(p, n);
        });
    }
    std::vector<std::uint8_t> dir;
    CentralHeader(dir, "big.bin", method, crc, made.compressed, size, 0);
    std::uint16_t count = 1;
    if (method == 8) {
        // Taken before the local header is written, since the directory has to point at the
        // header's first byte.
        const std::uint64_t afterAt = out.At();
        const std::string_view after = kWrappedAfterText;
        const auto afterCrc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(after.data()),
                                                               static_cast<uInt>(after.size())));
        out.Write(LocalHeader("after.txt", 0, afterCrc, after.size(), after.size()));
        out.Write(after.data(), after.size());
        CentralHeader(dir, "after.txt", 0, afterCrc, after.size(), after.size(), afterAt);
        count = 2;
    }
    const std::uint64_t dirAt = out.At();
    // Fixed here because the end records are appended to the same buffer below and must not count
    // as directory.
    const std::uint64_t dirSize = dir.size();
    // 0xFFFFFFFF itself is the marker for "see the ZIP64 record", so an offset of just that value
    // needs the record too. A stored entry of 5 GiB puts the directory at 5368709120 + 37 =
    // 5368709157, and its one header of 53 bytes puts the record at 5368709210.
    if (dirAt >= 0xFFFFFFFFu) {
        // The directory itself lies past 4 GiB: only a ZIP64 end record can say where.
        const std::uint64_t recordAt = dirAt + dirSize;
        Put(dir, 0x06064b50, 4);
        // The record's size leaves out its signature and this field: 56 - 12 = 44.
        Put(dir, 44, 8);
        Put(dir, 45, 2);
        Put(dir, 45, 2);
        Put(dir, 0, 4);
        Put(dir, 0, 4);
        Put(dir, count, 8);
        Put(dir, count, 8);
        Put(dir, dirSize, 8);
        Put(dir, dirAt, 8);
        Put(dir, 0x07064b50, 4);
        Put(dir, 0, 4);
        // The locator behind the record gives the record's own offset, not the directory's.
        Put(dir, recordAt, 8);
        Put(dir, 1, 4);
    }
    Put(dir, 0x06054b50, 4);
    Put(dir, 0, 2);
    Put(dir, 0, 2);
    Put(dir, count, 2);
    Put(dir, count, 2);
    Put(dir, dirSize, 4);
    Put(dir, std::min<std::uint64_t>(dirAt, 0xFFFFFFFFu), 4);
    Put(dir, 0, 2);
    out.Write(dir);
    return made;
}

} // namespace keldor::test
