// Entries compressed with bzip2, LZMA, xz and Zstandard, written at test time by 7-Zip, Python's
// zipfile (to a file, and to a pipe, which gives data descriptors), Info-ZIP zip and, for the
// methods none of those writes, by ZipBuilder around a stream the xz and zstd tools made. Each
// archive is tested and extracted intact, with its directory cut off (the rebuild walk finds
// the entries) and with one byte of a stream flipped (the good front is kept, the entry named
// damaged). PPMd stays unsupported.

#include "support/ZipBuilder.h"

#include "engine/zip/DeepRecovery.h"
#include "engine/zip/EntryMethods.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace keldor::test;

namespace {

// Text that compresses well and spans two bzip2 blocks of 900 kB, and bytes that do not.
const std::string& TextFile()
{
    static const std::string text = [] {
        std::mt19937 random(7);
        std::vector<std::string> words;
        for (int i = 0; i < 400; ++i) {
            std::string w(2 + random() % 8, 'a');
            for (char& c : w)
                c = static_cast<char>('a' + random() % 12);
            words.push_back(w);
        }
        std::string out;
        while (out.size() < 1'300'000)
            out += words[random() % words.size()] + (random() % 13 == 0 ? "\n" : " ");
        return out;
    }();
    return text;
}

const std::string& NoiseFile()
{
    static const std::string noise = [] {
        std::mt19937 random(11);
        std::string out(5000, '\0');
        for (char& c : out)
            c = static_cast<char>(random());
        return out;
    }();
    return noise;
}

const char* kPythonFile = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', getattr(zipfile, sys.argv[2])) as z:
    z.write('a.txt'); z.write('b.bin')
)";
// Written to a pipe, zipfile cannot seek back: every entry gets a data descriptor.
const char* kPythonPipe = R"(
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w', getattr(zipfile, sys.argv[1])) as z:
    z.write('a.txt'); z.write('b.bin')
)";

bool Succeeds(const std::string& command)
{
    int status = 0;
    RunCommand("( " + command + " ) >/dev/null 2>&1", &status);
    return status == 0;
}

// One archive of a.txt then b.bin made around streams of a command-line compressor.
bool BuildAround(const TempDir& dir, const std::string& zip, const std::string& tool, std::uint16_t method,
                 bool descriptor)
{
    ZipBuilder b;
    for (const char* name : {"a.txt", "b.bin"}) {
        int status = 0;
        const std::string packed = RunCommand(tool + " -c " + ShellQuote(dir.File(name)), &status);
        if (status != 0)
            return false;
        FixtureEntry e{name, packed};
        e.method = method;
        e.descriptor = descriptor;
        e.plain = name == std::string("a.txt") ? TextFile() : NoiseFile();
        b.AddEntry(e);
    }
    dir.Write(zip, b.Finish());
    return true;
}

struct Writer {
    const char* name;
    std::uint16_t method;
    std::function<bool(const TempDir&, const std::string&)> make; // false: the writer is not here
};

std::string In(const TempDir& dir)
{
    return "cd " + ShellQuote(dir.Path().string()) + " && ";
}

std::vector<Writer> Writers()
{
    auto sevenZip = [](const char* method) {
        return [method](const TempDir& d, const std::string& zip) {
            return Succeeds(In(d) + "7zz a -tzip -mm=" + method + " " + ShellQuote(zip) + " a.txt b.bin");
        };
    };
    auto pythonFile = [](const char* method) {
        return [method](const TempDir& d, const std::string& zip) {
            return Succeeds(In(d) + "python3 -c " + ShellQuote(kPythonFile) + " " + ShellQuote(zip) + " " + method);
        };
    };
    auto pythonPipe = [](const char* method) {
        return [method](const TempDir& d, const std::string& zip) {
            return Succeeds(In(d) + "python3 -c " + ShellQuote(kPythonPipe) + " " + method + " | cat > " +
                            ShellQuote(zip));
        };
    };
    return {
        {"7zz Deflate64", 9, sevenZip("Deflate64")},
        {"7zz BZip2", 12, sevenZip("BZip2")},
        {"7zz LZMA", 14, sevenZip("LZMA")},
        {"7zz LZMA with end marker", 14, sevenZip("LZMA:eos")},
        {"7zz XZ", 95, sevenZip("XZ")},
        {"Python ZIP_BZIP2", 12, pythonFile("ZIP_BZIP2")},
        {"Python ZIP_LZMA", 14, pythonFile("ZIP_LZMA")},
        {"Python ZIP_BZIP2 to a pipe", 12, pythonPipe("ZIP_BZIP2")},
        {"Python ZIP_LZMA to a pipe", 14, pythonPipe("ZIP_LZMA")},
        {"Info-ZIP zip -Z bzip2", 12,
         [](const TempDir& d, const std::string& zip) {
             return Succeeds(In(d) + "zip -q -Z bzip2 " + ShellQuote(zip) + " a.txt b.bin");
         }},
        {"xz streams", 95,
         [](const TempDir& d, const std::string& zip) { return BuildAround(d, zip, "xz", 95, false); }},
        {"zstd streams", 93,
         [](const TempDir& d, const std::string& zip) { return BuildAround(d, zip, "zstd -q", 93, false); }},
        {"zstd streams with descriptors", 93,
         [](const TempDir& d, const std::string& zip) { return BuildAround(d, zip, "zstd -q", 93, true); }},
        {"zstd streams as method 20", 20,
         [](const TempDir& d, const std::string& zip) { return BuildAround(d, zip, "zstd -q", 20, false); }},
    };
}

