// Repair copies entries whose data checks out as they are stored: the target's compressed
// (or encrypted) bytes are the source's own, byte for byte, whatever wrote the archive, and
// the peers accept the result. Only a damaged entry goes through the cache and is added anew.

#include "operations/KeldorThread.h"
#include "operations/Workers.h"
#include "support/PeerCheck.h"
#include "support/WorkerFixture.h"

#include <atomic>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// One line per entry as Python's zipfile sees it: name|method|flags|crc|compressed size|
// uncompressed size|sha1 of the stored bytes (found through the local header's own name and
// extra lengths)|comment.
constexpr const char* kStoredEntries = R"PY(
import hashlib, struct, sys, zipfile
data = open(sys.argv[1], 'rb').read()
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    o = i.header_offset
    n, e = struct.unpack('<HH', data[o + 26:o + 30])
    raw = data[o + 30 + n + e:o + 30 + n + e + i.compress_size]
    print('%s|%d|%d|%08x|%d|%d|%s|%s' % (i.filename, i.compress_type, i.flag_bits, i.CRC, i.compress_size,
                                        i.file_size, hashlib.sha1(raw).hexdigest(), i.comment.decode('latin-1')))
)PY";

// Lists the archive's entries by running the script above on it. Because stderr is folded into the
// output, a Python traceback becomes part of the list and shows up in the failing comparison.
// Entries whose name ends in '/' are left out unless withFolders is set, so a writer that adds
// "sub/" and one that doesn't give the same number of lines.
std::vector<std::string> StoredEntries(const std::string& archive, bool withFolders = false)
{
    int status = 0;
    const std::string out =
        RunCommand("python3 -c " + ShellQuote(kStoredEntries) + " " + ShellQuote(archive) + " 2>&1", &status);
    std::vector<std::string> lines;
    std::istringstream in(out);
    // The name is what stands before the first '|', so "sub/|0|0|..." is recognised as a folder by
    // the last character of "sub/".
    for (std::string line; std::getline(in, line);)
        if (withFolders || line.substr(0, line.find('|')).back() != '/')
            lines.push_back(line);
    // The extra line throws the count off, so a size check on the list fails even when Python
    // printed some entries before it stopped: four good lines become five.
    if (status != 0)
        lines.push_back("<python failed>");
    return lines;
}

