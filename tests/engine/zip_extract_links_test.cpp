// The engine's own extraction below a folder that already holds links: each component is
// opened without following one, so an entry whose path passes through a link fails with an
// I/O error that names it, and nothing lands outside the folder. Link entries of the archive
// become links when their targets stay inside, and are refused with the reason otherwise.

#include "engine/zip/ZipArchive.h"
#include "platform/FileError.h"
#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// The attributes default to 0x20, the DOS archive bit of a plain file. Callers pass 0x10, the
// directory bit, together with a name ending in a slash to make a folder entry.
FixtureEntry Entry(const std::string& name, const std::string& data, std::uint32_t attributes = 0x20)
{
    FixtureEntry e;
    e.name = name;
    e.data = data;
    e.attributes = attributes;
    return e;
}

TEST(ExtractBelowLinks, AnEntryThroughALinkFailsAndWritesNothingOutside)
{
    ScratchFolder scratch;
    const std::string dest = scratch / "dest";
    const std::string outside = scratch / "outside";
    fs::create_directories(dest);
    fs::create_directories(outside);
    // The link points at a real, empty folder, so following it would succeed. Only a refusal to
    // follow makes the entries fail, and the emptiness check at the end would show any leak.
    fs::create_directory_symlink(outside, dest + "/sub");

    ZipBuilder b;
    b.AddEntry(Entry("sub/file.txt", "payload"));
    // A folder entry below the link, so that making directories is held to the same rule as
    // writing files.
    b.AddEntry(Entry("sub/made/", "", 0x10));
    b.AddEntry(Entry("ok/fine.txt", "fine"));
    const std::string archive = scratch / "links.zip";
    WriteTextFile(archive, Str(b.Finish()));

    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    struct Case {
        std::uint16_t index;
        bool refused;
    };
    // The entry that must succeed comes last: it shows that two refusals in a row leave the
    // archive object usable.
    for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.index);
        if (!c.refused) {
            EXPECT_TRUE(zip.ExtractEntry(c.index, dest, true, std::string(), nullptr));
            continue;
        }
        try {
            zip.ExtractEntry(c.index, dest, true, std::string(), nullptr);
            ADD_FAILURE() << "extracted through the link";
        } catch (const keldor::FileError& e) {
            // ELOOP is the error for a link met where none may be followed. Together with the
            // component's name it tells this refusal from other I/O errors, such as a missing
            // folder.
            EXPECT_EQ(e.Errno(), ELOOP);
            EXPECT_NE(std::string(e.what()).find("link \"sub\""), std::string::npos) << e.what();
        }
        // After a throw the entry is closed by hand before the next index is extracted; the
        // successful path above needs no such call.
        zip.CloseEntry(std::string(), true);
    }
    zip.Close();
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(ReadTextFile(dest + "/ok/fine.txt"), "fine");
}

// A link entry as `zip -y` stores it: made on Unix, the link type in the mode, the target
// as the data.
FixtureEntry LinkEntry(const std::string& name, const std::string& target)
{
    // The Unix mode sits in the upper 16 bits and the DOS attributes in the low byte: S_IFLNK |
    // 0777 is 0xA1FF, which gives 0xA1FF0020. The mode is widened to 32 unsigned bits first,
    // because shifting it as an int would overflow.
    FixtureEntry e = Entry(name, target, (std::uint32_t{S_IFLNK | 0777} << 16) | 0x20);
    // The high byte names the host system, 3 for Unix, and the low byte the format version, 20 for
    // 2.0. The host is what gives the upper half of the attributes its meaning as a Unix mode.
    e.madeBy = (3 << 8) | 20;
    return e;
}

