// A damaged deflated entry's good front kept as it is stored (DecodeSalvagedPrefix,
// AddSalvagedPrefix): the new entry must hold exactly what an extraction of the damaged
// entry writes, whatever wrote the archive and wherever the damage is, and the peers must
// accept it. The whole blocks before the damage are copied, not deflated again.

#include "support/PeerCheck.h"
#include "support/ZipBuilder.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <functional>
#include <random>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Only the exit status of the shell's own "command -v" counts, so its output is thrown away. The
// name goes into the command line unquoted and must therefore be a plain word, as the tool names
// in the writers table are.
bool HaveTool(const std::string& tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Grows whole lines until size is reached, then cuts to exactly size bytes, so the last line may
// be broken off. The fixed wording deflates well, while the random numbers keep the packed data
// from shrinking to almost nothing.
std::string LogText(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size)
        s += "2021-03-04 12:" + std::to_string(10 + rng() % 50) + " INFO request " + std::to_string(rng()) +
             " path=/api/v1/items/" + std::to_string(rng() % 9999) + " status=200\n";
    s.resize(size);
    return s;
}

// Each byte is the low eight bits of one draw. Deflate cannot shrink such data, so a writer may
// choose to store it, a case the test below has to allow for.
std::string Noise(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Where the entry's stored data lies in the archive file.
struct DataSpan {
    std::size_t at = 0;
    std::size_t size = 0;
};

// The start is worked out from the local header, because its name and extra lengths (at 26 and 28)
// need not match those of the directory. With the header at 0, the name "log.txt" and no extra
// field, the data begin at 30 + 7 + 0 = 37. The size comes from the directory, since a local
// header may leave it to a data descriptor. The bytes must be the contents of the archive at that
// path.
DataSpan DataOf(const std::vector<std::uint8_t>& bytes, const std::string& archive, const std::string& name)
{
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    const int index = zip.FindEntry(name, true);
    EXPECT_GE(index, 0);
    CZipFileHeader h;
    zip.GetEntryInfo(h, static_cast<std::uint32_t>(index));
    const auto local = static_cast<std::size_t>(h.m_localHeaderOffset);
    const std::size_t at = local + CZipFileHeader::kLocalSize + keldor::LoadU16(bytes, local + 26) +
                           keldor::LoadU16(bytes, local + 28);
    return {at, static_cast<std::size_t>(h.m_compressedSize)};
}

using Damage = std::function<void(std::vector<std::uint8_t>&, const DataSpan&)>;

// XOR with 0xFF inverts all eight bits, so each byte is sure to change whatever it held. There is
// no bounds check: the caller keeps at + count within the bytes.
void Flip(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        bytes[at + i] ^= 0xFF;
}

TEST(ZipSalvagedPrefix, TheNewEntryHoldsExactlyWhatTheExtractionOfTheDamagedOneWrites)
{
    struct Writer {
        const char* name;
        const char* tool;
        std::string command; // run in the folder of the files, writes ../in.zip
    };
    const Writer writers[] = {
        {"Python zipfile", "python3",
         "python3 -c \"import zipfile,os\nwith zipfile.ZipFile('../in.zip','w',zipfile.ZIP_DEFLATED) as z:\n"
         " [z.write(f) for f in sorted(os.listdir('.'))]\""},
        {"zip -9", "zip", "zip -qX9 ../in.zip log.txt noise.bin small.txt"},
        {"7zz", "7zz", "7zz a -tzip -mx=9 ../in.zip log.txt noise.bin small.txt >/dev/null"},
    };
    struct Kind {
        const char* name;
        Damage damage;
        bool early; // damage this early may leave no whole block in front of it
    };
    // Positions are relative to the entry's packed size, so one table serves every file and
    // writer. For 1000 packed bytes the first kind inverts bytes 300 to 303. The last two kinds
    // use fixed distances of 20 and 40 bytes and need an entry longer than that.
    const Kind kinds[] = {
        {"4 inverted bytes at 30%", [](auto& b, const DataSpan& d) { Flip(b, d.at + d.size * 3 / 10, 4); }, false},
        {"a zeroed 4 KiB sector at half",
         [](auto& b, const DataSpan& d) {
             // The length is capped at half the entry so that a short one is zeroed to its end at
             // most: with 1000 packed bytes, 500 are cleared from 500 on, and the next header
             // stays whole.
             std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(d.at + d.size / 2), std::min<std::size_t>(4096, d.size / 2), 0);
         },
         false},
        {"a byte in the last block", [](auto& b, const DataSpan& d) { Flip(b, d.at + d.size - 20, 1); }, false},
        {"a byte in the first block", [](auto& b, const DataSpan& d) { Flip(b, d.at + 40, 1); }, true},
    };
    const std::map<std::string, std::string> files = {
        {"log.txt", LogText(900000, 1)}, {"noise.bin", Noise(300000, 2)}, {"small.txt", LogText(3000, 3)}};

    for (const Writer& writer : writers) {
        // A missing tool skips its own writer only; the others still run.
        if (!HaveTool(writer.tool)) {
            std::cout << "[  SKIPPED ] " << writer.name << ": " << writer.tool << " is not installed\n";
            continue;
        }
        // Each writer gets a fresh folder, because zip and 7zz add to an in.zip that already
        // exists instead of starting a new one.
        TempDir dir;
        fs::create_directories(dir.Path() / "files");
        for (const auto& [name, data] : files)
            dir.Write("files/" + name, data);
        RunCommand("cd " + ShellQuote((dir.Path() / "files").string()) + " && " + writer.command);
        const std::vector<std::uint8_t> intact = ReadFileBytes(dir.File("in.zip"));
        ASSERT_FALSE(intact.empty()) << writer.name;

        for (const Kind& kind : kinds) {
            for (const char* name : {"log.txt", "noise.bin", "small.txt"}) {
                SCOPED_TRACE(std::string(writer.name) + ", " + kind.name + ", " + name);
                // Damage is done to a copy, so that no case inherits the damage of the one before.
                // It never changes the length, so the span measured in in.zip also holds for
                // damaged.zip.
                std::vector<std::uint8_t> bytes = intact;
                const DataSpan span = DataOf(bytes, dir.File("in.zip"), name);
                kind.damage(bytes, span);
                const std::string damaged = dir.Write("damaged.zip", bytes);

                CZipArchive source;
                source.Open(damaged, CZipArchive::zipOpenReadOnly);
                const auto index = static_cast<std::uint32_t>(source.FindEntry(name, true));
                // Without this, output left by an earlier case could pass for the salvage of this
                // one.
                fs::remove_all(dir.Path() / "out");
                // A false result and an exception both count as noticing the damage.
                bool extracted = true;
                try {
                    extracted = source.ExtractEntry(index, dir.File("out"));
                } catch (...) {
                    extracted = false;
                }
                try {
                    source.CloseEntry(std::string(), true);
                } catch (...) {
                }
                EXPECT_FALSE(extracted) << "the damage goes unnoticed";
                // What the failed extraction left on disk is the reference for all the checks that
                // follow.
                const std::vector<std::uint8_t> salvage = ReadFileBytes(dir.File("out/" + std::string(name)));

                const auto prefix = source.DecodeSalvagedPrefix(index);
                CZipFileHeader entry;
                source.GetEntryInfo(entry, index);
                if (entry.m_method != 8) { // stored by its writer: nothing to decode
                    EXPECT_FALSE(prefix.has_value());
                    continue;
                }
                ASSERT_TRUE(prefix.has_value());
                EXPECT_EQ(prefix->size, salvage.size());
                EXPECT_EQ(prefix->crc, keldor::Crc32(0, salvage.data(), salvage.size()));
                // One block: nothing in front of the damage to keep. A large entry keeps much
                // of its stored data unless the damage came early.
                const bool single = std::string(name) == "small.txt";
                if (single) {
                    EXPECT_EQ(prefix->cut.Bits(), 0u);
                } else if (!kind.early) {
                    // The earliest damage that gets here lies at 30%, and the block it hits is
                    // lost as a whole, hence the lower bar of a fifth. With 400000 packed bytes
                    // the damage starts at 120000 and at least 80000 must be kept.
                    EXPECT_GE(prefix->cut.Bits() / 8, span.size / 5);
                }

                const std::string targetPath = dir.File("target.zip");
                fs::remove(targetPath);
                CZipArchive target;
                target.Open(targetPath, CZipArchive::zipCreate);
                const bool added = target.AddSalvagedPrefix(source, index, *prefix, name, "salvaged");
                target.Close();
                // The add must succeed exactly when at least one whole block lies in front of the
                // damage. A refusal must still leave a target that closes into a readable archive
                // without entries.
                EXPECT_EQ(added, prefix->cut.Bits() > 0);
                if (!added) {
                    CZipArchive empty;
                    empty.Open(targetPath, CZipArchive::zipOpenReadOnly);
                    EXPECT_EQ(empty.GetEntryCount(), 0);
                    continue;
                }
                // The peers must get the whole salvage, including the bytes decoded between the
                // last whole block and the damage, not just what the copied blocks hold.
                EXPECT_EQ(PeerProblems(targetPath, {{name, std::string(salvage.begin(), salvage.end())}}), "");
                CZipArchive back;
                back.Open(targetPath, CZipArchive::zipOpenReadOnly);
                CZipFileHeader h;
                back.GetEntryInfo(h, 0);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.m_comment.GetBuffer()), h.m_comment.GetSize()),
                          "salvaged");
                EXPECT_EQ(h.m_uncompressedSize, salvage.size());
                // The kept blocks are the source's own bytes.
                const std::vector<std::uint8_t> written = ReadFileBytes(targetPath);
                // Deflate blocks may end at any bit, so only whole bytes are compared. A cut at
                // bit 803 gives 100 bytes; the last 3 bits share a byte with whatever follows them
                // in the new entry and are left out.
                const std::size_t kept = static_cast<std::size_t>(prefix->cut.Bits() / 8);
                const DataSpan copy = DataOf(written, targetPath, name);
                EXPECT_TRUE(std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(span.at),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(span.at + kept),
                                       written.begin() + static_cast<std::ptrdiff_t>(copy.at)));
            }
        }
    }
}

} // namespace