std::string Expected(const std::string& name)
{
    return name == "a.txt" ? TextFile() : NoiseFile();
}

std::size_t CommonPrefix(const std::string& a, const std::string& b)
{
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())), b.begin()).first -
                                    a.begin());
}

// Tests and extracts every entry of path; each must come out exactly.
void ExpectWhole(const std::string& path, std::uint16_t method, bool rebuilt, const TempDir& out)
{
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    EXPECT_EQ(zip.IsHeaderDamaged(), rebuilt);
    ASSERT_EQ(zip.GetEntryCount(), 2);
    for (std::uint32_t i = 0; i < 2; ++i) {
        CZipFileHeader h;
        ASSERT_TRUE(zip.GetEntryInfo(h, i));
        SCOPED_TRACE(h.GetName());
        // Noise may be stored as it is (7-Zip does so).
        if (h.GetName() == "a.txt") {
            EXPECT_EQ(h.m_method, method);
        }
        EXPECT_EQ(keldor::UndecodableReason(h), "");
        EXPECT_TRUE(zip.TestEntry(i));
        EXPECT_TRUE(zip.ExtractEntry(i, out.Path().string()));
        EXPECT_TRUE(Str(ReadFileBytes(out.File(h.GetName()))) == Expected(h.GetName()));
    }
    zip.Close();
}

// A test that raises fails as one that returns false does.
bool Tests(CZipArchive& zip, std::uint32_t index)
{
    try {
        return zip.TestEntry(index);
    } catch (const std::exception&) {
        return false;
    }
}

std::uint32_t DirectoryOffset(const std::vector<std::uint8_t>& zip)
{
    return keldor::LoadU32(std::span<const std::uint8_t>(zip), zip.size() - 22 + 16);
}

} // namespace

TEST(ZipMethods, EveryWriterReadsBackIntactCutAndFlipped)
{
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        TempDir dir;
        dir.Write("a.txt", TextFile());
        dir.Write("b.bin", NoiseFile());
        const std::string zipPath = dir.File("made.zip");
        if (!writer.make(dir, zipPath)) {
            std::cout << "[ SKIPPED  ] " << writer.name << ": the writer is not installed\n";
            continue;
        }
        const std::vector<std::uint8_t> bytes = ReadFileBytes(zipPath);
        {
            SCOPED_TRACE("intact");
            TempDir out;
            ExpectWhole(zipPath, writer.method, false, out);
        }
        {
            SCOPED_TRACE("directory cut off");
            TempDir out;
            const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + DirectoryOffset(bytes));
            ExpectWhole(dir.Write("cut.zip", cut), writer.method, true, out);
        }
        {
            SCOPED_TRACE("one byte flipped in the middle of a.txt's data");
            // a.txt's data start behind its local header; its size is the directory's.
            CZipArchive intact;
            intact.Open(zipPath, CZipArchive::zipOpenReadOnly);
            CZipFileHeader a;
            ASSERT_TRUE(intact.GetEntryInfo(a, 0));
            ASSERT_EQ(a.GetName(), "a.txt");
            intact.Close();
            const std::size_t dataAt = 30 + keldor::LoadU16(std::span<const std::uint8_t>(bytes), 26) +
                                       keldor::LoadU16(std::span<const std::uint8_t>(bytes), 28);
            std::vector<std::uint8_t> flipped = bytes;
            flipped[dataAt + a.m_compressedSize * 3 / 4] ^= 0x55;
            const std::string damaged = dir.Write("flipped.zip", flipped);

            CZipArchive zip;
            zip.Open(damaged, CZipArchive::zipOpenReadOnly);
            EXPECT_FALSE(Tests(zip, 0));
            EXPECT_EQ(zip.GetLastFailure(), EntryFailure::Data);
            TempDir out;
            bool extracted = true;
            try {
                extracted = zip.ExtractEntry(0, out.Path().string());
            } catch (const std::exception&) {
                extracted = false;
                zip.CloseEntry(std::string(), true);
            }
            EXPECT_FALSE(extracted);
            // The front comes back as it was; a decoder may give a few bytes it misread past
            // the damage before it knows, never a front that is wrong. Deflate64 has no check
            // of its own, as deflate has none: what it decodes past a flipped bit stays, and
            // only the CRC at the end says so.
            const std::string front = Str(ReadFileBytes(out.File("a.txt")));
            EXPECT_LE(front.size(), TextFile().size());
            EXPECT_GE(CommonPrefix(front, TextFile()), TextFile().size() / 3);
            if (writer.method != 9) {
                EXPECT_GE(CommonPrefix(front, TextFile()) + 4096, front.size());
            }
            EXPECT_TRUE(zip.TestEntry(1));
            zip.Close();
        }
    }
}

