/*
 * Checks the texts that FillRowTexts gives a list row, using one table of names, sizes and rate
 * modes. Each case fills a fresh header and row, and the five texts are joined with bars so that
 * one comparison covers them all.
 */
#include "operations/EntryRowText.h"

#include <gtest/gtest.h>

TEST(EntryRowText, RowTextsFollowTheListRules)
{
    struct Case {
        const char* name;
        std::uint32_t size;
        std::uint32_t packed;
        bool saving;
        const char* expect; // path|name|size|rate|packed
    };
    // The saving rate is worked out from the difference, not as 100 minus the other rate: 2 of 3
    // leaves 66, yet it saves 1 * 100 / 3 = 33, not 34. The 4,000,000,000 case would give
    // 400,000,000,000 percent, so the rate is held at the highest signed 32-bit value.
    const Case cases[] = {
        {"docs/report.txt", 1000, 250, false, "docs/|report.txt|1,000|25 %|250"},
        {"docs/report.txt", 1000, 250, true, "docs/|report.txt|1,000|75 %|250"},
        {"a.bin", 3, 2, false, "|a.bin|3|66 %|2"},           // truncated, not rounded
        {"a.bin", 3, 2, true, "|a.bin|3|33 %|2"},
        {"empty", 0, 0, false, "|empty|0|0 %|0"},
        {"empty", 0, 0, true, "|empty|0|0 %|0"},
        {"grew.bin", 1000, 1037, true, "|grew.bin|1,000|-3 %|1,037"}, // minus kept, toward zero
        {"x/y/z/big.iso", 1234567, 123, false, "x/y/z/|big.iso|1,234,567|0 %|123"},
        {"three.bin", 3000000000u, 1234, false, "|three.bin|3,000,000,000|0 %|1,234"},
        {"/rooted", 10, 10, false, "|rooted|10|100 %|10"},    // remainder empty: no separator
        {"odd.bin", 1, 4000000000u, false, "|odd.bin|1|2147483647 %|4,000,000,000"},
        {"a//b", 1, 1, false, "a//|b|1|100 %|1"},
        {"dir/", 0, 0, false, "dir/||0|0 %|0"},
        {"big", 4294967295u, 999, false, "|big|4,294,967,295|0 %|999"},
    };
    for (const auto& c : cases) {
        CZipFileHeader header;
        header.SetName(c.name);
        header.m_uncompressedSize = c.size;
        header.m_compressedSize = c.packed;
        EntryRow row;
        FillRowTexts(row, header, c.saving);
        const std::string got = std::string(row.path.c_str()) + "|" + row.name.c_str() + "|" +
                                row.size.c_str() + "|" + row.rate.c_str() + "|" + row.packed.c_str();
        EXPECT_EQ(got, c.expect) << c.name << (c.saving ? " saving" : " left");
    }
}