// The shell's own lookup decides, by exit status 0. The name goes into the command unquoted, so
// pass plain tool names only.
bool HaveTool(const std::string& tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The generator is seeded with a fixed number and used without a distribution, so the same size
// and seed give the same bytes on every platform. Deflate can hardly shrink them, which makes them
// the counterpart of Text.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Appends whole numbered lines until the size is reached, then cuts the surplus, so the last line
// may end in the middle of a word. A size of 0 skips the loop and gives an empty string.
std::string Text(std::size_t size)
{
    std::string s;
    for (int i = 0; s.size() < size; ++i)
        s += "line " + std::to_string(i) + " of a text that compresses well\n";
    s.resize(size);
    return s;
}

class RepairRawCopy : public WorkerFixture {
protected:
    // The base class goes first because the files are written into dir. The four files cover
    // different cases: text that deflates well, bytes that don't, no data at all, and a name with
    // a folder in it.
    void SetUp() override
    {
        WorkerFixture::SetUp();
        files = {{"a.txt", Text(200000)}, {"b.bin", RandomBytes(100000, 7)}, {"empty.txt", ""},
                 {"sub/c.txt", Text(5000)}};
        // Creates "in" and "in/sub" in one go; both must exist before the loop writes "sub/c.txt".
        fs::create_directories(dir.Path() / "in" / "sub");
        for (const auto& [name, data] : files)
            WriteTextFile((dir.Path() / "in" / name).string(), data);
    }
    std::string Target() const { return dir.File("repaired.zip"); }
    std::string Cache() const { return RepairCacheFolder(); }
    std::string InFolder() const { return ShellQuote((dir.Path() / "in").string()); }
    // Opens the archive, starts the repair and waits, so the target can be read once this returns.
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on to its own
    // checks.
    void Repair(const std::string& archive)
    {
        ASSERT_TRUE(doc.OnOpenDocument(String(archive)));
        ASSERT_TRUE(doc.StartRepair(String(Target())));
        WaitForAllOperations();
    }
    // Runs a shell command in the input folder; the archive it makes is ../<name>.
    std::string Make(const std::string& name, const std::string& command)
    {
        int status = 0;
        // When the command is a pipeline such as "zip ... | cat > file", the shell reports the
        // status of cat, the last command. The callers that use pipes therefore check the number
        // of entries as well.
        const std::string out = RunCommand("cd " + InFolder() + " && " + command + " 2>&1", &status);
        // EXPECT rather than ASSERT, because googletest's ASSERT macros can only be used in
        // functions that return void.
        EXPECT_EQ(status, 0) << command << "\n" << out;
        return dir.File(name);
    }

    // Entry names with the contents the repaired archive must give back. SetUp writes the same
    // data to the input folder, so changing an item here changes both sides of the comparison.
    ExpectedEntries files;
};

TEST_F(RepairRawCopy, IntactArchivesOfEveryWriterAreCopiedAsStored)
{
    const std::string py = "python3 -c " + ShellQuote(R"PY(
import sys, zipfile
method = {'stored': zipfile.ZIP_STORED, 'deflated': zipfile.ZIP_DEFLATED}[sys.argv[1]]
# A pipe cannot seek: zipfile then writes flag bit 3 and a data descriptor behind each entry.
out = sys.stdout.buffer if sys.argv[2] == '-' else open(sys.argv[2], 'wb')
with zipfile.ZipFile(out, 'w', method) as z:
    for name in ['a.txt', 'b.bin', 'empty.txt', 'sub/c.txt']:
        z.write(name, name)
)PY");
    // One writer and the command that runs it in the input folder. The descriptors field says
    // whether flag bit 3 is expected on at least one entry, so a case that stops producing the
    // layout it stands for is noticed.
    struct Case {
        const char* label;
        const char* tool;
        const char* archive; // what the command writes beside the input folder
        std::string command;
        bool descriptors;
    };
    const std::vector<Case> cases = {
        {"zip", "zip", "zip.zip", "zip -q -r ../zip.zip a.txt b.bin empty.txt sub", false},
        {"zip to a pipe", "zip", "zip-pipe.zip", "zip -q -r - a.txt b.bin empty.txt sub | cat > ../zip-pipe.zip", true},
        {"python stored", "python3", "py-stored.zip", py + " stored ../py-stored.zip", false},
        {"python deflated", "python3", "py-deflated.zip", py + " deflated ../py-deflated.zip", false},
        {"python to a pipe", "python3", "py-pipe.zip", py + " deflated - | cat > ../py-pipe.zip", true},
        {"7zz", "7zz", "7zz.zip", "7zz a -tzip -bd ../7zz.zip a.txt b.bin empty.txt sub >/dev/null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only this case is passed over; GTEST_SKIP would end the whole test and drop the writers
        // after it.
        if (!HaveTool(c.tool)) {
            std::cout << "[ SKIPPED  ] " << c.label << ": " << c.tool << " is not installed\n";
            continue;
        }
        const std::string archive = Make(c.archive, c.command);
        const auto source = StoredEntries(archive);
        // Stops here if the writer left something out, since a short source list could still equal
        // an equally short target list further down.
        ASSERT_EQ(source.size(), files.size());
        bool sawDescriptor = false;
        // Skips two '|' to reach the flags field, and stoi stops at the next '|'. From
        // "a.txt|8|2056|..." it reads 2056, where bit 3 is set (2048 + 8); 2050 would leave it
        // clear.
        for (const auto& line : source)
            sawDescriptor |= (std::stoi(line.substr(line.find('|', line.find('|') + 1) + 1)) & 8) != 0;
        EXPECT_EQ(sawDescriptor, c.descriptors) << "the case writes what it says";

        // Drops the calls recorded for the previous case, so the check for no reports below speaks
        // of this repair alone.
        ui.Clear();
        Repair(archive);
        EXPECT_TRUE(ReportTexts().empty());
        // Comparing the whole lists also fixes the order of the entries and their comments.
        EXPECT_EQ(StoredEntries(Target()), source)
            << "same names, methods, flags, CRCs, sizes and stored bytes: copied, not recompressed";
        // The comparison above works on stored bytes and header values; this one has the peers
        // unpack the target and compares the contents with the input files.
        EXPECT_EQ(PeerProblems(Target(), files), "");
        EXPECT_FALSE(fs::exists(Cache()));
    }
}

TEST_F(RepairRawCopy, EncryptedEntriesAreCopiedStillEncryptedAndNeverDecryptedToDisk)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    // The commands are plain literals here, so a C string is enough. Both cases use the password
    // that is scripted before each repair.
    struct Case {
        const char* label;
        const char* archive;
        const char* command;
    };
    const std::vector<Case> cases = {
        {"zip -P", "enc.zip", "zip -q -P secret ../enc.zip a.txt b.bin empty.txt sub/c.txt"},
        // To a pipe zip writes flag bit 3, which moves the password check to the time's byte.
        {"zip -P to a pipe", "enc-pipe.zip", "zip -q -P secret - a.txt b.bin empty.txt sub/c.txt | cat > ../enc-pipe.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string archive = Make(c.archive, c.command);
        const auto source = StoredEntries(archive);
        ASSERT_EQ(source.size(), files.size());

        // Whatever the cache holds at any moment of the run.
        std::atomic<int> cacheFiles{0};
        // Looks into the cache on every recorded UI call while the repair runs. The error_code
        // overloads matter: a cache folder that doesn't exist, or an entry that vanishes during
        // the walk, ends the loop instead of throwing. The counter is atomic so that the hook may
        // run on a different thread from the one that reads it.
        ui.onRecord = [&](const RecordedCall&) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(Cache(), ec); !ec && it != fs::end(it); it.increment(ec))
                if (it->is_regular_file())
                    ++cacheFiles;
        };
        ui.Clear();
        // The password is scripted again for each archive, before the repair that may ask for it.
        fe.ScriptPasswords({"secret"});
        Repair(archive);
        // The hook holds a reference to cacheFiles, which ends with this pass of the loop, so it
        // must be taken off before then.
        ui.onRecord = nullptr;

        EXPECT_TRUE(ReportTexts().empty());
        const auto target = StoredEntries(Target());
        EXPECT_EQ(target, source) << "the encrypted bytes themselves, under the same password";
        EXPECT_TRUE(PeerEncrypted(Target(), 0));
        // Compared with the source instead of being expected true for each index, because it is up
        // to the writer whether an entry without data, like empty.txt, is encrypted.
        for (int i = 0; i < static_cast<int>(files.size()); ++i)
            EXPECT_EQ(PeerEncrypted(Target(), i), PeerEncrypted(archive, i)) << i;
        EXPECT_EQ(PeerProblems(Target(), files, "secret"), "");
        // Shows that the target still needs its password, so the check before it didn't pass
        // merely because the data had become readable without one.
        EXPECT_EQ(PeerRead(Target(), 0, "wrong"), "<error>");
        // A file seen on two calls is counted twice, so only zero has a meaning here.
        EXPECT_EQ(cacheFiles.load(), 0) << "nothing decrypted went to disk";
        EXPECT_FALSE(fs::exists(Cache()));
    }
}

