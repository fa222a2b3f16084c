// Extraction: where files land (never outside the folder), folders, names, times and
// attributes, and byte-for-byte agreement with Info-ZIP unzip on archives made by peers.

#include "support/ReadFixtures.h"
#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"

#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"
#include "platform/FileError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace keldor::test;

namespace {

using Tree = std::map<std::string, std::string>;

// EXPECT_TRUE lets the loop run on, so every entry that returns false is named; an exception ends
// the test instead. The password is set before the first entry is read.
void ExtractAll(const std::string& archive, const std::string& folder,
                const std::string& password = {})
{
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    zip.SetPassword(password);
    for (int i = 0; i < zip.GetEntryCount(); ++i)
        EXPECT_TRUE(zip.ExtractEntry(static_cast<std::uint16_t>(i), folder)) << "entry " << i;
    zip.Close();
}

// ASSERT_EQ returns from this helper only: a failed command fails the test, but the caller's next
// statement still runs.
void RunOk(const std::string& command)
{
    int status = 0;
    const std::string out = RunCommand(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << command << "\n" << out;
}

TEST(ExtractTest, EscapingNamesLandInsideTheFolder)
{
    TempDir dir;
    // The destination is a folder inside root, and root is what gets compared. A file that climbed
    // one level would appear as an extra name; one that climbed further would be missing from its
    // expected place.
    const std::string root = dir.File("root");
    std::filesystem::create_directories(root + "/out");
    RawEntry up = StoredEntry("../../x", "x");
    RawEntry abs = StoredEntry("/abs/y", "y");
    // Parts made of dots are dropped, not resolved: "a/../../z" keeps "a" and lands at out/a/z,
    // not at out/z. In the same way "C:" and the leading slash go, and the rest of the path stays.
    RawEntry mid = StoredEntry("a/../../z", "z");
    RawEntry drive = StoredEntry("C:/w", "w");
    RawEntry dots = StoredEntry("./b/./c", "c");
    RawEntry updir = StoredEntry("../", "");
    // 0x11 is the directory bit 0x10 with the read-only bit 0x01. Nothing is left of the name
    // "../", so the entry stands for the destination itself, which must not take on the read-only
    // bit.
    updir.attributes = 0x11;
    RawEntry onlyDots = StoredEntry("..", "nothing");
    const std::string archive =
        dir.Write("escape.zip", BuildArchive({up, abs, mid, drive, dots, updir, onlyDots}));

    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    // "../" at index 5 counts as a success, since its folder already exists. A file needs a name,
    // so ".." at index 6 returns false without throwing.
    for (std::uint16_t i = 0; i < 6; ++i)
        EXPECT_TRUE(zip.ExtractEntry(i, root + "/out")) << i;
    EXPECT_FALSE(zip.ExtractEntry(6, root + "/out")); // nothing of ".." can be a file
    // With false as the third argument the entry's folders are left out and only the last
    // component is used. The missing folder "flat" is made on the way.
    EXPECT_TRUE(zip.ExtractEntry(0, root + "/flat", false));

    const Tree expected = {{"out", "<dir>"},   {"out/x", "x"},    {"out/abs", "<dir>"},
                           {"out/abs/y", "y"}, {"out/a", "<dir>"}, {"out/a/z", "z"},
                           {"out/w", "w"},     {"out/b", "<dir>"}, {"out/b/c", "c"},
                           {"flat", "<dir>"},  {"flat/x", "x"}};
    // The whole trees are compared, so an unexpected file fails the test just as a missing one
    // does.
    EXPECT_EQ(ReadTree(root), expected);
    // The folder itself kept its permissions: "../" did not mark it read-only.
    struct stat st {};
    ASSERT_EQ(::stat((root + "/out").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST(ExtractTest, SymbolicLinkAtTheTargetIsNotFollowed)
{
    TempDir dir;
    const std::string out = dir.File("out");
    std::filesystem::create_directories(out);
    WriteTextFile(dir.File("victim"), "untouched");
    // The link stands exactly where the entry's file would go and leads out of the folder. Opening
    // it for writing in the ordinary way would overwrite the victim.
    std::filesystem::create_symlink(dir.File("victim"), out + "/link");
    const std::string archive = dir.Write("a.zip", BuildArchive({StoredEntry("link", "evil")}));

    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    // The entry is refused with an error; the link is not quietly replaced by a file.
    EXPECT_THROW(zip.ExtractEntry(0, out), keldor::FileError);
    zip.CloseEntry(std::string(), true);
    EXPECT_EQ(Str(ReadFileBytes(dir.File("victim"))), "untouched");
}

TEST(ExtractTest, FoldersNamesAndTrailingSeparators)
{
    TempDir dir;
    RawEntry folder = StoredEntry("a/b/", "");
    folder.attributes = 0x10;
    const std::string archive = dir.Write(
        "a.zip", BuildArchive({folder, StoredEntry("d/e.txt", "e"), StoredEntry("empty", "")}));
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);

    EXPECT_TRUE(zip.ExtractEntry(0, dir.File("full")));
    // Without paths, the folder entry "a/b/" still makes a folder, but only its last component,
    // "b".
    EXPECT_TRUE(zip.ExtractEntry(0, dir.File("flat"), false));
    // A given name replaces the entry's whole path even with paths turned on: "d/e.txt" becomes
    // renamed/x.txt, with no folder "d". The extra slashes behind the destination must not change
    // the result.
    EXPECT_TRUE(zip.ExtractEntry(1, dir.File("renamed") + "///", true, "x.txt"));
    EXPECT_TRUE(zip.ExtractEntry(1, dir.File("short") + "//", false));
    EXPECT_TRUE(zip.ExtractEntry(2, dir.File("empty")));
    EXPECT_TRUE(zip.TestEntry(2));

    // The archive lies in the folder being compared, so it has to be listed with its own bytes.
    const Tree expected = {{"a.zip", Str(ReadFileBytes(archive))},
                           {"full", "<dir>"},    {"full/a", "<dir>"}, {"full/a/b", "<dir>"},
                           {"flat", "<dir>"},    {"flat/b", "<dir>"},
                           {"renamed", "<dir>"}, {"renamed/x.txt", "e"},
                           {"short", "<dir>"},   {"short/e.txt", "e"},
                           {"empty", "<dir>"},   {"empty/empty", ""}};
    EXPECT_EQ(ReadTree(dir.Path().string()), expected);
}

TEST(ExtractTest, TimesAndAttributesComeFromTheEntry)
{
    TempDir dir;
    RawEntry ro = StoredEntry("ro.txt", "read only");
    // 0x21 is the archive bit 0x20 with the read-only bit 0x01.
    ro.attributes = 0x21;
    // A DOS date holds the years since 1980 from bit 9 up, the month from bit 5 and the day below:
    // 39 * 512 + 7 * 32 + 14 = 20206 for 14 July 2019.
    ro.dosDate = static_cast<std::uint16_t>(((2019 - 1980) << 9) | (7 << 5) | 14);
    // Seconds have only five bits and are stored halved, so the test uses an even number: 42 is
    // kept as 21 and comes back unchanged. 15:30:42 gives 30720 + 960 + 21 = 31701.
    ro.dosTime = static_cast<std::uint16_t>((15 << 11) | (30 << 5) | (42 / 2));
    const std::string archive = dir.Write("a.zip", BuildArchive({ro}));
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    EXPECT_TRUE(zip.ExtractEntry(0, dir.File("out")));
    CZipFileHeader h;
    zip.GetEntryInfo(h, 0);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("out/ro.txt").c_str(), &st), 0);
    // The expected time comes from the header and not from a constant, because a DOS time carries
    // no time zone.
    EXPECT_EQ(st.st_mtime, h.GetModTime());
    // The read-only bit must clear the write permission of owner, group and others alike.
    EXPECT_EQ(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
}

// A tree with text, noise, an empty file, nested folders and an empty folder.
void MakeSourceTree(const std::string& src)
{
    std::filesystem::create_directories(src + "/sub/deeper");
    std::filesystem::create_directories(src + "/emptydir");
    WriteTextFile(src + "/text.txt", SampleBytes(300000, 1));
    std::string noise(120000, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::uint32_t x = 12345;
    for (char& c : noise) {
        // The product wraps modulo 2^32, which is well defined for an unsigned type. The top byte
        // is taken because the low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    WriteTextFile(src + "/noise.bin", noise);
    WriteTextFile(src + "/empty.txt", "");
    WriteTextFile(src + "/sub/deeper/deep.txt", SampleBytes(70000, 2));
    WriteTextFile(src + "/sub/small.txt", "small\n");
}

// Commands that change into src write to ../archive.zip, so that the archive ends up beside src
// and its entry names are relative to src.
struct Peer {
    const char* name;
    const char* command; // run in the folder that holds src/; writes archive.zip
};

TEST(ExtractTest, PeerArchivesExtractAsUnzipExtractsThem)
{
    const Peer peers[] = {
        {"zip", "cd src && zip -qr ../archive.zip ."},
        {"zip-stored", "cd src && zip -qr0 ../archive.zip ."},
        {"7zz", "cd src && 7zz a -tzip -bd -bso0 ../archive.zip ."},
        {"jar", "jar cf archive.zip -C src ."},
        {"python-pipe",
         "python3 -c 'import os, sys, zipfile\n"
         "z = zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED)\n"
         "for d, ds, fs in os.walk(\"src\"):\n"
         "    for f in sorted(fs):\n"
         "        p = os.path.join(d, f)\n"
         "        z.write(p, os.path.relpath(p, \"src\"))\n"
         "z.close()' > archive.zip"},
    };
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.name);
        // Each peer gets a fresh folder; zip, for one, would add to an archive.zip that is already
        // there.
        TempDir dir;
        const std::string base = dir.Path().string();
        MakeSourceTree(base + "/src");
        RunOk("cd " + ShellQuote(base) + " && " + peer.command);
        // -o overwrites without asking, so unzip cannot stop at a prompt.
        RunOk("unzip -qo " + ShellQuote(base + "/archive.zip") + " -d " + ShellQuote(base + "/unzip"));
        ExtractAll(base + "/archive.zip", base + "/keldor");
        // The measure is what unzip made, not src itself. The Python writer stores files only, so
        // its archive has no entry for "emptydir" and the folder is missing from both trees.
        EXPECT_EQ(ReadTree(base + "/keldor"), ReadTree(base + "/unzip"));
        // The entries are also tested through a newly opened archive, which checks reading without
        // writing any files.
        CZipArchive zip;
        zip.Open(base + "/archive.zip", CZipArchive::zipOpenReadOnly);
        for (int i = 0; i < zip.GetEntryCount(); ++i)
            EXPECT_TRUE(zip.TestEntry(static_cast<std::uint16_t>(i))) << i;
    }
}

} // namespace
