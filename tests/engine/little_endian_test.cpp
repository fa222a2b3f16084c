/*
 * Checks that little-endian fields written in sequence read back in the same order, and that reads
 * beyond the data throw RecordBoundsError.
 */
#include "engine/zip/LittleEndian.h"

#include <gtest/gtest.h>

using namespace keldor;

TEST(LittleEndian, ReadsAndWritesRoundTrip)
{
    LeWriter w;
    w.U32(0x04034b50);
    w.U16(0xBEEF);
    w.U8(7);
    w.Bytes("ab", 2);
    // Low byte first: 0xBEEF is stored as EF, BE.
    const std::vector<std::uint8_t> expected{0x50, 0x4b, 0x03, 0x04, 0xEF, 0xBE, 7, 'a', 'b'};
    EXPECT_EQ(w.Data(), expected);

    LeReader r(w.Data());
    EXPECT_EQ(r.U32(), 0x04034b50u);
    EXPECT_EQ(r.U16(), 0xBEEF);
    EXPECT_EQ(r.U8(), 7);
    char name[2];
    r.Bytes(name, 2);
    EXPECT_EQ(name[1], 'b');
    EXPECT_EQ(r.Remaining(), 0u);
}

TEST(LittleEndian, NeverReadsPastTheRecord)
{
    const std::uint8_t three[3] = {1, 2, 3};
    LeReader r(three, sizeof three);
    EXPECT_THROW(r.U32(), RecordBoundsError);
    EXPECT_EQ(r.Position(), 0u) << "a failed read must not move the cursor";
    // Leaves one byte, so the two-byte read and skip below must both fail.
    EXPECT_EQ(r.U16(), 0x0201);
    EXPECT_THROW(r.U16(), RecordBoundsError);
    EXPECT_THROW(r.Skip(2), RecordBoundsError);
    // The largest size_t: added to position 2 it wraps to 1, which would pass a naive end check
    // against 3.
    EXPECT_THROW(r.Take(static_cast<std::size_t>(-1)), RecordBoundsError);
    EXPECT_THROW(LoadU32(std::span<const std::uint8_t>(three, 3), 0), RecordBoundsError);
    EXPECT_THROW(LoadU16(std::span<const std::uint8_t>(three, 3), static_cast<std::size_t>(-1)),
                 RecordBoundsError);
}
