// Entry times in UTC: the extended timestamp and NTFS extra fields are believed before the
// DOS fields, which hold local time to two seconds; new entries carry an extended timestamp,
// so an entry made in one time zone comes out with its own time, to the second, in another.

#include "engine/zip/EntryTimes.h"
#include "engine/zip/ZipArchive.h"
#include "support/PeerCheck.h"
#include "support/ScratchFolder.h"
#include "support/SharedData.h"
#include "support/ZipBuilder.h"
#include "support/ZipListing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// 2025-01-15 12:01:01 UTC: an odd second, which the DOS fields cannot hold.
constexpr std::time_t kMade = 1736942461;
// What the builder's DOS fields (2025-01-01 12:00:00) mean read in UTC.
constexpr std::time_t kDosInUtc = 1735732800;

// Sets TZ for the scope and makes the C library take it up at once; a ZoneReset made before
// it takes up the old zone again once TZ is restored.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) : m_env("TZ", std::string(zone)) { tzset(); }

private:
    ScopedEnv m_env;
};

struct ZoneReset {
    ZoneReset() = default;
    ZoneReset(const ZoneReset&) = delete;
    ZoneReset& operator=(const ZoneReset&) = delete;
    ~ZoneReset() { tzset(); }
};

std::string Extended(std::uint8_t flags, std::uint32_t modified, std::uint16_t length = 5)
{
    keldor::LeWriter w;
    w.U16(0x5455);
    w.U16(length);
    w.U8(flags);
    if (length >= 5)
        w.U32(modified);
    return Str(w.Data());
}

std::string Le32(std::uint32_t v)
{
    keldor::LeWriter w;
    w.U32(v);
    return Str(w.Data());
}

std::string Ntfs(std::uint64_t modifiedTicks)
{
    keldor::LeWriter w;
    w.U16(0x000a);
    w.U16(32);
    w.U32(0);
    w.U16(1);
    w.U16(24);
    w.U64(modifiedTicks);
    w.U64(modifiedTicks); // accessed
    w.U64(modifiedTicks); // created
    return Str(w.Data());
}

std::uint64_t Ticks(std::time_t t, long nanoseconds = 0)
{
    return (static_cast<std::uint64_t>(t) + 11644473600ull) * 10000000ull +
           static_cast<std::uint64_t>(nanoseconds / 100);
}

timespec ModifiedOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

TEST(EntryTimes, ExtraFieldsAreBelievedBeforeTheDosTime)
{
    struct Case {
        const char* label;
        std::string extra;
        std::time_t seconds;
        long nanoseconds;
    } cases[] = {
        {"DOS fields only", "", kDosInUtc, 0},
        {"extended timestamp", Extended(1, kMade), kMade, 0},
        {"extended timestamp with more flags than times", Extended(7, kMade), kMade, 0},
        {"extended timestamp without a modification time", Extended(2, kMade), kDosInUtc, 0},
        {"extended timestamp cut short", Extended(1, 0, 1), kDosInUtc, 0},
        {"NTFS times", Ntfs(Ticks(kMade, 500000000)), kMade, 500000000},
        {"NTFS before extended timestamp", Extended(1, kMade - 7) + Ntfs(Ticks(kMade)), kMade, 0},
        {"NTFS that knows no time", Ntfs(0) + Extended(1, kMade), kMade, 0},
        {"past 2038", Extended(1, 0x90000000u), 0x90000000, 0},
        // Older Info-ZIP and macOS: access time, then modification time.
        {"old Unix field", Str(std::vector<std::uint8_t>{0x55, 0x58, 8, 0, 1, 0, 0, 0}) + Le32(kMade), kMade, 0},
        {"extended timestamp before the old Unix field",
         Str(std::vector<std::uint8_t>{0x55, 0x58, 8, 0, 1, 0, 0, 0}) + Le32(kMade - 9) + Extended(1, kMade), kMade, 0},
    };
    ScratchFolder scratch;
    ZipBuilder b;
    for (const Case& c : cases) {
        FixtureEntry e;
        e.name = std::string(c.label) + ".txt";
        e.data = "data";
        e.extra = c.extra;
        b.AddEntry(e);
    }
    const std::string archive = scratch / "times.zip";
    WriteTextFile(archive, Str(b.Finish()));

    ZoneReset reset;
    ScopedZone zone("UTC");
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    for (std::uint16_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(zip.ExtractEntry(i, scratch / "out"));
        const timespec t = ModifiedOf(scratch / "out/" + c.label + ".txt");
        EXPECT_EQ(t.tv_sec, c.seconds);
        EXPECT_EQ(t.tv_nsec, c.nanoseconds);
    }
}

