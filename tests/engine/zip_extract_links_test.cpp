// The engine's own extraction below a folder that already holds links: each component is
// opened without following one, so an entry whose path passes through a link fails with an
// I/O error that names it, and nothing lands outside the folder.

#include "engine/ZipArchive.h"
#include "platform/FileError.h"
#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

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
    fs::create_directory_symlink(outside, dest + "/sub");

    ZipBuilder b;
    b.AddEntry(Entry("sub/file.txt", "payload"));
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
            EXPECT_EQ(e.Errno(), ELOOP);
            EXPECT_NE(std::string(e.what()).find("link \"sub\""), std::string::npos) << e.what();
        }
        zip.CloseEntry(std::string(), true);
    }
    zip.Close();
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(ReadTextFile(dest + "/ok/fine.txt"), "fine");
}

} // namespace
