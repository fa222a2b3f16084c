// The Deflate64 decoder against streams 7-Zip writes (text, binary with stored blocks, repeats
// from up to 64 KiB back), against zlib on what both formats share, against a hand-made stream
// of the long length code, and against damage.

#include "engine/deflate/Deflate64.h"
#include "engine/zip/LittleEndian.h"
#include "support/DeflateStreams.h"
#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using keldor::recovery::Deflate64Decoder;
using keldor::test::Bytes;
using Status = Deflate64Decoder::Status;

struct Decoded {
    Bytes out;
    Status status = Status::NeedMore;
    std::string error;
    std::size_t consumed = 0;
};

// Decodes in pieces of in and out whose sizes the given functions pick, offering what was
// not consumed again, until End, Damaged, or the input is used up without progress.
Decoded DecodeStream(const Bytes& in, const std::function<std::size_t()>& inPiece,
                     const std::function<std::size_t()>& outPiece)
{
    Deflate64Decoder decoder;
    Decoded result;
    std::size_t pos = 0;
    Bytes room;
    for (int idle = 0; idle < 3;) {
        const std::size_t n = std::min(in.size() - pos, std::max<std::size_t>(1, inPiece()));
        room.assign(std::max<std::size_t>(1, outPiece()), 0);
        const auto step = decoder.Decode(std::span(in).subspan(pos, n), room);
        EXPECT_LE(step.consumed, n);
        EXPECT_LE(step.produced, room.size());
        pos += step.consumed;
        result.out.insert(result.out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.produced));
        result.status = step.status;
        result.error = step.error;
        if (step.status != Status::NeedMore)
            break;
        idle = step.consumed == 0 && step.produced == 0 ? idle + 1 : 0;
        // Room left and nothing taken from input that was offered: the decoder must be waiting
        // for more than there is.
        if (step.produced < room.size() && step.consumed == 0 && pos + n < in.size())
            ADD_FAILURE() << "no progress with input and room at " << pos;
    }
    result.consumed = pos;
    return result;
}

Decoded DecodeWhole(const Bytes& in)
{
    return DecodeStream(in, [&] { return in.size(); }, [] { return std::size_t{1} << 20; });
}

