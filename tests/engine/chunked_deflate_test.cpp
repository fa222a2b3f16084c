// One deflate stream made in chunks on several threads: it must inflate (with zlib, and with
// every peer inside an archive) to exactly the input whatever the chunk size against the
// 32 KiB window, cost next to nothing over one stream, and stop at once when told to.

#include "support/PeerCheck.h"
#include "support/ReadFixtures.h"
#include "support/ZipBuilder.h"

#include "engine/parallel/ChunkedDeflate.h"
#include "engine/zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace keldor::test;

namespace {

// Text of words in no repeating order: what level 9 works hardest on, and where a chunk that
// cannot reach back over its start loses most.
std::string Prose(std::size_t size, std::uint32_t seed)
{
    static const char* const words[] = {"archive", "entry", "header", "the", "of", "central", "directory",
                                        "deflate", "window", "a", "block", "stream", "record", "and",
                                        "damaged", "repair", "local", "offset", "size", "crc", "is"};
    std::string out;
    out.reserve(size + 16);
    std::uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += words[(x >> 16) % (sizeof words / sizeof *words)];
        out += (x >> 8) % 11 == 0 ? ".\n" : " ";
        if ((x >> 4) % 97 == 0)
            out += std::to_string(x % 100000);
    }
    out.resize(size);
    return out;
}

// The input of a raw deflate stream, or a note saying why it is not one whole stream.
std::string RawInflate(const std::vector<std::uint8_t>& in, std::size_t expected)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return "<no inflater>";
    std::string out(expected + 1, '\0');
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    const std::size_t made = out.size() - z.avail_out;
    const bool trailing = z.avail_in != 0;
    inflateEnd(&z);
    if (result != Z_STREAM_END)
        return "<stream does not end: " + std::to_string(result) + ">";
    if (trailing)
        return "<bytes after the end>";
    out.resize(made);
    return out;
}

struct Chunked {
    std::vector<std::uint8_t> stream;
    std::uint32_t crc = 0;
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    std::uint64_t chunks = 0;
};

// Deflates data in pieces of piece bytes.
Chunked Deflate(const std::string& data, int level, unsigned threads, std::size_t chunk, std::size_t piece)
{
    Chunked c;
    keldor::ChunkedDeflate deflate(level, threads,
                                   [&c](std::uint8_t* p, std::size_t n) { c.stream.insert(c.stream.end(), p, p + n); },
                                   chunk);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    for (std::size_t at = 0; at < data.size(); at += piece)
        EXPECT_TRUE(deflate.Write(bytes + at, std::min(piece, data.size() - at), nullptr));
    EXPECT_TRUE(deflate.Finish(nullptr));
    c.crc = deflate.Crc();
    c.in = deflate.TotalIn();
    c.out = deflate.TotalOut();
    c.chunks = deflate.Chunks();
    return c;
}

std::size_t OneZlibStream(const std::string& data, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t made = z.total_out;
    deflateEnd(&z);
    return made;
}

std::uint32_t ZlibCrc(const std::string& data)
{
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

} // namespace

