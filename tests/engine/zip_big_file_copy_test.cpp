// Copying a range of one file into another (CZipBigFile::CopyRangeFrom): large copies go
// around the page cache in aligned blocks with the unaligned ends through it, small ones
// through the kernel's copy. Whatever the start, length and position, the bytes must land
// exactly, the position must follow, and bytes written before and after must stay.

#include "support/ZipBuilder.h"

#include "engine/zip/ZipBigFile.h"

#include <gtest/gtest.h>

#include <random>

using namespace keldor::test;

namespace {

std::vector<std::uint8_t> Noise(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

TEST(ZipBigFileCopy, RangesLandExactlyWhereverTheyStartAndEnd)
{
    TempDir dir;
    const std::vector<std::uint8_t> source = Noise(12 << 20, 1);
    const std::string sourcePath = dir.Write("source.bin", source);
    struct Case {
        std::uint64_t lead; // bytes written in front, through Write
        std::uint64_t at;   // where in the source the copy starts
        std::uint64_t n;
    };
    const Case cases[] = {
        {0, 0, 5 << 20},               // aligned all through
        {30, 7, 5 << 20},              // unaligned start and end
        {4095, 4097, (3 << 20) + 1},   // one byte short of a block in front
        {100, 3, 4096},                // small: the kernel's copy
        {12345, 999, (1 << 20) + 8191}, // just past the size that goes around the cache
        {1, 2, 9 << 20},               // more than one chunk of the direct copy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lead) + " " + std::to_string(c.at) + " " + std::to_string(c.n));
        const std::string targetPath = dir.File("target.bin");
        std::filesystem::remove(targetPath);
        CZipBigFile in;
        ASSERT_TRUE(in.Open(sourcePath, CZipBigFile::modeRead));
        CZipBigFile out;
        ASSERT_TRUE(out.Open(targetPath, CZipBigFile::modeCreate | CZipBigFile::modeReadWrite));
        const std::vector<std::uint8_t> lead = Noise(static_cast<std::size_t>(c.lead), 2);
        out.Write(lead.data(), static_cast<std::uint32_t>(lead.size()));
        ASSERT_EQ(out.CopyRangeFrom(in, c.at, c.n), c.n);
        EXPECT_EQ(out.GetPosition(), c.lead + c.n);
        const std::uint8_t after[] = {'e', 'n', 'd'};
        out.Write(after, 3);
        out.Close();

        std::vector<std::uint8_t> expected = lead;
        expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(c.at),
                        source.begin() + static_cast<std::ptrdiff_t>(c.at + c.n));
        expected.insert(expected.end(), after, after + 3);
        EXPECT_TRUE(ReadFileBytes(targetPath) == expected);
    }
}

TEST(ZipBigFileCopy, ASourceThatEndsEarlyGivesAShortCount)
{
    TempDir dir;
    const std::vector<std::uint8_t> source = Noise(3 << 20, 3);
    const std::string sourcePath = dir.Write("source.bin", source);
    CZipBigFile in;
    ASSERT_TRUE(in.Open(sourcePath, CZipBigFile::modeRead));
    CZipBigFile out;
    ASSERT_TRUE(out.Open(dir.File("target.bin"), CZipBigFile::modeCreate | CZipBigFile::modeReadWrite));
    out.Write("x", 1);
    EXPECT_LT(out.CopyRangeFrom(in, 1 << 20, 4 << 20), std::uint64_t{4} << 20);
}

} // namespace
