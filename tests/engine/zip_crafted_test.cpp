// Archives made to mislead a reader: stored archives inside archives, directories whose
// entries share data or claim the impossible, entries the directory does not list,
// duplicate names, very long names, and the folder rule that every front end relies on.

#include "support/ReadFixtures.h"
#include "support/ZipBuilder.h"
#include "support/ZipListing.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/SafeEntryPath.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace keldor::test;
using Names = std::vector<std::string>;

namespace {

// Takes its bytes by value, so the caller's vector stays whole and can be cut or altered again for
// another case. A size larger than the input would pad it with zeros.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// Puts b behind a without changing either argument at the caller, since a is a copy. The order
// matters to the callers: the archive given second supplies the last end record in the file.
std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Extracts one entry into a fresh folder and returns the content of the file made there. It finds
// that file by the entry's stored name, so it suits entries whose name is already a plain relative
// path. An exception from the archive passes through to the test.
std::string Extract(CZipArchive& zip, std::uint32_t index, const TempDir& dir)
{
    const std::string out = dir.File("out");
    // Clears what an earlier call left, so that an old file of the same name cannot stand in for
    // one that was not written.
    std::filesystem::remove_all(out);
    CZipFileHeader h;
    zip.GetEntryInfo(h, index);
    if (!zip.ExtractEntry(index, out))
        return "<failed>";
    return Str(ReadFileBytes(out + "/" + h.GetName()));
}

// Removes root/d/d/... level by level from the top, so that no path grows long (tools that
// walk the tree by full paths take minutes here). Returns the number of levels.
int RemoveFolderChain(const std::string& root)
{
    // For root/d/d/d the count starts at 1. The first pass moves root/d/d aside, deletes the old
    // top and puts the rest in its place, giving 2; the second gives 3. Then no root/d/d is left
    // and the loop ends.
    const std::string top = root + "/d";
    const std::string below = top + "/d";
    const std::string spare = root + "/spare";
    int levels = std::filesystem::is_directory(top) ? 1 : 0;
    while (std::filesystem::is_directory(below)) {
        // The rest of the chain has to leave the top folder before that folder is deleted, or it
        // would be deleted with it. The spare name lies next to the top, so both renames stay
        // within one file system.
        std::filesystem::rename(below, spare);
        std::filesystem::remove_all(top);
        std::filesystem::rename(spare, top);
        ++levels;
    }
    // Takes away the last folder with any file in it, and the root itself, so the root cannot be
    // used after this call.
    std::filesystem::remove_all(root);
    return levels;
}

// Reads the highest resident size the process has reached so far, which Linux gives in KiB. The
// value does not fall when memory is freed, so a test compares a reading before its work with one
// after it.
long PeakMemoryKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// A table of stored names with the path each must become. With fullPath false just the last part
// is kept, and an empty result means that nothing usable is left of the name.
TEST(SafeEntryPath, DropsEverythingThatCouldLeaveTheFolder)
{
    struct Case {
        const char* name;
        bool fullPath;
        const char* expected;
    };
    // Parts equal to ".." are dropped, not resolved: "c:\dir\..\..\x" loses its drive and both
    // "..", which leaves "dir/x"; resolving them would have taken "dir" away too. Three dots are
    // an ordinary name and stay.
    const Case cases[] = {
        {"a/b/c.txt", true, "a/b/c.txt"},
        {"a/b/c.txt", false, "c.txt"},
        {"/etc/passwd", true, "etc/passwd"},
        {"C:/Windows/x.dll", true, "Windows/x.dll"},
        {"c:\\dir\\..\\..\\x", true, "dir/x"},
        {"../../up.txt", true, "up.txt"},
        {"a/./b//c/", true, "a/b/c"},
        {"..", true, ""},
        {"../", false, ""},
        {"C:", true, ""},
        {"...", true, "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keldor::SafeEntryPath(c.name, c.fullPath), c.expected) << c.name;
}

// Runs the same entries through both ways of opening, the central directory and the walk over
// local headers, and asks both the archive and the entry's header whether each one is a folder.
TEST(FolderRule, NameOrAttributesMakeAFolderAndNothingElse)
{
    TempDir dir;
    struct Case {
        FixtureEntry entry;
        bool folder;
    };
    const std::vector<Case> cases = {
        {{.name = "jar-dir/", .data = ""}, true},              // jar: no folder attribute
        {{.name = "win-dir\\", .data = ""}, true},             // stored with a backslash
        {{.name = "attr-dir", .data = "", .attributes = 0x10}, true},
        {{.name = "empty.txt", .data = ""}, false},            // an empty file stays a file
        {{.name = "full.txt", .data = "data"}, false},
    };
    ZipBuilder b;
    for (const auto& c : cases)
        b.AddEntry(c.entry);
    // Taken before any directory is written, so it holds just the local entries. Finish is called
    // below on a copy of the builder, which leaves this one without a directory.
    const auto localOnly = b.Bytes();
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "rebuilt from local headers" : "read from the directory");
        const std::string path = dir.Write("f.zip", damaged ? localOnly : ZipBuilder(b).Finish());
        CZipArchive zip;
        zip.Open(path, CZipArchive::zipOpenReadOnly);
        // Makes sure the pass really takes the route it is meant to check; otherwise both passes
        // could read the directory and the walk would go untested.
        ASSERT_EQ(zip.IsHeaderDamaged(), damaged);
        ASSERT_EQ(zip.GetEntryCount(), static_cast<int>(cases.size()));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto index = static_cast<std::uint16_t>(i);
            const bool attributesSurvive = !damaged || cases[i].entry.attributes == 0x20;
            if (!attributesSurvive)
                continue; // the walk sees no attributes: "attr-dir" is a file there
            EXPECT_EQ(zip.IsEntryDirectory(index), cases[i].folder) << cases[i].entry.name;
            CZipFileHeader h;
            zip.GetEntryInfo(h, index);
            EXPECT_EQ(h.IsDirectory(), cases[i].folder) << cases[i].entry.name;
        }
        // The empty file tests good and extracts as an empty file, not a folder.
        EXPECT_TRUE(zip.TestEntry(3));
        // The numbers 3 and 0 are positions in the case table, empty.txt and jar-dir/, so
        // reordering the table means changing them here and in the TestEntry call.
        EXPECT_TRUE(zip.ExtractEntry(3, dir.File("out")));
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("out/empty.txt")));
        EXPECT_EQ(std::filesystem::file_size(dir.File("out/empty.txt")), 0u);
        EXPECT_TRUE(zip.ExtractEntry(0, dir.File("out")));
        EXPECT_TRUE(std::filesystem::is_directory(dir.File("out/jar-dir")));
        // The second pass writes to the same folder, and files left from the first would let its
        // checks pass without any extraction.
        std::filesystem::remove_all(dir.File("out"));
    }
}