std::uint32_t Crc(const Bytes& data)
{
    return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

Bytes RandomBytes(std::mt19937& rng, std::size_t n)
{
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

Bytes WordText(std::mt19937& rng, std::size_t size)
{
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) {
        std::string w;
        for (int k = 2 + static_cast<int>(rng() % 8); k > 0; --k)
            w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    Bytes text;
    while (text.size() < size) {
        const auto& w = words[rng() % words.size()];
        text.insert(text.end(), w.begin(), w.end());
        text.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
    text.resize(size);
    return text;
}

// Noise (which 7-Zip keeps in stored blocks), bytes of a skewed spread, and records of
// little-endian counters.
Bytes BinaryData(std::mt19937& rng)
{
    Bytes data = RandomBytes(rng, 200000);
    for (int i = 0; i < 200000; ++i) {
        const unsigned r = static_cast<unsigned>(rng());
        data.push_back(static_cast<std::uint8_t>((r & 0xFF) < 200 ? r >> 28 : r >> 8));
    }
    for (std::uint32_t i = 0; i < 50000; ++i)
        for (int k = 0; k < 4; ++k)
            data.push_back(static_cast<std::uint8_t>((i * 2654435761u) >> (8 * k)));
    return data;
}

// Random blocks repeated: nothing repeats within 32 KiB, so the stream only shrinks through
// copies from 40000 and 60000 bytes back (distance codes 30 and 31).
Bytes FarRepeats(std::mt19937& rng)
{
    Bytes data;
    for (const std::size_t block : {std::size_t{40000}, std::size_t{60000}}) {
        const Bytes piece = RandomBytes(rng, block);
        for (int i = 0; i < 12; ++i)
            data.insert(data.end(), piece.begin(), piece.end());
    }
    return data;
}

// Runs of every short period, each longer than its period, so that copies overlap their
// own output at every distance a chunked copy treats differently.
Bytes ShortPeriods(std::mt19937& rng)
{
    Bytes data;
    for (int round = 0; round < 40; ++round) {
        for (std::size_t period = 1; period <= 40; ++period) {
            const Bytes unit = RandomBytes(rng, period);
            const std::size_t run = period + 1 + rng() % 600;
            for (std::size_t i = 0; i < run; ++i)
                data.push_back(unit[i % period]);
            const Bytes gap = RandomBytes(rng, 8);
            data.insert(data.end(), gap.begin(), gap.end());
        }
    }
    return data;
}

bool Have7zz()
{
    return std::system("command -v 7zz >/dev/null 2>&1") == 0;
}

// The raw Deflate64 stream 7-Zip writes for data, taken from the first local header.
Bytes SevenZipDeflate64(const Bytes& data)
{
    keldor::test::ScratchFolder scratch;
    {
        std::ofstream file(scratch / "data.bin", std::ios::binary);
        file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    const std::string command = "cd '" + scratch.Path() + "' && 7zz a -tzip -mm=Deflate64 -mx=9 d.zip data.bin >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream file(scratch / "d.zip", std::ios::binary);
    const Bytes zip((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::span<const std::uint8_t> bytes(zip);
    EXPECT_EQ(keldor::LoadU32(bytes, 0), 0x04034b50u);
    EXPECT_EQ(keldor::LoadU16(bytes, 8), 9) << "7-Zip did not write Deflate64";
    EXPECT_EQ(keldor::LoadU32(bytes, 14), Crc(data));
    const std::size_t start = 30u + keldor::LoadU16(bytes, 26) + keldor::LoadU16(bytes, 28);
    const std::size_t size = keldor::LoadU32(bytes, 18);
    const auto raw = bytes.subspan(start, size);
    return Bytes(raw.begin(), raw.end());
}

struct Fixture {
    const char* name;
    Bytes data;
    Bytes stream;
};

const std::vector<Fixture>& SevenZipFixtures()
{
    static const std::vector<Fixture> fixtures = [] {
        std::mt19937 rng(64);
        std::vector<Fixture> f;
        f.push_back({"text", WordText(rng, 1 << 20), {}});
        f.push_back({"binary", BinaryData(rng), {}});
        f.push_back({"far repeats", FarRepeats(rng), {}});
        f.push_back({"short periods", ShortPeriods(rng), {}});
        for (auto& fixture : f)
            fixture.stream = SevenZipDeflate64(fixture.data);
        return f;
    }();
    return fixtures;
}

// Writes a deflate bit stream by hand: the tests' own fixed-Huffman blocks.
class BitWriter {
public:
    void Bits(unsigned value, int count)
    {
        for (int i = 0; i < count; ++i)
            Bit((value >> i) & 1u);
    }
    // A Huffman code goes most significant bit first.
    void Code(unsigned code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            Bit((code >> i) & 1u);
    }
    void FixedSymbol(unsigned s)
    {
        if (s < 144)
            Code(0x30 + s, 8);
        else if (s < 256)
            Code(0x190 + s - 144, 9);
        else if (s < 280)
            Code(s - 256, 7);
        else
            Code(0xC0 + s - 280, 8);
    }
    Bytes Done() const { return m_out; }

private:
    void Bit(unsigned bit)
    {
        if (m_count % 8 == 0)
            m_out.push_back(0);
        m_out.back() = static_cast<std::uint8_t>(m_out.back() | (bit << (m_count % 8)));
        ++m_count;
    }
    Bytes m_out;
    std::size_t m_count = 0;
};

struct Match {
    std::size_t length;
    std::size_t distance;
};

// A final fixed block: literals, then the copies, all written with Deflate64's codes.
void FixedMatches(BitWriter& w, Bytes& expected, const Bytes& literals, const std::vector<Match>& matches)
{
    for (const auto b : literals) {
        w.FixedSymbol(b);
        expected.push_back(b);
    }
    for (const auto& m : matches) {
        if (m.length >= 258) {
            w.FixedSymbol(285);
            w.Bits(static_cast<unsigned>(m.length - 3), 16);
        } else {
            ASSERT_LE(m.length, 10u) << "the hand-made stream has short and long lengths only";
            w.FixedSymbol(257 + static_cast<unsigned>(m.length - 3));
        }
        const std::size_t d = m.distance;
        ASSERT_GT(d, 32768u) << "the hand-made stream uses the far distance codes only";
        const unsigned code = d > 49152 ? 31 : 30;
        w.Code(code, 5);
        w.Bits(static_cast<unsigned>(d - (code == 31 ? 49153 : 32769)), 14);
        for (std::size_t i = 0; i < m.length; ++i)
            expected.push_back(expected[expected.size() - d]);
    }
}

struct Split {
    const char* name;
    std::function<std::size_t()> in;
    std::function<std::size_t()> out;
};

std::vector<Split> Splits(std::mt19937& rng)
{
    return {
        {"whole input, 1 MiB out", [] { return std::size_t{1} << 30; }, [] { return std::size_t{1} << 20; }},
        {"1-byte input", [] { return std::size_t{1}; }, [] { return std::size_t{1} << 16; }},
        {"1-byte output", [] { return std::size_t{1} << 30; }, [] { return std::size_t{1}; }},
        {"random pieces", [&rng] { return std::size_t{1} + rng() % 3000; },
         [&rng] { return std::size_t{1} + rng() % 70000; }},
        {"small random pieces", [&rng] { return std::size_t{1} + rng() % 9; },
         [&rng] { return std::size_t{1} + rng() % 300; }},
    };
}

TEST(Deflate64, SevenZipStreamsDecodeInAnySplit)
{
    if (!Have7zz())
        GTEST_SKIP() << "7zz is not installed";
    std::mt19937 rng(9);
    for (const auto& f : SevenZipFixtures()) {
        for (const auto& split : Splits(rng)) {
            SCOPED_TRACE(std::string(f.name) + ", " + split.name);
            const Decoded d = DecodeStream(f.stream, split.in, split.out);
            EXPECT_EQ(d.status, Status::End) << d.error;
            EXPECT_EQ(d.consumed, f.stream.size());
            EXPECT_EQ(d.out.size(), f.data.size());
            EXPECT_TRUE(d.out == f.data);
        }
    }
}

TEST(Deflate64, SevenZipUsesTheFarDistances)
{
    if (!Have7zz())
        GTEST_SKIP() << "7zz is not installed";
    // Without copies from beyond 32 KiB the random blocks would not shrink at all.
    const auto& far = SevenZipFixtures()[2];
    EXPECT_LT(far.stream.size(), far.data.size() / 5);
}

TEST(Deflate64, EndStopsAtTheStreamsLastByte)
{
    if (!Have7zz())
        GTEST_SKIP() << "7zz is not installed";
    std::mt19937 rng(3);
    for (const auto& f : SevenZipFixtures()) {
        SCOPED_TRACE(f.name);
        Bytes padded = f.stream;
        const Bytes tail = RandomBytes(rng, 100);
        padded.insert(padded.end(), tail.begin(), tail.end());
        for (const auto& split : Splits(rng)) {
            SCOPED_TRACE(split.name);
            const Decoded d = DecodeStream(padded, split.in, split.out);
            EXPECT_EQ(d.status, Status::End) << d.error;
            EXPECT_EQ(d.consumed, f.stream.size());
            EXPECT_TRUE(d.out == f.data);
        }
    }
}

struct HandMade {
    Bytes stream;
    Bytes expected;
};

// A final fixed block of random literals and copies of the long length code and the far
// distance codes, at the edges of their ranges.
HandMade LongCopies()
{
    std::mt19937 rng(5);
    BitWriter w;
    w.Bits(1, 1); // final
    w.Bits(1, 2); // fixed codes
    HandMade h;
    FixedMatches(w, h.expected, RandomBytes(rng, 66000),
                 {{65538, 65536}, {258, 49153}, {4, 32769}, {40000, 49152}, {3, 65536}, {300, 40000}});
    w.FixedSymbol(256);
    h.stream = w.Done();
    return h;
}

// 7-Zip never writes a length over 257 in Deflate64, so the long length code comes from here.
TEST(Deflate64, LongLengthsAndFarDistancesOfAHandMadeStream)
{
    const HandMade h = LongCopies();
    ASSERT_GT(h.expected.size(), 170000u);
    std::mt19937 rng(5);
    for (const auto& split : Splits(rng)) {
        SCOPED_TRACE(split.name);
        const Decoded d = DecodeStream(h.stream, split.in, split.out);
        EXPECT_EQ(d.status, Status::End) << d.error;
        EXPECT_EQ(d.consumed, h.stream.size());
        EXPECT_TRUE(d.out == h.expected);
    }
}

// The hand-made stream is what 7-Zip reads too: the long length code and the far distances
// mean the same to both.
TEST(Deflate64, SevenZipReadsTheHandMadeStreamAlike)
{
    if (!Have7zz())
        GTEST_SKIP() << "7zz is not installed";
    const HandMade h = LongCopies();
    const std::string name = "long.bin";
    const auto header = [&](keldor::LeWriter& w) {
        w.U16(21); // version needed: Deflate64
        w.U16(0);  // flags
        w.U16(9);  // Deflate64
        w.U16(0x6000);
        w.U16(0x5A21);
        w.U32(Crc(h.expected));
        w.U32(static_cast<std::uint32_t>(h.stream.size()));
        w.U32(static_cast<std::uint32_t>(h.expected.size()));
        w.U16(static_cast<std::uint16_t>(name.size()));
        w.U16(0); // extra
    };
    keldor::LeWriter zip;
    zip.U32(0x04034b50);
    header(zip);
    zip.Bytes(name.data(), name.size());
    zip.Bytes(h.stream.data(), h.stream.size());
    const std::size_t directory = zip.Size();
    zip.U32(0x02014b50);
    zip.U16(21); // made by
    header(zip);
    zip.U16(0); // comment
    zip.U16(0); // disk
    zip.U16(0); // internal attributes
    zip.U32(0); // external attributes
    zip.U32(0); // local header offset
    zip.Bytes(name.data(), name.size());
    const std::size_t directorySize = zip.Size() - directory;
    zip.U32(0x06054b50);
    zip.U32(0); // this disk, the directory's disk
    zip.U16(1); // entries here
    zip.U16(1); // entries in all
    zip.U32(static_cast<std::uint32_t>(directorySize));
    zip.U32(static_cast<std::uint32_t>(directory));
    zip.U16(0);

    const keldor::test::TempDir dir;
    const std::string path = dir.Write("long.zip", zip.Data());
    int status = -1;
    const std::string out = keldor::test::RunCommand("7zz x -so " + keldor::test::ShellQuote(path) + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Bytes(out.begin(), out.end()) == h.expected);
}

// A dynamic block whose end-of-block code is one bit ('0'), 'A' and 'B' two ('10', '11').
void ShortEndBlock(BitWriter& w, Bytes& expected, std::size_t literals)
{
    w.Bits(4, 3);  // dynamic, not final
    w.Bits(0, 5);  // 257 literal/length codes
    w.Bits(0, 5);  // 1 distance code
    w.Bits(14, 4); // 18 code length codes, in order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    for (const int length : {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2})
        w.Bits(static_cast<unsigned>(length), 3);
    // Codes of the code lengths: 0 -> 00, 1 -> 01, 2 -> 10, 18 -> 11.
    w.Code(3, 2);
    w.Bits(65 - 11, 7);
    w.Code(2, 2);
    w.Code(2, 2);
    w.Code(3, 2);
    w.Bits(138 - 11, 7);
    w.Code(3, 2);
    w.Bits(51 - 11, 7);
    w.Code(1, 2); // end of block
    w.Code(0, 2); // no distance code
    for (std::size_t i = 0; i < literals; ++i) {
        w.Code(i % 3 ? 2 : 3, 2);
        expected.push_back(i % 3 ? 'A' : 'B');
    }
    w.Code(0, 1);
}

// Bits read ahead of a stored block and then copied past must not come back after it: the
// blocks before it end at every bit position, some with a one-bit end code, so that it
// starts with read-ahead in every state.
TEST(Deflate64, BlockAfterAStoredBlockReadsFreshBits)
{
    for (std::size_t variant = 0; variant < 40; ++variant) {
        SCOPED_TRACE(variant);
        BitWriter w;
        Bytes expected;
        if (variant % 2) {
            ShortEndBlock(w, expected, variant / 2);
        } else {
            w.Bits(2, 3); // fixed, not final
            for (std::size_t i = 0; i < variant / 2 + 1; ++i) {
                w.FixedSymbol('b');
                expected.push_back('b');
            }
            w.FixedSymbol(256);
        }
        w.Bits(0, 3); // stored, not final
        Bytes stream = w.Done();
        const Bytes ones(40, 0xFF);
        for (const int b : {0x28, 0x00, 0xD7, 0xFF}) // 40 bytes, and the check
            stream.push_back(static_cast<std::uint8_t>(b));
        stream.insert(stream.end(), ones.begin(), ones.end());
        BitWriter tail;
        tail.Bits(3, 3); // fixed, final
        for (const char ch : std::string("after"))
            tail.FixedSymbol(static_cast<unsigned>(ch));
        tail.FixedSymbol(256);
        const Bytes last = tail.Done();
        stream.insert(stream.end(), last.begin(), last.end());
        expected.insert(expected.end(), ones.begin(), ones.end());
        expected.insert(expected.end(), {'a', 'f', 't', 'e', 'r'});
        ASSERT_EQ(keldor::test::InflateThrough(stream), expected);

        std::mt19937 rng(13);
        for (const auto& split : Splits(rng)) {
            SCOPED_TRACE(split.name);
            const Decoded d = DecodeStream(stream, split.in, split.out);
            EXPECT_EQ(d.status, Status::End) << d.error;
            EXPECT_TRUE(d.out == expected);
        }
    }
}

// Stored and fixed blocks without a 258-byte copy mean the same in deflate and Deflate64.
TEST(Deflate64, StoredAndFixedBlocksDecodeAsZlibInflates)
{
    std::mt19937 rng(11);
    const Bytes text = WordText(rng, 300000);
    const Bytes noise = RandomBytes(rng, 100000);
    z_stream s{};
    ASSERT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_FIXED), Z_OK);
    Bytes stream(deflateBound(&s, 500000) + 4096);
    s.next_out = stream.data();
    s.avail_out = static_cast<uInt>(stream.size());
    const auto feed = [&s](const Bytes& part, int flush) {
        s.next_in = const_cast<Bytef*>(part.data());
        s.avail_in = static_cast<uInt>(part.size());
        return deflate(&s, flush);
    };
    EXPECT_EQ(feed(text, Z_NO_FLUSH), Z_OK);
    EXPECT_EQ(deflateParams(&s, 0, Z_DEFAULT_STRATEGY), Z_OK);
    EXPECT_EQ(feed(noise, Z_NO_FLUSH), Z_OK);
    EXPECT_EQ(deflateParams(&s, 9, Z_FIXED), Z_OK);
    EXPECT_EQ(feed(text, Z_FINISH), Z_STREAM_END);
    stream.resize(s.total_out);
    deflateEnd(&s);

    const auto zlib = keldor::test::InflateThrough(stream);
    ASSERT_TRUE(zlib.has_value());
    std::mt19937 splitRng(12);
    for (const auto& split : Splits(splitRng)) {
        SCOPED_TRACE(split.name);
        const Decoded d = DecodeStream(stream, split.in, split.out);
        EXPECT_EQ(d.status, Status::End) << d.error;
        EXPECT_TRUE(d.out == *zlib);
    }
}

TEST(Deflate64, TruncatedStreamNeverEnds)
{
    if (!Have7zz())
        GTEST_SKIP() << "7zz is not installed";
    std::mt19937 rng(21);
    for (const auto& f : SevenZipFixtures()) {
        for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, f.stream.size() / 3,
                                      f.stream.size() / 2, f.stream.size() - 2, f.stream.size() - 1}) {
            SCOPED_TRACE(std::string(f.name) + ", cut at " + std::to_string(cut));
            const Bytes cutStream(f.stream.begin(), f.stream.begin() + static_cast<std::ptrdiff_t>(cut));
            for (const auto& split : Splits(rng)) {
                if (std::string(split.name).find("1-byte output") != std::string::npos && cut > 2)
                    continue; // the slow split proves nothing more here
                SCOPED_TRACE(split.name);
                const Decoded d = DecodeStream(cutStream, split.in, split.out);
                EXPECT_EQ(d.status, Status::NeedMore) << d.error;
                EXPECT_EQ(d.consumed, cut);
                ASSERT_LE(d.out.size(), f.data.size());
                EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), f.data.begin()));
            }
        }
    }
}