TEST(EntryTimes, AnEntryMadeInOneZoneKeepsItsTimeInAnother)
{
    ScratchFolder scratch;
    const std::string source = scratch / "made.txt";
    WriteTextFile(source, "made in New York");
    const timespec times[2] = {{kMade, 0}, {kMade, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const std::string archive = scratch / "zoned.zip";
    ZoneReset reset;
    {
        ScopedZone zone("America/New_York");
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipCreate);
        ASSERT_TRUE(zip.AddFile(source, false));
        zip.Close();
    }
    EXPECT_EQ(PeerProblems(archive, {{"made.txt", "made in New York"}}), "");

    ScopedZone zone("UTC");
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    ASSERT_TRUE(zip.ExtractEntry(0, scratch / "out"));
    EXPECT_EQ(ModifiedOf(scratch / "out/made.txt").tv_sec, kMade) << "hours off, or the odd second lost";

    // Info-ZIP's unzip reads the time we wrote the same way.
    int status = 0;
    RunCommand("TZ=UTC unzip -qo " + ShellQuote(archive) + " -d " + ShellQuote(scratch / "unzip"), &status);
    if (status == 0) {
        EXPECT_EQ(ModifiedOf(scratch / "unzip/made.txt").tv_sec, kMade);
    }
}

// The DOS fields are local time, read without mktime (which asks for the zone file on every
// call): the same second mktime gives, across the changes of offset too, where the repeated
// hour is read as its first pass and the skipped one with the offset before it.
TEST(EntryTimes, DosTimesAreReadInTheLocalZoneAsMktimeReadsThem)
{
    struct Case {
        const char* zone;
        int year, month, day, hour, minute;
        std::time_t utc;
    };
    const std::vector<Case> cases = {
        {"Europe/Berlin", 2024, 7, 1, 12, 0, 1719828000},
        {"Europe/Berlin", 2024, 10, 27, 2, 30, 1729989000}, // repeated
        {"Europe/Berlin", 2024, 3, 31, 2, 30, 1711848600},  // skipped
        {"America/New_York", 2024, 1, 15, 12, 0, 1705338000},
        {"America/New_York", 2024, 11, 3, 1, 30, 1730611800}, // repeated
        {"America/New_York", 2024, 3, 10, 2, 30, 1710055800}, // skipped
        {"UTC", 2024, 7, 1, 10, 0, 1719828000},
    };
    ZoneReset reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.month) + "/" + std::to_string(c.day) + " " +
                     std::to_string(c.hour) + ":" + std::to_string(c.minute));
        ScopedZone zone(c.zone);
        CZipFileHeader h;
        h.m_dosDate = static_cast<std::uint16_t>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
        h.m_dosTime = static_cast<std::uint16_t>((c.hour << 11) | (c.minute << 5));
        EXPECT_EQ(keldor::EntryModTime(h).tv_sec, c.utc);
        // mktime itself: its reading of the hours around a change depends on its last call.
        if (c.hour != 2 && c.hour != 1) {
            EXPECT_EQ(keldor::EntryModTime(h).tv_sec, h.GetModTime());
        }
    }
}

