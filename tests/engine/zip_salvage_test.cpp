// Damaged archives the project makes itself: a tree archived by Info-ZIP zip (plain,
// streamed with data descriptors, encrypted), then truncated, stripped of its directory,
// given bytes in front or flipped bits. Whatever passes its test must extract exactly as the
// original; every entry the damage did not touch must come back.

#include "support/ReadFixtures.h"
#include "support/ZipBuilder.h"

#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

using namespace keldor::test;

namespace {

using Contents = std::map<std::string, std::string>; // entry name -> bytes

// Files of many sizes (empty, one byte, around the transfer chunks), nested folders.
Contents MakeTree(const std::filesystem::path& root)
{
    Contents files;
    const std::vector<std::pair<std::string, std::size_t>> shape = {
        {"tree/empty.txt", 0},          {"tree/one.bin", 1},
        {"tree/a/small.txt", 300},      {"tree/a/b/mid.dat", 20000},
        {"tree/a/b/large.dat", 150000}, {"tree/c/chunk.dat", 65536},
        {"tree/c/notes.txt", 4000},     {"tree/z/last.bin", 9000},
    };
    // Seeds run from 7 for empty.txt to 14 for last.bin, so each file has a seed of its own and a
    // fixed one from run to run.
    std::uint32_t seed = 7;
    for (const auto& [name, size] : shape) {
        const std::string data = SampleBytes(size, seed++);
        const auto path = root / name;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before zip reads it.
        std::ofstream(path, std::ios::binary) << data;
        files[name] = data;
    }
    return files;
}

// Everything the engine reads from an archive: per file entry whether it tested good, and
// the bytes extracted from the good ones.
struct Salvage {
    // Holds only entries that passed the test and were then extracted; the bytes are read back
    // from disk.
    Contents good;
    // Entries that failed either step, by returning false or by throwing.
    std::set<std::string> bad;
    bool damaged = false;
};

Salvage Read(const TempDir& dir, const std::vector<std::uint8_t>& bytes, const std::string& password)
{
    Salvage s;
    const std::string path = dir.Write("damaged.zip", bytes);
    const std::string out = dir.File("out");
    std::filesystem::remove_all(out);
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    s.damaged = zip.IsHeaderDamaged();
    zip.SetPassword(password);
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        const auto index = static_cast<std::uint16_t>(i);
        CZipFileHeader h;
        zip.GetEntryInfo(h, index);
        // zip -r also stores the folders. The original contents hold files only, so a folder
        // counted here would be reported as a phantom entry.
        if (zip.IsEntryDirectory(index))
            continue;
        bool ok = false;
        try {
            // Extraction runs only after a passed test. An exception marks this one entry bad and
            // the loop goes on, so a damaged entry cannot hide those behind it.
            ok = zip.TestEntry(index) && zip.ExtractEntry(index, out);
        } catch (const std::exception&) {
            ok = false;
        }
        if (ok)
            s.good[h.GetName()] = Str(ReadFileBytes(out + "/" + h.GetName()));
        else
            s.bad.insert(h.GetName());
    }
    return s;
}

// Position of the central directory named by the end record (the last 22 bytes: no comment).
std::size_t DirectoryOffset(const std::vector<std::uint8_t>& b)
{
    const std::size_t end = b.size() - 22;
    // Little-endian: bytes 10 27 00 00 (hex) give 10000. The top byte is widened first because
    // shifting a value of 0x80 or more by 24 would not fit an int.
    return b[end + 16] | (b[end + 17] << 8) | (b[end + 18] << 16) | (static_cast<std::size_t>(b[end + 19]) << 24);
}

// Where each entry's record (header, data, descriptor) ends, from the intact listing.
std::map<std::string, std::size_t> RecordEnds(const std::vector<std::uint8_t>& b)
{
    std::map<std::string, std::size_t> ends;
    const std::size_t dir = DirectoryOffset(b);
    std::vector<std::size_t> starts;
    std::map<std::size_t, std::string> names;
    // Hops from header to header, starting at offset 0, so the archive must be intact with nothing
    // in front of it. Setting p to the directory's offset ends the walk.
    for (std::size_t p = 0; p + 30 <= dir;) {
        const std::size_t nameLen = b[p + 26] | (b[p + 27] << 8);
        names[p] = std::string(b.begin() + static_cast<std::ptrdiff_t>(p + 30),
                               b.begin() + static_cast<std::ptrdiff_t>(p + 30 + nameLen));
        // The next local header (or the directory) bounds this record.
        std::size_t q = p + 30;
        // Searching for the next signature works for plain and streamed archives alike; a streamed
        // header is written before the sizes are known, so they cannot be used to step over the
        // data.
        while (q + 4 <= dir && !(b[q] == 'P' && b[q + 1] == 'K' && b[q + 2] == 3 && b[q + 3] == 4))
            ++q;
        // Without a further header the search stops 3 bytes short of the directory: with dir at
        // 1000, q ends at 997, and 997 + 4 > 1000 selects 1000 as the end.
        ends[names[p]] = q + 4 > dir ? dir : q;
        p = q + 4 > dir ? dir : q;
    }
    return ends;
}