TEST(Deflate64, FlippedBytesAreDamageOrAWrongCrc)
{
    if (!Have7zz())
        GTEST_SKIP() << "7zz is not installed";
    std::mt19937 rng(31);
    for (const auto& f : SevenZipFixtures()) {
        const std::uint32_t crc = Crc(f.data);
        int damaged = 0;
        for (int i = 0; i < 60; ++i) {
            Bytes bad = f.stream;
            const std::size_t at = rng() % bad.size();
            bad[at] ^= 0xFF;
            SCOPED_TRACE(std::string(f.name) + ", flipped at " + std::to_string(at));
            const Decoded d = i % 2 ? DecodeWhole(bad)
                                    : DecodeStream(
                                          bad, [&rng] { return std::size_t{1} + rng() % 500; },
                                          [&rng] { return std::size_t{1} + rng() % 5000; });
            if (d.status == Status::Damaged) {
                EXPECT_FALSE(d.error.empty());
                ++damaged;
            }
            // A copy can reach at most 64 KiB further per code read.
            EXPECT_LE(d.out.size(), f.data.size() + 65538 * 8 * bad.size());
            if (d.status == Status::End) {
                EXPECT_NE(Crc(d.out), crc);
            }
        }
        RecordProperty(std::string(f.name) + " flips found damaged", damaged);
    }
}

