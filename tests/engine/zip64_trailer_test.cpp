#include "engine/zip/ZipArchive.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using namespace keldor::test;

// zip reading a pipe writes a ZIP64 end record and locator in front of the classic end
// record; the directory is intact and must be read as such, not rebuilt.
TEST(Zip64Trailer, StreamedZipOpensIntactAndTests)
{
    TempDir dir;
    const std::string path = dir.File("pipe.zip");
    for (const char* flags : {"", "-P secret"}) {
        int status = 0;
        RunCommand("printf 'hello world\\n' | zip -q " + std::string(flags) + " - - > " + ShellQuote(path), &status);
        ASSERT_EQ(status, 0);
        CZipArchive zip;
        zip.Open(path, CZipArchive::zipOpenReadOnly);
        EXPECT_FALSE(zip.IsHeaderDamaged()) << flags;
        ASSERT_EQ(zip.GetEntryCount(), 1) << flags;
        CZipFileHeader h;
        ASSERT_TRUE(zip.GetEntryInfo(h, 0));
        EXPECT_EQ(h.GetName(), "-");
        EXPECT_EQ(h.m_uncompressedSize, 12u);
        zip.SetPassword("secret");
        EXPECT_TRUE(zip.TestEntry(0)) << flags;
        zip.Close(true);
    }
}