// A caller that stops (a cancel) gets nothing, and the target stays as it was.
TEST(ZipSalvagedPrefix, AStopLeavesNothingBehind)
{
    TempDir dir;
    dir.Write("log.txt", LogText(900000, 4));
    RunCommand("cd " + ShellQuote(dir.Path().string()) +
               " && python3 -c \"import zipfile\nwith zipfile.ZipFile('in.zip','w',zipfile.ZIP_DEFLATED) as z: "
               "z.write('log.txt')\"");
    std::vector<std::uint8_t> bytes = ReadFileBytes(dir.File("in.zip"));
    ASSERT_FALSE(bytes.empty()) << "python3 wrote no archive";
    const DataSpan span = DataOf(bytes, dir.File("in.zip"), "log.txt");
    // Damage this late leaves whole blocks in front of it, which the stopped add further down
    // needs in order to have something to copy.
    Flip(bytes, span.at + span.size * 3 / 4, 4);
    const std::string damaged = dir.Write("damaged.zip", bytes);

    CZipArchive source;
    source.Open(damaged, CZipArchive::zipOpenReadOnly);
    int calls = 0;
    // The callback agrees twice and refuses the third time. A count of exactly 3 shows that nobody
    // asks again after the refusal, and the full decode that follows shows that the source is
    // still usable.
    EXPECT_FALSE(source.DecodeSalvagedPrefix(0, [&](std::uint64_t, std::uint64_t, void*) { return ++calls < 3; }));
    EXPECT_EQ(calls, 3);
    const auto prefix = source.DecodeSalvagedPrefix(0);
    ASSERT_TRUE(prefix.has_value());
    ASSERT_GT(prefix->cut.Bits(), 0u);

    const std::string targetPath = dir.File("target.zip");
    CZipArchive target;
    target.Open(targetPath, CZipArchive::zipCreate);
    target.AddSalvagedPrefix(source, 0, *prefix, "first.txt", "");
    // Taken while the target is still open, so that the same measure after the stopped add shows
    // whether anything of it stayed in the file.
    const auto length = fs::file_size(targetPath);
    EXPECT_FALSE(target.AddSalvagedPrefix(source, 0, *prefix, "stopped.txt", "",
                                          [](std::uint64_t, std::uint64_t, void*) { return false; }));
    EXPECT_EQ(target.GetEntryCount(), 1);
    EXPECT_EQ(fs::file_size(targetPath), length);
    target.Close();
    // Run only to get the reference bytes. The failure is expected, and what reached the disk
    // before it is what first.txt must hold.
    try {
        source.ExtractEntry(0, dir.File("out"));
    } catch (...) {
    }
    const std::vector<std::uint8_t> salvage = ReadFileBytes(dir.File("out/log.txt"));
    EXPECT_EQ(PeerProblems(targetPath, {{"first.txt", std::string(salvage.begin(), salvage.end())}}), "");
}