TEST_F(RepairRawCopy, OnlyTheDamagedEntryGoesThroughTheCacheAndSaysSo)
{
    const std::string archive = Make("mixed.zip", "python3 -c " + ShellQuote(R"PY(
import zipfile
with zipfile.ZipFile('../mixed.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.write('a.txt', 'good.txt')
    z.write('sub/c.txt', 'bad.txt')
    z.writestr('last.txt', 'the last one')
)PY"));
    // Taken before the damage is done: the lines for good.txt and last.txt are what the target
    // must repeat, and the one for bad.txt is what it must not.
    const auto source = StoredEntries(archive);
    ASSERT_EQ(source.size(), 3u);
    // A changed byte in the middle of bad.txt's deflated data.
    auto bytes = ReadFileBytes(archive);
    // Works out a position inside the data from the local header: 30 fixed bytes, then the name
    // and extra field whose lengths stand at offsets 26 and 28, then half the compressed size.
    // With a header at 100, a 7-byte name, no extra field and 200 bytes of data, that is 100 + 30
    // + 7 + 0 + 100 = 237.
    const std::string probe = RunCommand("python3 -c " + ShellQuote(R"PY(
import struct, sys, zipfile
i = zipfile.ZipFile(sys.argv[1]).getinfo('bad.txt')
d = open(sys.argv[1], 'rb').read()
n, e = struct.unpack('<HH', d[i.header_offset + 26:i.header_offset + 30])
print(i.header_offset + 30 + n + e + i.compress_size // 2)
)PY") + " " + ShellQuote(archive));
    // stoul stops at the newline that print adds. If the script printed no number it throws, and
    // the test fails here instead of damaging some other byte.
    const auto at = static_cast<std::size_t>(std::stoul(probe));
    // XOR with a nonzero value can't leave a byte as it was, so the data is changed whatever it
    // held.
    bytes[at] ^= 0x55;
    bytes[at + 1] ^= 0x55;
    // Written back under the same name, so archive now means the damaged file. Its headers and
    // directory are untouched and still carry the old sizes and CRC.
    dir.Write("mixed.zip", bytes);

    std::atomic<bool> cacheUsed{false};
    // A cached bad.txt is allowed and not counted; the flag is raised by a regular file of any
    // other name.
    ui.onRecord = [&](const RecordedCall&) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(Cache(), ec); !ec && it != fs::end(it); it.increment(ec))
            if (it->is_regular_file() && it->path().filename() != "bad.txt")
                cacheUsed = true;
    };
    Repair(archive);
    ui.onRecord = nullptr;

    EXPECT_FALSE(cacheUsed.load()) << "only the damaged entry is extracted into the cache";
    const auto reports = ReportTexts();
    ASSERT_EQ(reports.size(), 1u);
    // The full text is compared, line ends included. The damaged entry counts among the 3 repaired
    // as well as being the 1 corrupt, because what could be read of it was added.
    EXPECT_EQ(reports[0], "Archive: " + archive + "\r\nThis Zip File contains 3 file(s) queued for archive repair.\r\n"
                          "Of these 1 are corrupt, namely:\r\nbad.txt\r\n\r\n3 file(s) repaired.\r\n"
                          "\r\nThe repaired Zip File can be found at:\r\n" + Target());
    const auto target = StoredEntries(Target());
    ASSERT_EQ(target.size(), 3u);
    EXPECT_EQ(target[0], source[0]) << "the good entry is copied as stored";
    EXPECT_EQ(target[2], source[2]);
    // Ten characters: the seven of the name, then "|8|", where 8 is the deflate method.
    EXPECT_EQ(target[1].substr(0, 10), "bad.txt|8|") << "the damaged entry is added anew";
    EXPECT_NE(target[1], source[1]);
    // The leading '|' ties the match to the start of the comment, the last field of the line.
    EXPECT_NE(target[1].find("|salvaged, "), std::string::npos) << target[1];
    EXPECT_EQ(PeerTestProblems(Target()), "");
    EXPECT_EQ(PeerRead(Target(), 0), files["a.txt"]);
    EXPECT_FALSE(fs::exists(Cache()));
}

// A large damaged entry keeps the whole blocks in front of its damage as they are stored: it
// never goes through the cache, its stored data begins with the source's own bytes, and it
// holds exactly what an extraction of the damaged entry gives.
TEST_F(RepairRawCopy, ALargeDamagedEntryKeepsItsGoodBlocksAsStored)
{
    std::string big;
    // Random numbers keep the compressed size up. Around 50,000 lines of some 30 bytes, each with
    // a 32-bit number that deflate can't take away, leave well over the 100,000 stored bytes
    // compared at the end.
    std::mt19937 rng(5);
    while (big.size() < 1500000)
        big += "2024-05-0" + std::to_string(1 + rng() % 9) + " id=" + std::to_string(rng()) + " done\n";
    WriteTextFile((dir.Path() / "in" / "big.txt").string(), big);
    const std::string archive = Make("big.zip", "python3 -c " + ShellQuote(R"PY(
import zipfile
with zipfile.ZipFile('../big.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.write('a.txt', 'good.txt')
    z.write('big.txt', 'big.txt')
)PY"));
    // Must come before the damage, as the line for good.txt is compared with the target's later.
    const auto source = StoredEntries(archive);
    // Changes the archive in place, so what follows, the Python extraction included, works on the
    // damaged file.
    DamageEntryData(archive, {"big.txt"});
    // What the extraction of the damaged entry writes.
    const std::string salvage = RunCommand("python3 -c " + ShellQuote(R"PY(
import struct, sys, zipfile, zlib
i = zipfile.ZipFile(sys.argv[1]).getinfo('big.txt')
raw = open(sys.argv[1], 'rb').read()
n, e = struct.unpack('<HH', raw[i.header_offset + 26:i.header_offset + 30])
data = raw[i.header_offset + 30 + n + e:i.header_offset + 30 + n + e + i.compress_size]
d = zlib.decompressobj(-15)
parts = []
for k in range(len(data)):
    try:
        parts.append(d.decompress(data[k:k + 1]))
    except zlib.error:
        break
out = b''.join(parts)
sys.stdout.buffer.write(out[:i.file_size])
)PY") + " " + ShellQuote(archive));
    // If nothing could be extracted, the comparison with the target would prove nothing about the
    // blocks in front of the damage. The script feeds zlib one byte at a time because a failing
    // decompress call returns no output; that way everything decoded before the error is kept.
    ASSERT_FALSE(salvage.empty());

    std::atomic<bool> cacheUsed{false};
    // Stricter than the hook of the previous test: a cached big.txt counts too.
    ui.onRecord = [&](const RecordedCall&) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(Cache(), ec); !ec && it != fs::end(it); it.increment(ec))
            if (it->is_regular_file())
                cacheUsed = true;
    };
    Repair(archive);
    ui.onRecord = nullptr;

    EXPECT_FALSE(cacheUsed.load()) << "nothing goes through the cache";
    const auto reports = ReportTexts();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Of these 1 are corrupt, namely:\r\nbig.txt\r\n\r\n2 file(s) repaired."),
              std::string::npos)
        << reports[0];
    const auto target = StoredEntries(Target());
    ASSERT_EQ(target.size(), 2u);
    EXPECT_EQ(target[0], source[0]);
    // The comment gives the salvaged size and the full one. The first number comes from the
    // separate Python extraction, so the repair and zlib must agree on where the readable data
    // ends.
    EXPECT_NE(target[1].find("|salvaged, " + std::to_string(salvage.size()) + " of " + std::to_string(big.size()) +
                             " bytes"),
              std::string::npos)
        << target[1];
    EXPECT_EQ(PeerTestProblems(Target()), "");
    EXPECT_EQ(PeerRead(Target(), 1), salvage);
    // The stored data starts with the source's: the blocks before the damage were copied.
    const auto sourceBytes = ReadFileBytes(archive);
    const auto targetBytes = ReadFileBytes(Target());
    const auto prefix = std::string(sourceBytes.begin(), sourceBytes.end());
    const auto copied = std::string(targetBytes.begin(), targetBytes.end());
    // In both archives the first "big.txt" is the name in the local header, since the directory
    // stands at the end; 7 is its length. The 100,000 bytes after it must match, which holds only
    // while the damage lies further in.
    const std::size_t bigAt = prefix.find("big.txt") + 7;
    const std::size_t copyAt = copied.find("big.txt") + 7;
    EXPECT_EQ(prefix.substr(bigAt, 100000), copied.substr(copyAt, 100000));
    EXPECT_FALSE(fs::exists(Cache()));
}

// However many cores the repair may use (the entries are tested on another one while this
// one copies), the report, the target's entries and their bytes are the same.
TEST_F(RepairRawCopy, TheNumberOfCoresChangesNothing)
{
    const std::string archive = Make("several.zip", "python3 -c " + ShellQuote(R"PY(
import zipfile
with zipfile.ZipFile('../several.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(12):
        z.write('a.txt' if i % 3 else 'b.bin', 'f%02d' % i)
    z.writestr('sub/', '')
    z.write('empty.txt', 'empty.txt')
)PY"));
    // f04 is a copy of a.txt (4 % 3 is 1) and f09 one of b.bin (9 % 3 is 0), so a compressible and
    // an incompressible entry are both damaged.
    DamageEntryData(archive, {"f04", "f09"});

    // Everything about a repair that must not depend on the number of cores; the first run is the
    // yardstick for the others.
    struct Run {
        std::vector<std::string> reports;
        std::vector<std::string> entries;
        std::vector<std::uint8_t> bytes;
    };
    // The variable is set only until the lambda returns. Each run writes the same target, so the
    // results are read into the Run before the next one starts.
    auto repairWith = [&](const char* cores) {
        const ScopedEnv env("KELDOR_THREADS", std::string(cores));
        ui.Clear();
        Repair(archive);
        return Run{ReportTexts(), StoredEntries(Target(), true), ReadFileBytes(Target())};
    };
    const Run one = repairWith("1");
    // Twelve files, the folder "sub/" and empty.txt make 14; the folder counts because
    // StoredEntries is called with withFolders set.
    ASSERT_EQ(one.entries.size(), 14u);
    ASSERT_EQ(one.reports.size(), 1u);
    EXPECT_NE(one.reports[0].find("Of these 2 are corrupt, namely:\r\nf04\r\nf09\r\n"), std::string::npos)
        << one.reports[0];
    for (const char* cores : {"2", "4"}) {
        SCOPED_TRACE(cores);
        const Run several = repairWith(cores);
        EXPECT_EQ(several.reports, one.reports);
        EXPECT_EQ(several.entries, one.entries);
        // Equal bytes of the whole file cover what the entry lines don't show, such as the order
        // and the remaining header fields.
        EXPECT_EQ(several.bytes, one.bytes);
    }
    EXPECT_EQ(PeerTestProblems(Target()), "");
}

} // namespace

// ZIP64 archives come out as ZIP64 archives: more entries than a classic end record counts
// (with the directory and with it lost, when the entries are found by walking the file), and
// archives whose every header carries ZIP64 fields without needing them.
TEST_F(RepairRawCopy, Zip64ArchivesRepairIntoValidZip64Archives)
{
    // Has to stay above 65,535, the largest count a classic end record's 16-bit field can hold,
    // and above 12,342, the entry that is read back below.
    constexpr int kMany = 70000;
    // Python writes a ZIP64 end record once the count passes 65,535.
    const std::string many = Make("many.zip", "python3 -c " + ShellQuote(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr('d%03d/f%06d.txt' % (i % 100, i), 'entry %d\n' % i)
)PY") + " ../many.zip " + std::to_string(kMany));
    // The same archive cut where its directory starts: its entries are walked.
    const std::string cut = dir.File("many-cut.zip");
    // Keeps everything up to start_dir, the offset of the central directory: the local headers and
    // data stay, while the directory and the end records behind it go.
    RunCommand("python3 -c " + ShellQuote(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    start = z.start_dir
open(sys.argv[2], 'wb').write(open(sys.argv[1], 'rb').read()[:start])
)PY") + " " + ShellQuote(many) + " " + ShellQuote(cut));
    // Python's force_zip64 and zip -fz: ZIP64 blocks in headers whose values all fit.
    const std::string forced = Make("forced.zip", "python3 -c " + ShellQuote(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name in ['a.txt', 'b.bin', 'empty.txt', 'sub/c.txt']:
        with open(name, 'rb') as f, z.open(name, 'w', force_zip64=True) as out:
            out.write(f.read())
)PY") + " ../forced.zip");
    // Stays empty when zip is not installed, and the loop below passes over a case with an empty
    // archive name.
    std::string fz;
    if (HaveTool("zip"))
        fz = Make("fz.zip", "zip -q -fz ../fz.zip a.txt b.bin empty.txt sub/c.txt");
    else
        std::cout << "[ SKIPPED  ] zip -fz: zip is not installed\n";

    // Count, whether a ZIP64 end record is there, and the three peers' tests.
    constexpr const char* kFacts = R"PY(
import sys, zipfile
data = open(sys.argv[1], 'rb').read()
z = zipfile.ZipFile(sys.argv[1])
print(len(z.infolist()), b'PK\x06\x06' in data[-65536:], z.testzip(), z.read('d042/f012342.txt') if len(z.infolist()) > 12342 else '')
)PY";
    // Runs the script on an archive and returns its one line of output, or the traceback if it
    // fails. The entry it reads is d042/f012342.txt, because 12342 % 100 is 42.
    auto facts = [&](const std::string& archive) {
        return RunCommand("python3 -c " + ShellQuote(kFacts) + " " + ShellQuote(archive) + " 2>&1");
    };
    // The many flag picks the checks: the summary and test tools for the 70,000 small entries, the
    // full comparison with the input files for the other archives.
    const struct {
        const char* label;
        std::string archive;
        bool many;
    } cases[] = {
        {"70,000 entries", many, true},
        {"70,000 entries, directory lost", cut, true},
        {"python force_zip64", forced, false},
        {"zip -fz", fz, false},
    };
    for (const auto& c : cases) {
        if (c.archive.empty())
            continue;
        SCOPED_TRACE(c.label);
        // Without this, a repair that wrote nothing could pass on the target left by the case
        // before.
        fs::remove(Target());
        ui.Clear();
        Repair(c.archive);
        if (c.many) {
            // True stands for the ZIP64 end record and None for testzip finding no bad entry. The
            // doubled backslash is meant: Python prints the bytes with a written-out \n, and the
            // last \n is the one print adds.
            EXPECT_EQ(facts(Target()), std::to_string(kMany) + " True None b'entry 12342\\n'\n");
            int status = -1;
            const std::string out = RunCommand("unzip -tqq " + ShellQuote(Target()) + " 2>&1", &status);
            EXPECT_EQ(status, 0) << out;
            if (HaveTool("7zz")) {
                RunCommand("7zz t -bso0 -bsp0 " + ShellQuote(Target()), &status);
                EXPECT_EQ(status, 0) << "7zz t";
            }
        } else {
            EXPECT_TRUE(ReportTexts().empty());
            EXPECT_EQ(StoredEntries(Target()), StoredEntries(c.archive)) << "copied as stored";
            EXPECT_EQ(PeerProblems(Target(), files), "");
        }
        EXPECT_FALSE(fs::exists(Cache()));
    }
}
