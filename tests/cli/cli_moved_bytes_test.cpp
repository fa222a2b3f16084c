// Repair of damage that moves bytes or leaves old ones behind: a sector inserted into an
// entry, 64 KiB repeated by a resumed download, a smaller archive written over a larger one
// without cutting the file, a header that is only bytes inside another entry's data. Every
// file whose bytes are in the damaged file comes back whole, once, nothing comes back that
// was never in the archive, and the peers read the repaired archive cleanly.

#include "CliRun.h"
#include "support/PeerCheck.h"
#include "support/ReadFixtures.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace keldor::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Words of random letters: text that deflates into Huffman blocks.
std::string Words(std::size_t size, std::uint32_t seed)
{
    std::string text;
    std::uint32_t state = seed * 2654435761u + 1;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t length = 2 + (state >> 16) % 8;
        for (std::uint32_t k = 0; k < length; ++k) {
            state = state * 1103515245u + 12345u;
            text += static_cast<char>('a' + (state >> 16) % 26);
        }
        text += ' ';
    }
    text.resize(size);
    return text;
}

struct Archive {
    Bytes bytes;
    std::vector<std::uint64_t> headers; // local header offsets, in order
    ExpectedEntries contents;
};

Archive Make(const std::string& prefix, const std::vector<std::size_t>& sizes, std::uint32_t seed)
{
    Archive a;
    std::vector<RawEntry> entries;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = prefix + std::to_string(i) + ".txt";
        const std::string content = Words(sizes[i], seed + static_cast<std::uint32_t>(i));
        entries.push_back(DeflatedEntry(name, content));
        a.contents[name] = content;
        a.headers.push_back(at);
        at += 30 + name.size() + entries.back().data.size();
    }
    a.bytes = BuildArchive(entries);
    return a;
}

Bytes Spliced(const Bytes& front, std::uint64_t cut, const Bytes& back, std::uint64_t from)
{
    Bytes b(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(cut));
    b.insert(b.end(), back.begin() + static_cast<std::ptrdiff_t>(from), back.end());
    return b;
}

} // namespace

TEST(CliMovedBytes, EveryFileWhoseBytesAreThereComesBackWholeAndOnce)
{
    TempDir dir;
    CliRunner cli;

    // A sector of junk inside m2.
    const Archive sector = Make("m", {30000, 40000, 50000, 30000, 20000, 35000}, 1);
    const std::uint64_t insertAt = (sector.headers[2] + 9000) / 512 * 512;
    const std::string junk = SampleBytes(512, 3);
    Bytes inserted = Spliced(sector.bytes, insertAt, Bytes(junk.begin(), junk.end()), 0);
    inserted.insert(inserted.end(), sector.bytes.begin() + static_cast<std::ptrdiff_t>(insertAt), sector.bytes.end());

    // A download resumed 64 KiB too early, once inside r1 (larger than the repeat) and its
    // neighbours, whose headers are then in both copies.
    const Archive resumed = Make("r", {60000, 400000, 30000, 30000, 30000, 30000}, 20);
    const std::uint64_t resumeInside = resumed.headers[1] + 100000;
    const std::uint64_t resumeBetween = resumed.headers[4] + 2000;

    // A smaller archive written over a larger one of the same names.
    const Archive older = Make("w", {30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000}, 40);
    const Archive newer = Make("w", {20000, 20000, 20000, 20000, 20000}, 60);
    const Bytes stale = Spliced(newer.bytes, newer.bytes.size(), older.bytes, newer.bytes.size());

    struct Case {
        const char* what;
        Bytes bytes;
        ExpectedEntries expected;
    };
    const Case cases[] = {
        {"a sector inserted into an entry", inserted, sector.contents},
        {"64 KiB repeated inside an entry", Spliced(resumed.bytes, resumeInside, resumed.bytes, resumeInside - 65536),
         resumed.contents},
        {"64 KiB repeated across entries", Spliced(resumed.bytes, resumeBetween, resumed.bytes, resumeBetween - 65536),
         resumed.contents},
        {"an old directory behind a new archive", stale, newer.contents},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const std::string source = dir.Write("damaged" + std::to_string(n) + ".zip", c.bytes);
        const std::string target = dir.File("repaired" + std::to_string(n) + ".zip");
        const CliResult r = cli.Run("repair " + Q(source) + " -o " + Q(target));
        // 0 when every entry was found intact where it really lies, 1 when one was corrupt.
        EXPECT_LE(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("header is damaged"), std::string::npos) << r.out;
        EXPECT_EQ(PeerProblems(target, c.expected), "") << r.out;
        EXPECT_EQ(r.out.find("failed"), std::string::npos) << "nothing whose bytes are there is lost\n" << r.out;
    }
    // Only the entry that held the junk is named corrupt: the others were found intact.
    const CliResult tested = cli.Run("test " + Q(dir.File("damaged1.zip")));
    EXPECT_NE(tested.out.find("Of these 1 are corrupt"), std::string::npos) << tested.out;
    EXPECT_NE(tested.out.find("m2.txt"), std::string::npos) << tested.out;
}

TEST(CliMovedBytes, NoEntryComesFromAHeaderInsideAnotherEntrysData)
{
    // No directory; an entry of stored deflate blocks holds a local signature and a header
    // behind it (a one-byte name of 0x1C, nothing else), and the next header is damaged, so
    // that the entry's end leads to no record.
    TempDir dir;
    CliRunner cli;
    const std::string fake = std::string("PK\x03\x04\x14\0\0\0\0\0\0\0\0\0", 14) + std::string(12, '\0') +
                             std::string("\x01\0\0\0\x1c", 5);
    const std::string held = Words(3000, 1) + fake + Words(3000, 2);
    RawEntry holder = DeflatedEntry("holder.bin", held);
    holder.data = RawDeflate(held, 0);
    holder.compressedSize = static_cast<std::uint32_t>(holder.data.size());
    Bytes bytes = BuildArchive({DeflatedEntry("a.txt", Words(5000, 3)), holder, DeflatedEntry("b.txt", Words(5000, 4)),
                                DeflatedEntry("c.txt", Words(5000, 5))},
                               false);
    const auto b = std::search(bytes.begin(), bytes.end(), std::begin("b.txt"), std::end("b.txt") - 1);
    ASSERT_NE(b, bytes.end());
    std::fill(b - 30, b - 26, 0);
    const std::string source = dir.Write("walk.zip", bytes);
    const std::string target = dir.File("walk-repaired.zip");
    const CliResult r = cli.Run("repair " + Q(source) + " -o " + Q(target));
    EXPECT_LE(r.status, 1) << r.out << r.err;
    EXPECT_EQ(PeerProblems(target, {{"a.txt", Words(5000, 3)}, {"holder.bin", held}, {"c.txt", Words(5000, 5)}}), "")
        << r.out;
}