TEST(ChunkedDeflate, ChunksJoinIntoOneStreamOfExactlyTheInput)
{
    const std::string prose = Prose(700 * 1024, 1);
    const std::string mixed = SampleBytes(300 * 1024, 7) + std::string(100000, '\0') + Prose(90000, 2);
    struct Case {
        const char* what;
        std::string data;
        int level;
        unsigned threads;
        std::size_t chunk;
        std::size_t piece; // how the writer hands it over
    };
    const Case cases[] = {
        {"nothing at all", "", 9, 2, 64 * 1024, 1000},
        {"less than one chunk", prose.substr(0, 5000), 9, 2, 64 * 1024, 1000},
        {"exactly one chunk", prose.substr(0, 64 * 1024), 9, 2, 64 * 1024, 65535},
        {"whole chunks, the last one empty", prose.substr(0, 4 * 64 * 1024), 9, 3, 64 * 1024, 65535},
        {"chunks of the window's size", prose, 9, 4, 32 * 1024, 65535},
        {"chunks shorter than the window", prose, 6, 4, 1000, 777},
        {"one byte handed over at a time", prose.substr(0, 20000), 9, 2, 4096, 1},
        {"noise, zeros and text", mixed, 9, 4, 100 * 1024, 65535},
        {"level 1", mixed, 1, 2, 100 * 1024, 65535},
        {"one thread", prose, 9, 1, 50 * 1024, 65535},
        {"no thread: all on the caller's", prose, 9, 0, 50 * 1024, 65535},
        {"many threads, a window fuller than the data", prose.substr(0, 200000), 9, 16, 16 * 1024, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Chunked made = Deflate(c.data, c.level, c.threads, c.chunk, c.piece);
        EXPECT_EQ(RawInflate(made.stream, c.data.size()), c.data);
        EXPECT_EQ(made.crc, ZlibCrc(c.data));
        EXPECT_EQ(made.in, c.data.size());
        EXPECT_EQ(made.out, made.stream.size());
        EXPECT_EQ(made.chunks, c.data.size() / c.chunk + 1);
    }
}

// An archive does not depend on the cores of the machine that made it.
TEST(ChunkedDeflate, TheStreamIsTheSameWhateverTheThreads)
{
    const std::string data = Prose(600 * 1024, 8) + SampleBytes(100 * 1024, 9);
    const Chunked alone = Deflate(data, 9, 0, 64 * 1024, 65535);
    for (unsigned threads : {1u, 3u, 16u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_EQ(Deflate(data, 9, threads, 64 * 1024, 65535).stream, alone.stream);
    }
}

// Each chunk reaches back over its start: at level 9 the stream stays within 1% of one zlib
// stream even with chunks as short as 128 KiB (without the primed window it would be several
// percent larger on this text).
TEST(ChunkedDeflate, ChunksCostLessThanOnePercentOverOneStream)
{
    const std::string prose = Prose(4u << 20, 3);
    const std::size_t one = OneZlibStream(prose, 9);
    const Chunked made = Deflate(prose, 9, 4, 128 * 1024, 65535);
    EXPECT_LE(static_cast<double>(made.stream.size()), 1.01 * static_cast<double>(one))
        << made.stream.size() << " against " << one;
}

// A stop is heard while the writer waits for a chunk: it returns at once, with nothing more
// handed on, and the threads end with the object.
TEST(ChunkedDeflate, AStopWhileWaitingEndsTheStream)
{
    const std::string prose = Prose(2u << 20, 4);
    std::size_t handed = 0;
    std::atomic<bool> stop{false};
    const auto started = std::chrono::steady_clock::now();
    {
        keldor::ChunkedDeflate deflate(9, 1, [&handed](std::uint8_t*, std::size_t n) { handed += n; }, 256 * 1024);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(prose.data());
        // Two chunks fill the window of one thread; the third has to wait, and is stopped.
        stop = true;
        bool went = true;
        for (std::size_t at = 0; at < prose.size() && went; at += 65536)
            went = deflate.Write(bytes + at, 65536, [&stop] { return stop.load(); });
        EXPECT_FALSE(went);
        EXPECT_FALSE(deflate.Finish([] { return true; }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_LT(handed, prose.size() / 2);
}

// Inside an archive: an entry past the whole-buffer budget is deflated in chunks, plain and
// encrypted both ways, and every peer reads it; it is no larger than one stream would be by
// more than a few bytes a chunk.
TEST(ChunkedDeflate, AnEntryStreamedInChunksReadsWithEveryPeer)
{
    TempDir dir;
    const std::string big = Prose(900 * 1024, 5) + SampleBytes(200 * 1024, 6);
    const std::string small = "a few words\n";
    const std::string bigPath = dir.Write("big.txt", big);
    const std::string smallPath = dir.Write("small.txt", small);
    struct Case {
        const char* what;
        std::string password;
        CZipArchive::Encryption encryption;
    };
    const Case cases[] = {
        {"plain", "", CZipArchive::Encryption::Traditional},
        {"traditional encryption", "chunk pass", CZipArchive::Encryption::Traditional},
        {"AES", "chunk pass", CZipArchive::Encryption::Aes256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir.File("chunked.zip");
        std::filesystem::remove(archive);
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipCreate);
        zip.m_wholeBufferBudget = 256 * 1024;
        zip.m_deflateChunk = 100 * 1024;
        zip.m_aheadThreads = 4;
        if (!c.password.empty()) {
            zip.SetPassword(c.password);
            zip.SetEncryption(c.encryption);
        }
        ASSERT_TRUE(zip.AddFile(bigPath, false));
        ASSERT_TRUE(zip.AddFile(smallPath, false));
        EXPECT_EQ(zip.m_codecCounts.chunkedDeflates, 1u);
        CZipFileHeader h;
        zip.GetEntryInfo(h, 0);
        EXPECT_EQ(h.m_uncompressedSize, big.size());
        const bool aes = c.encryption != CZipArchive::Encryption::Traditional;
        if (!aes) {
            EXPECT_EQ(h.m_crc32, ZlibCrc(big));
        }
        if (c.password.empty()) {
            EXPECT_LE(h.m_compressedSize, OneZlibStream(big, 9) + 64 * (big.size() / zip.m_deflateChunk + 1));
        }
        zip.Close();
        if (!aes) {
            EXPECT_EQ(PeerProblems(archive, {{"big.txt", big}, {"small.txt", small}}, c.password), "");
            continue;
        }
        // Of the peers only 7-Zip reads AES; the entry's own check is its authentication code.
        CZipArchive back;
        back.Open(archive, CZipArchive::zipOpenReadOnly);
        back.SetPassword(c.password);
        EXPECT_TRUE(back.TestEntry(0));
        back.Close();
        if (std::system("command -v 7zz >/dev/null 2>&1") == 0) {
            EXPECT_EQ(std::system(("7zz t -bso0 -bsp0 '-p" + c.password + "' '" + archive + "'").c_str()), 0);
        }
    }
}