TEST(EntryTimes, TheWrittenTimestampIsTheSameInBothHeaders)
{
    ScratchFolder scratch;
    const std::string source = scratch / "f.txt";
    WriteTextFile(source, "f");
    const timespec times[2] = {{kMade, 0}, {kMade, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const std::string archive = scratch / "ut.zip";
    {
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipCreate);
        ASSERT_TRUE(zip.AddFile(source, false));
        zip.Close();
    }
    const Listing list = ListArchive(archive);
    ASSERT_EQ(list.headers.size(), 1u);
    const std::string expected = Extended(1, kMade);
    EXPECT_EQ(Str(std::vector<std::uint8_t>(list.headers[0].m_extraField.Span().begin(),
                                            list.headers[0].m_extraField.Span().end())),
              expected);
    const std::string bytes = ReadTextFile(archive);
    EXPECT_EQ(bytes.substr(30 + 5, expected.size()), expected) << "the local header's extra field";
}

TEST(EntryTimes, ALinkGetsItsOwnTimeAndItsTargetKeepsTheOwn)
{
    ScratchFolder scratch;
    ZipBuilder b;
    FixtureEntry file;
    file.name = "file.txt";
    file.data = "target";
    b.AddEntry(file);
    FixtureEntry link;
    link.name = "link";
    link.data = "file.txt";
    link.attributes = (std::uint32_t{S_IFLNK | 0777} << 16) | 0x20;
    link.madeBy = (3 << 8) | 20;
    link.extra = Extended(1, kMade);
    b.AddEntry(link);
    const std::string archive = scratch / "link.zip";
    WriteTextFile(archive, Str(b.Finish()));

    ZoneReset reset;
    ScopedZone zone("UTC");
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    ASSERT_TRUE(zip.ExtractEntry(0, scratch / "out"));
    ASSERT_TRUE(zip.ExtractEntry(1, scratch / "out"));
    EXPECT_EQ(ModifiedOf(scratch / "out/link").tv_sec, kMade);
    EXPECT_EQ(ModifiedOf(scratch / "out/file.txt").tv_sec, kDosInUtc);
}

// Archives from other writers (Info-ZIP, 7-Zip, WinZip, WinRAR, macOS, Go, Windows), dated
// as 7-Zip dates them when both extract in a zone none of them was made in.
TEST(EntryTimes, OtherWritersArchivesAreDatedAs7ZipDatesThem)
{
    KELDOR_SKIP_WITHOUT_SHARED("corpus");
    int status = 0;
    RunCommand("7zz i >/dev/null 2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "no 7zz to compare with";
    const std::string corpus = SharedPath("corpus");
    ZoneReset reset;
    ScopedZone zone("Asia/Tokyo");
    for (const char* name : {"go/time-22738.zip", "go/time-7zip.zip", "go/time-go.zip", "go/time-infozip.zip",
                             "go/time-osx.zip", "go/time-win7.zip", "go/time-winrar.zip", "go/time-winzip.zip",
                             "zip-rs/ntfs.zip", "zip-rs/extended_timestamp.zip"}) {
        SCOPED_TRACE(name);
        const std::string archive = corpus + "/" + name;
        if (!fs::exists(archive))
            continue;
        ScratchFolder scratch;
        RunCommand("TZ=Asia/Tokyo 7zz x -y -o" + ShellQuote(scratch / "7zz") + " " + ShellQuote(archive) +
                       " >/dev/null 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpenReadOnly);
        for (int i = 0; i < zip.GetEntryCount(); ++i) {
            CZipFileHeader h;
            zip.GetEntryInfo(h, static_cast<std::uint32_t>(i));
            if (h.IsDirectory())
                continue;
            SCOPED_TRACE(h.GetName());
            ASSERT_TRUE(zip.ExtractEntry(static_cast<std::uint32_t>(i), scratch / "ours"));
            const timespec ours = ModifiedOf(scratch / "ours/" + h.GetName());
            const timespec theirs = ModifiedOf(scratch / "7zz/" + h.GetName());
            EXPECT_EQ(ours.tv_sec, theirs.tv_sec);
        }
    }
}

} // namespace
