#include "engine/zip/ZipArchive.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using namespace keldor::test;

// Entries are looked up by the names callers are shown: a stored name ends at a zero byte,
// and an empty name is a name too.
TEST(ZipNameLookup, NamesAsShownAreFoundAndTested)
{
    ZipBuilder b;
    FixtureEntry nul;
    nul.name = std::string("a.txt\0hidden", 12);
    nul.data = "first";
    FixtureEntry empty;
    empty.name = "";
    empty.data = "second";
    FixtureEntry plain;
    plain.name = "b.txt";
    plain.data = "third";
    b.AddEntry(nul);
    b.AddEntry(empty);
    b.AddEntry(plain);
    TempDir dir;
    const auto path = dir.Write("names.zip", b.Finish());

    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    ASSERT_EQ(zip.GetEntryCount(), 3);
    for (int i = 0; i < 3; ++i) {
        CZipFileHeader h;
        ASSERT_TRUE(zip.GetEntryInfo(h, static_cast<std::uint16_t>(i)));
        const int found = zip.FindEntry(h.GetName(), true);
        EXPECT_EQ(found, i) << "entry " << i << " shown as '" << h.GetName() << "'";
        EXPECT_TRUE(zip.TestEntry(static_cast<std::uint16_t>(found < 0 ? 0 : found)));
    }
    zip.Close(true);
}