// Uses the real jar tool, so the folder entry is one that the tool writes and not one built by the
// fixtures. The test fails where jar is not installed.
TEST(FolderRule, JarFolderEntriesAreFolders)
{
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "src/pkg");
    std::ofstream(dir.Path() / "src/pkg/A.txt") << "a";
    int status = 0;
    // The M option keeps jar from adding a manifest, so the archive holds just the pkg tree.
    RunCommand("cd " + ShellQuote(dir.File("src")) + " && jar cfM ../x.jar pkg 2>&1", &status);
    ASSERT_EQ(status, 0);
    CZipArchive zip;
    zip.Open(dir.File("x.jar"), CZipArchive::zipOpenReadOnly);
    const int folder = zip.FindEntry("pkg/", true);
    // A negative index means the name was not found, and it must be ruled out before the cast to
    // an unsigned number below.
    ASSERT_GE(folder, 0);
    EXPECT_TRUE(zip.IsEntryDirectory(static_cast<std::uint16_t>(folder)));
    EXPECT_FALSE(zip.IsEntryDirectory(static_cast<std::uint16_t>(zip.FindEntry("pkg/A.txt", true))));
}

// A stored archive inside an archive whose directory is lost: its records must not be taken
// for the outer archive's entries.
TEST(StoredArchiveInside, IsSalvagedWholeWithoutPhantomEntries)
{
    TempDir dir;
    ZipBuilder inner;
    inner.AddEntry({.name = "in1.txt", .data = "inner one"});
    // The descriptor puts this entry's sizes behind its data, so the inner archive holds a data
    // descriptor of its own besides local headers, all of which a walk over the outer file could
    // stumble on.
    inner.AddEntry({.name = "in2.txt", .data = SampleBytes(3000, 3), .descriptor = true});
    const std::string innerBytes = Str(inner.Finish());

    struct Case {
        const char* what;
        std::vector<FixtureEntry> entries;
        // Selects between two kinds of loss: true keeps the file's length but blanks the directory
        // and end record, false shortens the file to its last local entry.
        bool zeroDirectory; // overwrite the directory instead of cutting it off
    };
    const std::vector<Case> cases = {
        {"inner archive last, directory cut off",
         {{.name = "a.txt", .data = "alpha"}, {.name = "inner.zip", .data = innerBytes}}, false},
        {"inner archive first, directory cut off",
         {{.name = "inner.zip", .data = innerBytes}, {.name = "z.txt", .data = "zulu"}}, false},
        {"inner archive last, directory overwritten",
         {{.name = "a.txt", .data = "alpha"}, {.name = "inner.zip", .data = innerBytes}}, true},
        {"inner archive written with a data descriptor",
         {{.name = "a.txt", .data = "alpha"},
          {.name = "inner.zip", .data = innerBytes, .descriptor = true}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipBuilder outer;
        Names expected;
        for (const auto& e : c.entries) {
            outer.AddEntry(e);
            expected.push_back(e.name);
        }
        // The directory starts where the local entries end, so this offset is the point from which
        // the bytes are blanked or cut.
        const std::size_t dirAt = outer.WriteDirectory();
        outer.WriteEnd();
        auto bytes = outer.Bytes();
        if (c.zeroDirectory)
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(dirAt), bytes.end(), 0);
        else
            bytes.resize(dirAt);

        CZipArchive zip;
        zip.Open(dir.Write("outer.zip", bytes), CZipArchive::zipOpenReadOnly);
        ASSERT_TRUE(zip.IsHeaderDamaged());
        Names names;
        for (int i = 0; i < zip.GetEntryCount(); ++i) {
            CZipFileHeader h;
            zip.GetEntryInfo(h, static_cast<std::uint16_t>(i));
            names.push_back(h.GetName());
            EXPECT_TRUE(zip.TestEntry(static_cast<std::uint16_t>(i))) << h.GetName();
        }
        // Comparing the whole list in order catches a lost entry as well as in1.txt or in2.txt
        // showing up beside inner.zip.
        EXPECT_EQ(names, expected);
        const int at = zip.FindEntry("inner.zip", true);
        ASSERT_GE(at, 0);
        // The comparison sits inside EXPECT_TRUE so that a failure does not print the binary
        // content of both archives.
        EXPECT_TRUE(Extract(zip, static_cast<std::uint16_t>(at), dir) == innerBytes);
    }
}

// Adds directory records that point into data another entry already owns. The open must turn the
// directory down, name the overlap as the reason and list the local entries instead.
TEST(CraftedDirectory, OverlappingEntriesAreRejectedWithAReason)
{
    TempDir dir;
    const FixtureEntry bomb{.name = "bomb.txt", .data = std::string(5000, 'b')};
    struct Case {
        const char* what;
        int extraListings;
        // With a 30-byte local header and the 8 characters of "bomb.txt", the data begins 38 bytes
        // after the entry's start, so a shift of 40 points two bytes into it. A shift of 0 points
        // at the same local header.
        std::size_t offsetShift; // where the extra listings point, from the real entry
    };
    const Case cases[] = {
        {"a thousand entries on the same data", 1000, 0},
        {"a second entry starting inside the first one's data", 1, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipBuilder b;
        // Keeps the offset of the real entry, which the extra listings below refer to. They add
        // records to the directory but no local entry, so the walk still has two entries to find.
        const std::size_t at = b.AddEntry(bomb);
        b.AddEntry({.name = "tail.txt", .data = "t"});
        for (int i = 0; i < c.extraListings; ++i)
            b.AddListing({.name = "copy" + std::to_string(i), .data = bomb.data}, at + c.offsetShift);
        CZipArchive zip;
        zip.Open(dir.Write("o.zip", b.Finish()), CZipArchive::zipOpenReadOnly);
        EXPECT_TRUE(zip.IsHeaderDamaged());
        EXPECT_NE(zip.GetDamageReason().find("overlap"), std::string::npos) << zip.GetDamageReason();
        ASSERT_EQ(zip.GetEntryCount(), 2) << "the walk gives each local entry once";
        EXPECT_TRUE(zip.TestEntry(0));
        EXPECT_TRUE(zip.TestEntry(1));
    }
    // The control: a sound archive is used as it is and has no reason.
    ZipBuilder sound;
    sound.AddEntry(bomb);
    sound.AddEntry({.name = "tail.txt", .data = "t"});
    CZipArchive zip;
    zip.Open(dir.Write("s.zip", sound.Finish()), CZipArchive::zipOpenReadOnly);
    EXPECT_FALSE(zip.IsHeaderDamaged());
    EXPECT_EQ(zip.GetDamageReason(), "");
}

// Overwrites single fields of a sound end record with values that cannot be true. Each must lead
// to the walk, with both entries found once and a reason that fits the field.
TEST(CraftedDirectory, ImpossibleCountsAndOffsetsFallBackToTheWalk)
{
    TempDir dir;
    ZipBuilder b;
    b.AddEntry({.name = "a.txt", .data = "alpha"});
    b.AddEntry({.name = "b.txt", .data = "bravo"});
    const auto good = b.Finish();
    // Without an archive comment the end record is the last 22 bytes of the file. Its fields used
    // here are the two entry counts at 8 and 10, the directory's size at 12 and its offset at 16.
    const std::size_t end = good.size() - 22;
    struct Case {
        const char* what;
        std::size_t field; // offset in the end record
        std::uint32_t value;
        bool wide;
        const char* reason;
    };
    const Case cases[] = {
        {"65535 entries on this disk, two in total", 8, 0xFFFF, false, "entry counts differ"},
        {"65535 entries on this disk and in total", 10, 0xFFFF, false, "claims 65535 entries"},
        {"directory offset past the end of the file", 16, 0x7FFFFFF0, true, "past the end record"},
        {"directory size larger than the file", 12, 0x00FFFFFF, true, "past the end record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        // Both counts are raised together so that they agree; changing just the one at 10 would
        // make them differ, which is the case before this one.
        if (c.field == 10) {
            keldor::StoreU16(bytes, end + 8, 0xFFFF);
            keldor::StoreU16(bytes, end + 10, 0xFFFF);
        } else if (c.wide) {
            keldor::StoreU32(bytes, end + c.field, c.value);
        } else {
            keldor::StoreU16(bytes, end + c.field, static_cast<std::uint16_t>(c.value));
        }
        const Listing l = ListArchive(dir.Write("i.zip", bytes));
        EXPECT_TRUE(l.damaged);
        EXPECT_EQ(l.names, (Names{"a.txt", "b.txt"})) << "no duplicate or phantom entry";
        // The listing above supplies the names and the damaged mark; the file is opened once more
        // to ask the archive itself for the reason.
        CZipArchive zip;
        zip.Open(dir.File("i.zip"), CZipArchive::zipOpenReadOnly);
        EXPECT_NE(zip.GetDamageReason().find(c.reason), std::string::npos) << zip.GetDamageReason();
    }
    // A missing end record and a broken central header are named too.
    CZipArchive zip;
    zip.Open(dir.Write("n.zip", Cut(good, end)), CZipArchive::zipOpenReadOnly);
    EXPECT_EQ(zip.GetDamageReason(), "no end of central directory record");
    zip.Close();
    auto broken = good;
    // Each central header takes 46 bytes plus a 5-character name, so the directory starts 2 * 51 =
    // 102 bytes before the end record. Another 51 bytes on is the first signature byte of the
    // second header, which the reason counts as number 1.
    const std::size_t dirAt = good.size() - 22 - 2 * (46 + 5);
    broken[dirAt + 46 + 5] = 'X';
    zip.Open(dir.Write("c.zip", broken), CZipArchive::zipOpenReadOnly);
    EXPECT_NE(zip.GetDamageReason().find("central header 1"), std::string::npos) << zip.GetDamageReason();
    EXPECT_EQ(zip.GetEntryCount(), 2);
}

// Two entries share a name exactly and a third differs in case. FindEntries must give all matching
// indexes in order, so that a damaged copy is seen beside a good one.
TEST(DuplicateNames, EveryEntryOfANameIsFound)
{
    TempDir dir;
    ZipBuilder b;
    b.AddEntry({.name = "twin.txt", .data = "first"});
    b.AddEntry({.name = "other", .data = "o"});
    b.AddEntry({.name = "twin.txt", .data = "second"});
    b.AddEntry({.name = "TWIN.txt", .data = "third"});
    // The name "twin.txt" has 8 characters, so the first entry's data begins at byte 30 + 8 = 38,
    // and that is the byte changed below.
    auto bytes = b.Finish();
    // The first copy's data is damaged; the second is good.
    bytes[30 + 8] ^= 0xFF;
    CZipArchive zip;
    zip.Open(dir.Write("d.zip", bytes), CZipArchive::zipOpenReadOnly);
    EXPECT_EQ(zip.FindEntries("twin.txt", true), (std::vector<int>{0, 2}));
    EXPECT_EQ(zip.FindEntries("twin.txt", false), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(zip.FindEntries("none", false), std::vector<int>{});
    // Where FindEntries gives 0 and 2, the single look-up gives the later one, 2, so a caller
    // using it alone would not meet the damaged first copy.
    EXPECT_EQ(zip.FindEntry("twin.txt", true), 2) << "the single look-up keeps its rule";
    std::vector<bool> results;
    for (const int i : zip.FindEntries("twin.txt", true)) {
        // Damage may show as a false result or as an exception. Starting from false and storing
        // the result after the handler gives one value per index either way.
        bool ok = false;
        try {
            ok = zip.TestEntry(static_cast<std::uint16_t>(i));
        } catch (const CZipException&) {
        }
        results.push_back(ok);
    }
    EXPECT_EQ(results, (std::vector<bool>{false, true})) << "the corrupt copy is not hidden";
}

TEST(LongNames, DeepFoldersAreMadeInLinearTimeAndMemory)
{
    TempDir dir;
    std::string deep;
    // Gives a name of 64,000 bytes, and 64,005 with "f.txt", which still fits the 16-bit name
    // length of a ZIP header, whose limit is 65,535.
    for (int i = 0; i < 32000; ++i)
        deep += "d/";
    ZipBuilder b;
    b.AddEntry({.name = deep, .data = ""});
    b.AddEntry({.name = deep + "f.txt", .data = "deep"});
    CZipArchive zip;
    zip.Open(dir.Write("deep.zip", b.Finish()), CZipArchive::zipOpenReadOnly);
    ASSERT_EQ(zip.GetEntryCount(), 2);
    // Removing 32,000 folders from a disk file system takes minutes; memory is quick.
    std::string scratch = "/dev/shm/keldor-deep-XXXXXX";
    // mkdtemp fills in the X characters inside scratch itself, so the string holds the real folder
    // name afterwards. Where /dev/shm cannot be used, the test's own folder serves instead.
    const std::string out = ::mkdtemp(scratch.data()) != nullptr ? scratch : dir.File("out");
    // Read after the archive is open, so that the memory for the two long names is not counted
    // against the extraction.
    const long peakBefore = PeakMemoryKiB();
    const auto start = std::chrono::steady_clock::now();
    std::vector<bool> extracted;
    for (std::uint16_t i = 0; i < 2; ++i)
        extracted.push_back(zip.ExtractEntry(i, out));
    const auto took = std::chrono::steady_clock::now() - start;
    // Copying the path once per level would hold gigabytes and take many seconds.
    EXPECT_LT(PeakMemoryKiB() - peakBefore, 256 * 1024);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 30);
    // Every one of the 32,000 folders exists (a walk from the top for each folder is cut
    // off by the path-length limit long before).
    // The file is made from its folder's descriptor, and its time and mode are set through
    // its own: no path longer than the system takes is walked again, so it counts as written.
    EXPECT_EQ(extracted, (std::vector<bool>{true, true}));
    // Counts the folders by taking them down, so it has to be the last step. It also removes the
    // scratch folder, which lies outside the TempDir.
    EXPECT_EQ(RemoveFolderChain(out), 32000);
}

// An old archive followed by a newer one opens with the newer directory, and the old entries must
// be found through their local headers. Finding them leaves the list as it is; including them
// appends them to it.
TEST(UnlistedEntries, ArchiveGluedAfterAnotherGivesBackItsEntries)
{
    TempDir dir;
    RawEntry streamed = StoredEntry("old3.txt", "streamed");
    streamed.descriptor = true;
    RawEntry bad = StoredEntry("bad.txt", "bad data");
    // The header still looks whole, so this entry can be told from the good ones just by checking
    // its data.
    bad.crc ^= 1; // its data no longer matches its CRC
    const auto oldBytes = BuildArchive({StoredEntry("old1.txt", "the first old entry"),
                                        DeflatedEntry("old2.bin", SampleBytes(20000, 5)),
                                        StoredEntry("old-dir/", ""), streamed, bad});
    ZipBuilder newer;
    newer.AddEntry({.name = "new.txt", .data = "listed"});
    const auto glued = Join(oldBytes, newer.Finish());

    CZipArchive zip;
    zip.Open(dir.Write("g.zip", glued), CZipArchive::zipOpenReadOnly);
    // The newer archive's offsets were written as if it began at byte 0, yet having other bytes in
    // front must not count as damage.
    ASSERT_FALSE(zip.IsHeaderDamaged());
    ASSERT_EQ(zip.GetEntryCount(), 1);
    Names found;
    for (const auto& h : zip.FindUnlistedEntries())
        found.push_back(h.GetName());
    EXPECT_EQ(found, (Names{"old1.txt", "old2.bin", "old-dir/", "old3.txt"})) << "bad.txt fails its check";
    EXPECT_EQ(zip.GetEntryCount(), 1) << "finding changes nothing";

    const auto numbers = zip.IncludeUnlistedEntries();
    // The listed entry keeps number 0 and the four found ones follow in file order, so indexes
    // handed out before the call still hold.
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    ASSERT_EQ(zip.GetEntryCount(), 5);
    for (const std::uint32_t i : numbers)
        EXPECT_TRUE(zip.TestEntry(i));
    EXPECT_EQ(Extract(zip, 1, dir), "the first old entry");
    EXPECT_TRUE(Extract(zip, 2, dir) == SampleBytes(20000, 5));
    EXPECT_TRUE(zip.IsEntryDirectory(3));
    EXPECT_EQ(Extract(zip, 4, dir), "streamed");
    // Entry 0 is read last, to show that including the others has not disturbed where the listed
    // entry's data are found.
    EXPECT_EQ(Extract(zip, 0, dir), "listed");
}

// The counterpart of the test above: bytes that resemble entries but fail their checks must be
// neither reported nor added.
TEST(UnlistedEntries, NothingFromAStubOrASoundArchive)
{
    TempDir dir;
    ZipBuilder archive;
    archive.AddEntry({.name = "real.txt", .data = "real"});
    const auto bytes = archive.Finish();

    // Junk in front that holds things looking like local headers: a bare signature, and a
    // whole header whose data does not check out.
    ZipBuilder fake;
    fake.AddEntry({.name = "fake.txt", .data = "looks real"});
    auto fakeBytes = fake.Bytes();
    fakeBytes[14] ^= 0x55; // its CRC
    // The bare signature is followed by sample bytes in place of a header's fields, while the fake
    // entry has a well-formed header and fails on its CRC, so two different checks are needed to
    // turn them down.
    std::string stub = SampleBytes(3000, 11) + "PK\x03\x04" + SampleBytes(500, 12) + Str(fakeBytes) +
                       SampleBytes(700, 13);
    const std::vector<std::uint8_t> stubBytes(stub.begin(), stub.end());

    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"sound archive", bytes},
        {"junk stub in front", Join(stubBytes, bytes)},
    };
    for (const auto& [what, b] : cases) {
        SCOPED_TRACE(what);
        CZipArchive zip;
        zip.Open(dir.Write("s.zip", b), CZipArchive::zipOpenReadOnly);
        EXPECT_TRUE(zip.FindUnlistedEntries().empty());
        EXPECT_TRUE(zip.IncludeUnlistedEntries().empty());
        EXPECT_EQ(zip.GetEntryCount(), 1);
    }
}

// The same recovery with archives from the zip tool. The end record of b.zip comes last in the
// file, so two.txt is listed and one.txt is the entry to be found.
TEST(UnlistedEntries, InfoZipArchivesGluedTogether)
{
    TempDir dir;
    std::ofstream(dir.File("one.txt")) << SampleBytes(5000, 1);
    std::ofstream(dir.File("two.txt")) << SampleBytes(7000, 2);
    int status = 0;
    RunCommand("cd " + ShellQuote(dir.Path().string()) + " && zip -q a.zip one.txt && zip -q b.zip two.txt && cat a.zip b.zip > ab.zip",
               &status);
    ASSERT_EQ(status, 0);
    CZipArchive zip;
    zip.Open(dir.File("ab.zip"), CZipArchive::zipOpenReadOnly);
    ASSERT_EQ(zip.GetEntryCount(), 1);
    const auto numbers = zip.IncludeUnlistedEntries();
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_TRUE(zip.TestEntry(numbers[0]));
    EXPECT_TRUE(Extract(zip, numbers[0], dir) == SampleBytes(5000, 1));
}

namespace {

// A tree archived by another tool, folders first and unencrypted, files encrypted.
struct EncryptedTree {
    const char* what;
    std::string command;
    // True drops the directory after the tool has run, so that encryption has to be recognised
    // from the local headers.
    bool cutDirectory;
};

} // namespace

// Checks that each failure is put down to its cause: no password, a wrong one, or damaged data. It
// runs over archives from two tools and over one that has lost its directory.
TEST(Passwords, EncryptedTreesNeedAPasswordAndSayWhyTheyFail)
{
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "tree/sub");
    std::ofstream(dir.Path() / "tree/sub/a.txt") << SampleBytes(4000, 21);
    std::ofstream(dir.Path() / "tree/b.txt") << SampleBytes(9000, 22);
    const std::string in = "cd " + ShellQuote(dir.Path().string()) + " && ";
    const EncryptedTree cases[] = {
        {"zip -r -P", in + "zip -q -r -P SECRET zc.zip tree", false},
        {"7zz ZipCrypto", in + "7zz a -bd -tzip -pSECRET zc.zip tree >/dev/null", false},
        {"zip -r -P, directory lost", in + "zip -q -r -P SECRET zc.zip tree", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both tools add to an archive that already exists, so the one from the previous case has
        // to go first.
        std::filesystem::remove(dir.File("zc.zip"));
        int status = 0;
        RunCommand(c.command, &status);
        ASSERT_EQ(status, 0);
        auto bytes = ReadFileBytes(dir.File("zc.zip"));
        if (c.cutDirectory) {
            // The end record, the last 22 bytes here, holds the directory's offset at 16. Resizing
            // to that offset keeps the local entries and drops everything behind them.
            const std::size_t end = bytes.size() - 22;
            bytes.resize(keldor::LoadU32(bytes, end + 16));
        }
        CZipArchive zip;
        zip.Open(dir.Write("open.zip", bytes), CZipArchive::zipOpenReadOnly);
        ASSERT_GT(zip.GetEntryCount(), 2);
        CZipFileHeader first;
        zip.GetEntryInfo(first, 0);
        EXPECT_FALSE(first.IsEncrypted()) << "the tree's first entry is a plain folder";
        // The first entry is plain, so looking at that one alone would give the wrong answer; the
        // question has to cover the other entries too.
        EXPECT_TRUE(zip.IsAnyEntryEncrypted());

        // Tests every file with the given password and gathers the kind of failure for each.
        // Folders are left out because they are not encrypted and would add results that say
        // nothing about the password.
        auto failures = [&](const std::string& password) {
            zip.SetPassword(password);
            std::vector<EntryFailure> kinds;
            for (int i = 0; i < zip.GetEntryCount(); ++i) {
                const auto index = static_cast<std::uint16_t>(i);
                if (zip.IsEntryDirectory(index))
                    continue;
                try {
                    zip.TestEntry(index);
                } catch (const std::exception&) {
                }
                // Read straight after each test, since it describes the latest one. It is the
                // result wanted here, whether the test returned or threw.
                kinds.push_back(zip.GetLastFailure());
            }
            return kinds;
        };
        const auto none = failures("");
        // The two files are a.txt and b.txt. Without this check an empty list would pass the loops
        // that follow.
        ASSERT_EQ(none.size(), 2u);
        for (const auto k : none)
            EXPECT_EQ(k, EntryFailure::PasswordMissing);
        for (const auto k : failures("SECRET"))
            EXPECT_EQ(k, EntryFailure::None);
        // A wrong password fails the check byte, except once in 256 when inflate or the CRC
        // check catch it instead; it never passes.
        int said = 0;
        for (const auto k : failures("wrong")) {
            EXPECT_NE(k, EntryFailure::None);
            EXPECT_NE(k, EntryFailure::PasswordMissing);
            said += k == EntryFailure::PasswordWrong ? 1 : 0;
        }
        // One file may slip past the check byte; both doing so has a chance of about 1 in 256 *
        // 256 = 65,536, so asking for one PasswordWrong keeps the test steady.
        EXPECT_GE(said, 1);
    }
    // A plain archive has nothing encrypted; damaged data is damage, not password trouble.
    ZipBuilder b;
    b.AddEntry({.name = "plain.txt", .data = "plain"});
    auto plain = b.Finish();
    // The name "plain.txt" has 9 characters, so byte 30 + 9 = 39 is the first byte of the entry's
    // data.
    plain[30 + 9] ^= 1;
    CZipArchive zip;
    zip.Open(dir.Write("p.zip", plain), CZipArchive::zipOpenReadOnly);
    EXPECT_FALSE(zip.IsAnyEntryEncrypted());
    // Starts as true so that the check below holds just when the test returned false or threw.
    bool passed = true;
    try {
        passed = zip.TestEntry(0);
    } catch (const CZipException&) {
        passed = false;
    }
    EXPECT_FALSE(passed);
    EXPECT_EQ(zip.GetLastFailure(), EntryFailure::Data);
}