TEST(Deflate64, RandomBytesNeverCrashOrHang)
{
    std::mt19937 rng(41);
    // Most random streams stop at their first block header: a real stream with a few bytes
    // changed goes deeper, into code tables and copies built from junk.
    const Bytes real = keldor::test::RawDeflateBytes(WordText(rng, 20000));
    for (int i = 0; i < 3000; ++i) {
        Bytes junk;
        if (i % 2 == 0) {
            junk = RandomBytes(rng, rng() % 3000);
            if (!junk.empty() && i % 4 == 0)
                junk[0] = static_cast<std::uint8_t>((junk[0] & ~6u) | 4u); // a dynamic block
        } else {
            junk = real;
            for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k)
                junk[rng() % junk.size()] = static_cast<std::uint8_t>(rng());
        }
        SCOPED_TRACE(i);
        const Decoded d = DecodeStream(
            junk, [&rng] { return std::size_t{1} + rng() % 64; }, [&rng] { return std::size_t{1} + rng() % 100000; });
        if (d.status == Status::Damaged) {
            EXPECT_FALSE(d.error.empty());
        }
        EXPECT_LE(d.out.size(), 65538 * 8 * (junk.size() + 1));
    }
}

// Hand-written damage, one reason each.
TEST(Deflate64, DamageIsNamed)
{
    struct Case {
        const char* name;
        std::function<void(BitWriter&)> write;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"reserved block type", [](BitWriter& w) { w.Bits(7, 3); }, "invalid block type"},
        {"stored length check",
         [](BitWriter& w) {
             w.Bits(1, 3);
             w.Bits(5, 5);
             w.Bits(5, 16);
             w.Bits(0xFFFA ^ 1, 16);
         },
         "stored block length does not match its check"},
        {"copy before the start",
         [](BitWriter& w) {
             w.Bits(3, 3);
             w.FixedSymbol('a');
             w.FixedSymbol(257); // length 3
             w.Code(1, 5);       // distance 2
         },
         "distance reaches back before the start of the output"},
        {"fixed code for length 286",
         [](BitWriter& w) {
             w.Bits(3, 3);
             w.FixedSymbol(286);
         },
         "invalid literal/length code"},
        {"over-subscribed code of the code lengths",
         [](BitWriter& w) {
             w.Bits(5, 3);
             w.Bits(0, 5);
             w.Bits(0, 5);
             w.Bits(15, 4);
             for (int i = 0; i < 19; ++i)
                 w.Bits(1, 3);
         },
         "the code of a dynamic block's code lengths is over-subscribed"},
        {"incomplete literal/length code",
         [](BitWriter& w) {
             w.Bits(5, 3);
             w.Bits(0, 5);  // 257 literal/length codes
             w.Bits(0, 5);  // 1 distance code
             w.Bits(14, 4); // 18 code length codes, in order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
             for (const int length : {0, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0})
                 w.Bits(static_cast<unsigned>(length), 3);
             // Codes: 0 -> 00, 2 -> 01, 17 -> 10, 18 -> 11. Three literals of length 2.
             w.Code(3, 2);
             w.Bits(65 - 11, 7);
             w.Code(1, 2);
             w.Code(1, 2);
             w.Code(3, 2);
             w.Bits(138 - 11, 7);
             w.Code(3, 2);
             w.Bits(51 - 11, 7);
             w.Code(1, 2); // end of block
             w.Code(0, 2); // no distance code
         },
         "the literal/length code of a dynamic block is incomplete"},
        {"repeat before the first length",
         [](BitWriter& w) {
             w.Bits(5, 3);
             w.Bits(0, 5);
             w.Bits(0, 5);
             w.Bits(0, 4); // 4 code length codes: 16 17 18 0
             for (const int length : {1, 0, 0, 1})
                 w.Bits(static_cast<unsigned>(length), 3);
             w.Code(1, 1); // 16: repeat the previous length
             w.Bits(0, 2);
         },
         "a dynamic block repeats a code length before the first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        c.write(w);
        Bytes stream = w.Done();
        stream.resize(stream.size() + 8, 0); // enough bits that damage, not the end, is seen
        const Decoded d = DecodeStream(stream, [] { return std::size_t{1}; }, [] { return std::size_t{7}; });
        EXPECT_EQ(d.status, Status::Damaged);
        EXPECT_EQ(d.error, c.error);
    }
}

TEST(Deflate64, DamageStaysAndOutputBeforeItIsKept)
{
    BitWriter w;
    w.Bits(3, 3);
    Bytes expected;
    for (const char ch : std::string("kept"))
        w.FixedSymbol(static_cast<unsigned>(ch));
    w.FixedSymbol(257);
    w.Code(31, 5);
    w.Bits(0, 14);
    const Bytes stream = w.Done();
    Deflate64Decoder decoder;
    Bytes out(100);
    const auto first = decoder.Decode(stream, out);
    EXPECT_EQ(first.status, Status::Damaged);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(first.produced)), "kept");
    const auto again = decoder.Decode(stream, out);
    EXPECT_EQ(again.status, Status::Damaged);
    EXPECT_EQ(again.produced, 0u);
    EXPECT_EQ(again.error, first.error);
}

} // namespace