// GoogleTest builds a new fixture for each test, so every test archives a fresh tree. Both zip
// helpers run inside the temporary folder, which makes the stored names start with "tree/" and
// match the keys of the original contents.
class SalvageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        original = MakeTree(dir.Path());
    }

    // zip writing to a pipe cannot seek back: every entry gets a data descriptor.
    std::vector<std::uint8_t> StreamedZip(const std::string& options = {})
    {
        int status = 0;
        const std::string out = dir.File("streamed.zip");
        RunCommand("cd " + ShellQuote(dir.Path().string()) + " && zip -q -r " + options + " - tree | cat > " +
                       ShellQuote(out),
                   &status);
        EXPECT_EQ(status, 0);
        return ReadFileBytes(out);
    }

    // Here zip writes to a real file, so it can go back and fill in the sizes in the local
    // headers.
    std::vector<std::uint8_t> PlainZip(const std::string& options = {})
    {
        int status = 0;
        const std::string out = dir.File("plain.zip");
        // zip updates an archive that already exists, so a second call would otherwise build on
        // the first one's entries.
        std::filesystem::remove(out);
        RunCommand("cd " + ShellQuote(dir.Path().string()) + " && zip -q -r " + options + " " + ShellQuote(out) +
                       " tree",
                   &status);
        EXPECT_EQ(status, 0);
        return ReadFileBytes(out);
    }

    // Nothing comes back different from the original; the expected names come back.
    void ExpectSalvage(const Salvage& s, const std::set<std::string>& mustComeBack)
    {
        // Failed entries are not judged here; tests that care look at the bad set themselves. The
        // ASSERT leaves this helper before at() could throw for an unknown name.
        for (const auto& [name, data] : s.good) {
            ASSERT_TRUE(original.count(name)) << "phantom entry " << name;
            EXPECT_TRUE(data == original.at(name)) << name << " passed its test but differs";
        }
        for (const auto& name : mustComeBack)
            EXPECT_TRUE(s.good.count(name)) << name << " was not salvaged";
    }

    std::set<std::string> AllNames() const
    {
        std::set<std::string> names;
        for (const auto& [name, data] : original)
            names.insert(name);
        return names;
    }

    // Holds the tree, the archives and the extracted output side by side; only the "tree"
    // subfolder is archived.
    TempDir dir;
    Contents original;
};

TEST_F(SalvageTest, TruncatedArchivesKeepEveryEntryBeforeTheCut)
{
    for (const bool streamed : {false, true}) {
        const auto whole = streamed ? StreamedZip() : PlainZip();
        ASSERT_GT(whole.size(), 1000u);
        // Taken from the whole archive, since the cut one no longer has the end record this relies
        // on.
        const auto ends = RecordEnds(whole);
        for (const int percent : {30, 60, 95}) {
            SCOPED_TRACE((streamed ? "streamed, cut at " : "cut at ") + std::to_string(percent) + "%");
            // Multiplied before dividing, as percent / 100 alone would be 0. Even at 95% more than
            // 22 bytes go, so the end record is always lost.
            const std::size_t cut = whole.size() * static_cast<std::size_t>(percent) / 100;
            const std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const Salvage s = Read(dir, bytes, {});
            EXPECT_TRUE(s.damaged);
            std::set<std::string> before;
            // A record ending exactly at the cut is still whole and must come back. The lookup in
            // the original drops the folder entries.
            for (const auto& [name, end] : ends)
                if (end <= cut && original.count(name))
                    before.insert(name);
            EXPECT_FALSE(before.empty());
            ExpectSalvage(s, before);
        }
    }
}