TEST(ExtractLinks, ALinkIsRestoredOnlyWhenItsTargetStaysInside)
{
    struct Case {
        const char* name;
        // A target counts from the folder of its link. "a/b/up" lies two folders deep, so
        // "../../file.txt" just reaches the destination; "a/escape" lies one deep, so
        // "../../outside" ends one level above it.
        const char* target;
        const char* refusal; // nullptr: restored as a link
    } cases[] = {
        {"sibling", "file.txt", nullptr},
        {"a/b/up", "../../file.txt", nullptr},
        {"a/down", "b/c/./d", nullptr},
        {"self", ".", nullptr},
        {"absolute", "/etc/passwd", "is an absolute path"},
        {"a/escape", "../../outside", "leads outside the destination folder"},
        {"escape", "..", "leads outside the destination folder"},
        // Through a name that may itself be a link ("d" -> "x/y"), ".." need not climb back.
        {"a/turn", "d/../../outside", "goes up after a name"},
        {"a/turn-inside", "d/..", "goes up after a name"},
        {"empty", "", "has no target"},
    };
    ScratchFolder scratch;
    ZipBuilder b;
    for (const Case& c : cases)
        b.AddEntry(LinkEntry(c.name, c.target));
    const std::string archive = scratch / "links.zip";
    WriteTextFile(archive, Str(b.Finish()));
    const std::string dest = scratch / "dest";

    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    // The entries were added in table order, so i is both the entry's index and the row of its
    // case.
    for (std::uint16_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = dest + "/" + c.name;
        // The refusal can be asked for without extracting; it must be empty for exactly those
        // links that extraction restores.
        EXPECT_EQ(zip.LinkEntryRefusal(i, c.name).empty(), c.refusal == nullptr);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(zip.ExtractEntry(i, dest, true, std::string(), nullptr));
            // This check is fatal because read_symlink throws on anything but a link. Most targets
            // here do not exist, which does not matter, as is_symlink looks at the link itself.
            ASSERT_TRUE(fs::is_symlink(path)) << "written as a plain file";
            EXPECT_EQ(fs::read_symlink(path).string(), c.target);
            continue;
        }
        EXPECT_NE(zip.LinkEntryRefusal(i, c.name).find(c.refusal), std::string::npos)
            << zip.LinkEntryRefusal(i, c.name);
        try {
            zip.ExtractEntry(i, dest, true, std::string(), nullptr);
            ADD_FAILURE() << "restored";
        } catch (const keldor::FileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
        zip.CloseEntry(std::string(), true);
        // symlink_status does not follow the last component. A plain exists would report a
        // dangling link as absent and so miss one left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "something was left in its place";
    }
}

TEST(ExtractLinks, NothingIsWrittenThroughALinkTheArchiveMade)
{
    ScratchFolder scratch;
    const std::string dest = scratch / "dest";
    ZipBuilder b;
    b.AddEntry(Entry("real/", "", 0x10));
    b.AddEntry(LinkEntry("alias", "real"));
    b.AddEntry(Entry("alias/planted.txt", "through the link"));
    b.AddEntry(LinkEntry("to-file", "real/kept.txt"));
    b.AddEntry(Entry("real/kept.txt", "kept"));
    const std::string archive = scratch / "later.zip";
    WriteTextFile(archive, Str(b.Finish()));

    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    EXPECT_TRUE(zip.ExtractEntry(0, dest));
    EXPECT_TRUE(zip.ExtractEntry(1, dest));
    // "alias" points inside the folder and was rightly restored, yet writing below it would put
    // planted.txt into "real". Links made by this same extraction are therefore refused as path
    // components too.
    EXPECT_THROW(zip.ExtractEntry(2, dest), keldor::FileError);
    zip.CloseEntry(std::string(), true);
    // "to-file" dangles until the next entry writes its target, so a link is accepted without its
    // target being there.
    EXPECT_TRUE(zip.ExtractEntry(3, dest));
    EXPECT_TRUE(zip.ExtractEntry(4, dest));
    EXPECT_FALSE(fs::exists(dest + "/real/planted.txt"));
    EXPECT_TRUE(fs::is_symlink(dest + "/to-file"));
    // Reading goes through the link, so this shows that the restored target resolves to the file
    // written after it.
    EXPECT_EQ(ReadTextFile(dest + "/to-file"), "kept");
}

} // namespace