TEST(ZipMethods, PpmdIsNotCheckedAndSaysWhy)
{
    TempDir dir;
    dir.Write("a.txt", TextFile());
    dir.Write("b.bin", NoiseFile());
    const std::string zipPath = dir.File("ppmd.zip");
    if (!Succeeds(In(dir) + "7zz a -tzip -mm=PPMd " + ShellQuote(zipPath) + " a.txt"))
        GTEST_SKIP() << "no 7zz to write PPMd with";
    CZipArchive zip;
    zip.Open(zipPath, CZipArchive::zipOpenReadOnly);
    CZipFileHeader h;
    ASSERT_TRUE(zip.GetEntryInfo(h, 0));
    EXPECT_EQ(keldor::UndecodableReason(h), "compression method 98 (PPMd) is not supported");
    EXPECT_FALSE(Tests(zip, 0));
    EXPECT_EQ(zip.GetLastFailure(), EntryFailure::Unsupported);
}

TEST(ZipMethods, StreamsCutShortOrEndingEarlyAreDamage)
{
    // A stream cut in its middle, and a stated size larger than the stream gives, are damage,
    // never an endless read nor a pass.
    for (const std::uint16_t method : {std::uint16_t{93}, std::uint16_t{95}}) {
        SCOPED_TRACE(method);
        TempDir dir;
        const std::string text = TextFile().substr(0, 200'000);
        dir.Write("a.txt", text);
        int status = 0;
        const std::string packed =
            RunCommand(std::string(method == 93 ? "zstd -q" : "xz") + " -c " + ShellQuote(dir.File("a.txt")), &status);
        if (status != 0)
            GTEST_SKIP() << "no xz or zstd tool";
        struct Case {
            const char* name;
            std::string data;
            std::string plain;
        };
        const Case cases[] = {
            {"cut in the middle", packed.substr(0, packed.size() / 2), text},
            {"states more than it holds", packed, text + "more"},
            {"only part of the header", packed.substr(0, 3), text},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ZipBuilder b;
            FixtureEntry e{"a.txt", c.data};
            e.method = method;
            e.plain = c.plain;
            b.AddEntry(e);
            CZipArchive zip;
            zip.Open(dir.Write("case.zip", b.Finish()), CZipArchive::zipOpenReadOnly);
            EXPECT_FALSE(Tests(zip, 0));
            EXPECT_EQ(zip.GetLastFailure(), EntryFailure::Data);
        }
    }
}

TEST(ZipMethods, TraditionallyEncryptedEntriesOpenWithTheirPasswordOnly)
{
    // The cipher comes before the decoder; a wrong password is told from damage.
    for (const char* method : {"Deflate64", "BZip2", "LZMA", "XZ"}) {
        SCOPED_TRACE(method);
        TempDir dir;
        dir.Write("a.txt", TextFile());
        dir.Write("b.bin", NoiseFile());
        const std::string zipPath = dir.File("enc.zip");
        if (!Succeeds(In(dir) + "7zz a -tzip -mem=ZipCrypto -psecret -mm=" + method + " " + ShellQuote(zipPath) +
                      " a.txt b.bin"))
            GTEST_SKIP() << "no 7zz to encrypt with";
        CZipArchive zip;
        zip.Open(zipPath, CZipArchive::zipOpenReadOnly);
        EXPECT_FALSE(Tests(zip, 0));
        EXPECT_EQ(zip.GetLastFailure(), EntryFailure::PasswordMissing);
        zip.SetPassword("wrong");
        EXPECT_FALSE(Tests(zip, 0));
        EXPECT_EQ(zip.GetLastFailure(), EntryFailure::PasswordWrong);
        zip.SetPassword("secret");
        EXPECT_TRUE(Tests(zip, 0));
        TempDir out;
        EXPECT_TRUE(zip.ExtractEntry(0, out.Path().string()));
        EXPECT_TRUE(Str(ReadFileBytes(out.File("a.txt"))) == TextFile());
    }
}

TEST(ZipMethods, BzipBlocksAreGivenOutOnlyWhenTheyCheckOut)
{
    // bzip2 at level 1 (blocks of 100 kB): damage in one block gives back exactly the blocks
    // in front of it; damage in the first block, or a stream cut inside its last block,
    // exactly what the whole blocks hold.
    TempDir dir;
    const std::string text = TextFile().substr(0, 450'000);
    dir.Write("a.txt", text);
    int status = 0;
    const std::string packed = RunCommand("bzip2 -1 -c " + ShellQuote(dir.File("a.txt")), &status);
    if (status != 0)
        GTEST_SKIP() << "no bzip2 tool";
    struct Case {
        const char* name;
        std::string data;
        std::size_t front; // bytes of the text that come back
    };
    std::string early = packed;
    early[40] = static_cast<char>(early[40] ^ 0x10);
    std::string late = packed;
    late[late.size() - 2000] = static_cast<char>(late[late.size() - 2000] ^ 0x10);
    // The blocks after this one are decoded meanwhile, on other threads: none of them may
    // come out.
    std::string second = packed;
    second[second.size() * 3 / 10] = static_cast<char>(second[second.size() * 3 / 10] ^ 0x10);
    std::string junk = packed;
    junk.replace(0, 3, "BZx");
    const Case cases[] = {
        {"damage in the first block", early, 0},
        {"damage in the second block", second, 100'000},
        {"damage in the last block", late, 400'000},
        {"cut inside the last block", packed.substr(0, packed.size() - 3000), 400'000},
        {"no bzip2 header", junk, 0},
        {"nothing but the header", packed.substr(0, 4), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZipBuilder b;
        FixtureEntry e{"a.txt", c.data};
        e.method = 12;
        e.plain = text;
        b.AddEntry(e);
        CZipArchive zip;
        zip.Open(dir.Write("case.zip", b.Finish()), CZipArchive::zipOpenReadOnly);
        EXPECT_FALSE(Tests(zip, 0));
        EXPECT_EQ(zip.GetLastFailure(), EntryFailure::Data);
        TempDir out;
        try {
            zip.ExtractEntry(0, out.Path().string());
        } catch (const std::exception&) {
            zip.CloseEntry(std::string(), true);
        }
        // bzip2 -1 blocks hold 100,000 bytes less a few (the run-length coding's share).
        const std::string front = Str(ReadFileBytes(out.File("a.txt")));
        EXPECT_EQ(front, text.substr(0, front.size()));
        EXPECT_LE(front.size(), c.front);
        EXPECT_GE(front.size() + 5000, c.front);
    }
}

TEST(ZipMethods, DeepRecoveryKeepsEveryBzipBlockThatChecksOutAtItsPlace)
{
    // bzip2 -1 makes blocks of about 100 kB. With the entry's size known, the blocks after the
    // last lost one land exactly where they belong; the lost ones are gaps of the placeholder.
    TempDir dir;
    const std::string text = TextFile().substr(0, 520'000);
    dir.Write("a.txt", text);
    int status = 0;
    const std::string packed = RunCommand("bzip2 -1 -c " + ShellQuote(dir.File("a.txt")), &status);
    if (status != 0)
        GTEST_SKIP() << "no bzip2 tool";
    struct Case {
        const char* name;
        std::vector<std::size_t> flips; // offsets into the stream, as fractions of 1000
        std::size_t exactTail;          // at least this many bytes at the end come back exactly
    };
    const Case cases[] = {
        {"one block lost", {500}, 200'000},
        {"two blocks lost", {300, 700}, 100'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = packed;
        for (const std::size_t at : c.flips)
            damaged[damaged.size() * at / 1000] = static_cast<char>(damaged[damaged.size() * at / 1000] ^ 0x21);
        ZipBuilder b;
        FixtureEntry e{"a.txt", damaged};
        e.method = 12;
        e.plain = text;
        b.AddEntry(e);
        CZipArchive zip;
        zip.Open(dir.Write("case.zip", b.Finish()), CZipArchive::zipOpenReadOnly);
        CZipFileHeader h;
        ASSERT_TRUE(zip.GetEntryInfo(h, 0));
        EXPECT_EQ(DeepRecoveryRefusal(zip, h), "");
        std::string got;
        DeepRecoveryOptions options;
        options.placeholder = '#';
        const DeepRecoveryResult r = RecoverDeflatedEntry(
            zip, h,
            [&](const std::uint8_t* data, std::size_t size) {
                got.append(reinterpret_cast<const char*>(data), size);
                return true;
            },
            options);
        ASSERT_TRUE(r.ran) << r.whyNot;
        EXPECT_EQ(got.size(), text.size());
        EXPECT_EQ(r.written, got.size());
        EXPECT_EQ(r.damagedSpots, static_cast<int>(c.flips.size()));
        EXPECT_GT(r.gaps, 0u);
        EXPECT_EQ(r.cleanPrefix + r.afterDamage + r.gaps, r.written);
        EXPECT_GE(CommonPrefix(got, text), r.cleanPrefix);
        EXPECT_GE(r.cleanPrefix, text.size() * c.flips.front() / 1000 - 110'000);
        std::size_t tail = 0;
        while (tail < got.size() && got[got.size() - 1 - tail] == text[text.size() - 1 - tail])
            ++tail;
        EXPECT_GE(tail, c.exactTail);
        // Every byte is either the text's own or the placeholder.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            wrong += got[i] != text[i] && got[i] != '#';
        if (c.flips.size() == 1) {
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// xz blocks carry their own checks and the stream's index places each one: every block that
// checks out comes back at its place, a lost one is a gap of exactly its size; without the
// index (the stream's end cut off) the front that decodes comes back, as extraction gives it.
TEST(ZipMethods, DeepRecoveryKeepsEveryXzBlockThatChecksOutAtItsPlace)
{
    TempDir dir;
    const std::string text = TextFile().substr(0, 520'000);
    dir.Write("a.txt", text);
    int status = 0;
    const std::string packed = RunCommand("xz --block-size=100KiB -c " + ShellQuote(dir.File("a.txt")), &status);
    if (status != 0)
        GTEST_SKIP() << "no xz tool";
    struct Case {
        const char* name;
        std::string stream;
        bool placed; // the blocks after the damage come back at their places
    };
    std::string flipped = packed;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x21);
    const Case cases[] = {
        {"a byte flipped inside a block", flipped, true},
        {"the index cut off", packed.substr(0, packed.size() - 200), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZipBuilder b;
        FixtureEntry e{"a.txt", c.stream};
        e.method = 95;
        e.plain = text;
        b.AddEntry(e);
        CZipArchive zip;
        zip.Open(dir.Write("case.zip", b.Finish()), CZipArchive::zipOpenReadOnly);
        CZipFileHeader h;
        ASSERT_TRUE(zip.GetEntryInfo(h, 0));
        EXPECT_EQ(DeepRecoveryRefusal(zip, h), "");
        std::string got;
        DeepRecoveryOptions options;
        options.placeholder = '#';
        const DeepRecoveryResult r = RecoverDeflatedEntry(
            zip, h,
            [&](const std::uint8_t* data, std::size_t size) {
                got.append(reinterpret_cast<const char*>(data), size);
                return true;
            },
            options);
        ASSERT_TRUE(r.ran) << r.whyNot;
        if (c.placed) {
            ASSERT_EQ(got.size(), text.size());
            // One stretch of placeholders, exactly one block long; every other byte is right.
            const std::size_t first = CommonPrefix(got, text);
            std::size_t last = got.size();
            while (last > first && got[last - 1] == text[last - 1])
                --last;
            EXPECT_EQ(last - first, std::size_t{100} << 10);
            EXPECT_EQ(got.substr(first, last - first), std::string(last - first, '#'));
            EXPECT_EQ(r.gaps, last - first);
            EXPECT_EQ(r.damagedSpots, 1);
        } else {
            EXPECT_LE(got.size(), text.size());
            EXPECT_EQ(CommonPrefix(got, text), got.size()) << "the front is right";
            EXPECT_GT(got.size(), text.size() / 2);
        }
    }
}