TEST_F(SalvageTest, LostDirectoryAndBytesInFront)
{
    const auto plain = PlainZip();
    const auto streamed = StreamedZip();
    // 17 bytes of script and 4000 of sample data: everything behind the stub lies 4017 bytes
    // further on than the archive's own offsets say.
    const std::string stub = "#!/bin/sh\nexit 0\n" + SampleBytes(4000, 99);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool damaged;
    };
    std::vector<Case> cases;
    // Takes a copy, so the caller's archive stays whole for the other cases.
    auto noDirectory = [](std::vector<std::uint8_t> b) {
        b.resize(DirectoryOffset(b));
        return b;
    };
    auto withStub = [&](const std::vector<std::uint8_t>& b) {
        std::vector<std::uint8_t> out(stub.begin(), stub.end());
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    // Keeps the file's length but wipes everything from the directory on, end record included.
    auto zeroDirectory = [](std::vector<std::uint8_t> b) {
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(DirectoryOffset(b)), b.end(), 0);
        return b;
    };
    cases.push_back({"directory and end record cut off", noDirectory(plain), true});
    cases.push_back({"streamed, directory cut off", noDirectory(streamed), true});
    cases.push_back({"directory overwritten with zeros", zeroDirectory(plain), true});
    // The one case that must not count as damaged: all offsets are off by the same 4017 bytes, and
    // the directory itself is complete.
    cases.push_back({"stub in front, directory intact", withStub(plain), false});
    // The directory goes before the stub is added, because its offset is counted from the
    // archive's own start and would point 4017 bytes too early afterwards.
    cases.push_back({"stub in front, directory cut off", withStub(noDirectory(plain)), true});
    cases.push_back({"stub in front, streamed, directory overwritten", withStub(zeroDirectory(streamed)), true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Salvage s = Read(dir, c.bytes, {});
        EXPECT_EQ(s.damaged, c.damaged);
        ExpectSalvage(s, AllNames());
        EXPECT_TRUE(s.bad.empty());
    }
}

TEST_F(SalvageTest, FlippedBitsFailOnlyTheEntriesTheyHit)
{
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "plain");
        auto bytes = streamed ? StreamedZip() : PlainZip();
        const auto ends = RecordEnds(bytes);
        // One flipped byte in the middle of the large file's data.
        const std::string hit = "tree/a/b/large.dat";
        ASSERT_TRUE(ends.count(hit));
        // Counted back from the record's end, far enough to clear a trailing data descriptor. The
        // XOR changes a single bit and leaves the length and all offsets as they were.
        bytes[ends.at(hit) - 5000] ^= 0x10;
        for (const bool lostDirectory : {false, true}) {
            SCOPED_TRACE(lostDirectory ? "directory lost" : "directory intact");
            auto damaged = bytes;
            if (lostDirectory)
                damaged.resize(DirectoryOffset(damaged));
            const Salvage s = Read(dir, damaged, {});
            std::set<std::string> others = AllNames();
            others.erase(hit);
            ExpectSalvage(s, others);
            // The damaged entry must still be listed and fail; dropping it silently would not do,
            // with or without the directory.
            EXPECT_EQ(s.bad, std::set<std::string>{hit});
        }
    }
}

TEST_F(SalvageTest, EncryptedArchivesSalvageWithThePassword)
{
    const auto plain = PlainZip("-P secret");
    const auto streamed = StreamedZip("-P secret");
    for (const std::vector<std::uint8_t>* whole : {&plain, &streamed}) {
        SCOPED_TRACE(whole == &plain ? "plain" : "streamed");
        auto noDirectory = *whole;
        noDirectory.resize(DirectoryOffset(noDirectory));
        auto cut = *whole;
        cut.resize(cut.size() * 6 / 10);
        // Pointers let the loop body tell by address which variant it has.
        for (const auto* bytes : std::vector<const std::vector<std::uint8_t>*>{whole, &noDirectory, &cut}) {
            const Salvage withPassword = Read(dir, *bytes, "secret");
            // For the cut archive no particular name is required; the check below that something
            // came back keeps that case from passing with nothing salvaged.
            const std::set<std::string> expected = bytes == &cut ? std::set<std::string>{} : AllNames();
            ExpectSalvage(withPassword, expected);
            EXPECT_FALSE(withPassword.good.empty());
            // A wrong password passes nothing off as good but the empty files, which have no
            // data to decrypt wrongly.
            const Salvage wrong = Read(dir, *bytes, "wrong");
            // No name has to come back, but whatever passes must still equal the original.
            // Together with the check for empty data, that leaves only tree/empty.txt able to
            // pass.
            ExpectSalvage(wrong, {});
            for (const auto& [name, data] : wrong.good)
                EXPECT_TRUE(data.empty()) << name;
        }
    }
}

} // namespace
