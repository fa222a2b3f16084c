// An open the user stopped ends at the next read of the archive file, however much is left to
// read: an archive without its directory behind a terabyte of nothing would otherwise be
// walked to its end before the window could open anything else.

#include "engine/zip/ZipArchive.h"
#include "platform/FileError.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace keldor::test;

namespace {

// One local entry (no directory, no end record) behind `gap` bytes of a sparse hole.
std::string WriteEntryBehindHole(const std::filesystem::path& path, std::uint64_t gap)
{
    ZipBuilder builder;
    FixtureEntry entry;
    entry.name = "far.txt";
    entry.data = "found at last";
    builder.AddEntry(entry);
    const std::vector<std::uint8_t>& bytes = builder.Bytes();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
    }
    std::filesystem::resize_file(path, gap);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

TEST(ReadStop, AStoppedOpenEndsAtItsNextReadAndAnUnstoppedOneGoesOn)
{
    TempDir dir;
    const std::string near = WriteEntryBehindHole(dir.Path() / "near.zip", std::uint64_t{1} << 20);
    const std::string far = WriteEntryBehindHole(dir.Path() / "far.zip", std::uint64_t{1} << 40);

    struct Case {
        const char* what;
        const std::string* path;
        int readsBeforeStop; // -1: never stopped
    };
    for (const Case& c : {Case{"never stopped", &near, -1}, Case{"stopped at once", &far, 0},
                          Case{"stopped in the walk", &far, 50}}) {
        SCOPED_TRACE(c.what);
        CZipArchive zip;
        int reads = 0;
        zip.SetReadStop([&reads, &c] { return c.readsBeforeStop >= 0 && reads++ >= c.readsBeforeStop; });
        if (c.readsBeforeStop < 0) {
            zip.Open(*c.path, CZipArchive::zipOpenReadOnly);
            EXPECT_TRUE(zip.IsHeaderDamaged());
            EXPECT_EQ(zip.GetEntryCount(), 1);
            zip.Close();
            continue;
        }
        try {
            zip.Open(*c.path, CZipArchive::zipOpenReadOnly);
            ADD_FAILURE() << "the open went on after the stop";
        } catch (const keldor::FileError& e) {
            EXPECT_EQ(e.Errno(), ECANCELED);
        }
        EXPECT_TRUE(zip.IsClosed()) << "a stopped open leaves nothing half open";
        // Once the stop is gone, the same object opens again.
        zip.SetReadStop({});
        zip.Open(near, CZipArchive::zipOpenReadOnly);
        EXPECT_EQ(zip.GetEntryCount(), 1);
        zip.Close();
    }
}

} // namespace
