// The verdict on an entry whose bytes the system could not read: neither damage nor a
// password problem, and the system's reason is what the report shows.

#include "operations/EntryVerdict.h"

#include <gtest/gtest.h>

TEST(EntryVerdict, ReadErrorIsItsOwnVerdictWithTheSystemsReason)
{
    struct Case {
        const char* label;
        std::uint16_t flags;
        bool havePassword;
        std::string systemReason;
        std::string expected;
    };
    const Case cases[] = {
        {"plain entry", 0, false, "Input/output error", "read error: Input/output error"},
        // The password is not what failed: the bytes were never read.
        {"encrypted, no password", CZipFileHeader::kFlagEncrypted, false, "Input/output error",
         "read error: Input/output error"},
        {"encrypted, a password", CZipFileHeader::kFlagEncrypted, true, "No such device", "read error: No such device"},
        {"no reason known", 0, false, "", "read error: the archive could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CZipFileHeader header;
        header.m_flags = c.flags;
        const EntryVerdict verdict = JudgeTest(header, false, EntryFailure::ReadError, c.havePassword, c.systemReason);
        EXPECT_EQ(verdict.verdict, Verdict::ReadError);
        EXPECT_EQ(verdict.reason, c.expected);
        EXPECT_FALSE(verdict.IsUnread()) << "an unread entry is kept as stored, and these bytes cannot be copied";
    }
    // Damage stays damage.
    EXPECT_EQ(JudgeTest(CZipFileHeader(), false, EntryFailure::Data, false).verdict, Verdict::Corrupt);
}
