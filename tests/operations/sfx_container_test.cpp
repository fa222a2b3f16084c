/*
 * Exercises the building of a self-extracting file, which is a stub, an unchanged zip archive and
 * a trailer in a row, and the way back from such a file to its archive. A made-up stub and a small
 * archive are written to a scratch folder, joined, and compared byte for byte with the expected
 * result. Failed or stopped writes are checked for what they leave in the folder. The last two
 * tests hand the result to unzip and 7zz, and are skipped where those are not installed.
 */
#include "operations/SfxContainer.h"

#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using keldor::SfxOptions;
using keldor::test::ReadTextFile;
using keldor::test::ScratchFolder;
using keldor::test::WriteTextFile;

// The literal is split after \x7f because the E that follows is a hex digit and would be read as
// part of the escape. Near the end the stub carries the signature of a zip end record, a decoy
// that the search for the archive must not fall for.
const std::string kStub = std::string("\x7f" "ELF") + std::string(3000, '\x90') + "PK\x05\x06 inside the stub";

// Gives the number as four bytes, lowest first, whatever the byte order of the machine. U32(6) is
// 06 00 00 00.
std::string U32(std::uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The archive comment makes the end record longer than its fixed part. A search that leaves the
// comment out would report a size that is too small.
std::string SmallArchive()
{
    keldor::test::ZipBuilder zip;
    zip.AddEntry({"readme.txt", "read me\n"});
    zip.AddEntry({"docs/guide.txt", std::string(5000, 'g')});
    return keldor::test::Str(zip.Finish("a comment"));
}

// Keeps the permission bits and the three special bits above them, and drops the file type. For a
// path that can't be read the zeroed structure gives 0, which none of the expected modes equals.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::size_t FilesIn(const std::string& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

struct TrailerCase {
    const char* what;
    SfxOptions options;
    std::string expected; // without the offset
};

TEST(SfxContainer, TrailerBytesForEachChoice)
{
    const TrailerCase cases[] = {
        {"default destination, nothing to open", {false, "/ignored", ""}, std::string("\x01") + U32(6) + "<none>"},
        {"default destination, a file to open", {false, "", "docs/a.txt"}, std::string("\x01") + U32(10) + "docs/a.txt"},
        {"custom destination", {true, "/srv/out", "<none>"},
         std::string(1, '\0') + U32(8) + "/srv/out" + U32(6) + "<none>"},
        {"custom destination, a file to open", {true, "/x", "a"}, std::string(1, '\0') + U32(2) + "/x" + U32(1) + "a"},
    };
    for (const TrailerCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The offset has four different bytes, so a wrong byte order would show. 0x01020304 must
        // end the trailer as 04 03 02 01.
        EXPECT_EQ(keldor::SfxTrailerBytes(c.options, 0x01020304u), c.expected + "\x04\x03\x02\x01");
    }
}

TEST(SfxContainer, WritesStubArchiveTrailerAndOffsetExecutable)
{
    ScratchFolder scratch;
    const std::string archive = SmallArchive();
    WriteTextFile(scratch / "a.zip", archive);
    std::uint64_t lastDone = 0;
    std::uint64_t lastTotal = 0;
    std::string error;
    const SfxOptions options {true, "/srv/out", "readme.txt"};
    ASSERT_TRUE(keldor::WriteSelfExtractor(kStub, scratch / "a.zip", scratch / "a.run", options,
                                           [&](std::uint64_t done, std::uint64_t total) {
                                               lastDone = done;
                                               lastTotal = total;
                                               return true;
                                           },
                                           &error))
        << error;
    // The offset stored in the trailer is the position where the trailer itself begins, right
    // behind the stub and the archive.
    const std::string trailer =
        keldor::SfxTrailerBytes(options, static_cast<std::uint32_t>(kStub.size() + archive.size()));
    EXPECT_EQ(ReadTextFile(scratch / "a.run"), kStub + archive + trailer);
    EXPECT_EQ(ModeOf(scratch / "a.run"), 0755u);
    // The last progress call comes before the trailer is counted, so done stays below the total by
    // the trailer's 31 bytes: 1 + 4 + 8 + 4 + 10 + 4.
    EXPECT_EQ(lastDone, kStub.size() + archive.size());
    EXPECT_EQ(lastTotal, kStub.size() + archive.size() + trailer.size());
    EXPECT_EQ(FilesIn(scratch.Path()), 2u) << "no temporary file is left behind";
}

TEST(SfxContainer, RefusesTextsTheExtractorCannotHoldAndLeavesNoFile)
{
    ScratchFolder scratch;
    WriteTextFile(scratch / "a.zip", SmallArchive());
    WriteTextFile(scratch / "a.run", "old");
    std::string error;
    // The limit is 255 bytes for the destination and for the file to open, each checked alone with
    // 256. The call with 255 in both must succeed, so the limit can't be off by one.
    EXPECT_FALSE(keldor::WriteSelfExtractor(kStub, scratch / "a.zip", scratch / "a.run",
                                            {true, std::string(256, 'd'), ""}, nullptr, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(keldor::WriteSelfExtractor(kStub, scratch / "a.zip", scratch / "a.run",
                                            {false, "", std::string(256, 'n')}, nullptr, &error));
    EXPECT_TRUE(keldor::WriteSelfExtractor(kStub, scratch / "a.zip", scratch / "a.run",
                                           {true, std::string(255, 'd'), std::string(255, 'n')}, nullptr, &error));
    // The archive and the target are the two files. A third would be a temporary file left by one
    // of the refused calls.
    EXPECT_EQ(FilesIn(scratch.Path()), 2u);
}

TEST(SfxContainer, AStoppedCopyKeepsTheOldTarget)
{
    ScratchFolder scratch;
    WriteTextFile(scratch / "a.zip", SmallArchive());
    WriteTextFile(scratch / "a.run", "old");
    std::string error;
    // Returning false from the progress callback stops the copy. The old target must survive, so
    // it may not be opened for writing before the new content is complete.
    EXPECT_FALSE(keldor::WriteSelfExtractor(kStub, scratch / "a.zip", scratch / "a.run", {},
                                            [](std::uint64_t, std::uint64_t) { return false; }, &error));
    EXPECT_EQ(ReadTextFile(scratch / "a.run"), "old");
    EXPECT_EQ(FilesIn(scratch.Path()), 2u);
    EXPECT_FALSE(keldor::WriteSelfExtractor(kStub, scratch / "a.zip", scratch / "missing/a.run", {}, nullptr, &error));
}

TEST(SfxContainer, TheAppendedArchiveComesBackByteForByte)
{
    ScratchFolder scratch;
    const std::string archive = SmallArchive();
    WriteTextFile(scratch / "a.zip", archive);
    std::string error;
    ASSERT_TRUE(keldor::WriteSelfExtractor(kStub, scratch / "a.zip", scratch / "a.run", {true, "/o", "readme.txt"},
                                           nullptr, &error));
    const auto range = keldor::FindAppendedArchive(scratch / "a.run");
    ASSERT_TRUE(range.has_value());
    // The archive must be found right behind the stub, although the stub holds an end record
    // signature of its own. Its size must leave out the trailer.
    EXPECT_EQ(range->offset, kStub.size());
    EXPECT_EQ(range->size, archive.size());
    ASSERT_TRUE(keldor::ExportAppendedArchive(scratch / "a.run", scratch / "back.zip", nullptr, &error)) << error;
    EXPECT_EQ(ReadTextFile(scratch / "back.zip"), archive);
    // The exported archive is a plain file without the execute bits of the self-extractor it came
    // from.
    EXPECT_EQ(ModeOf(scratch / "back.zip"), 0644u);
}

TEST(SfxContainer, FindsTheArchiveBehindAStubWithoutTrailer)
{
    ScratchFolder scratch;
    const std::string archive = SmallArchive();
    // Without a trailer there is no stored offset to rely on, so the start has to be worked out
    // from the archive's own records.
    WriteTextFile(scratch / "old.exe", kStub + archive);
    const auto range = keldor::FindAppendedArchive(scratch / "old.exe");
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->offset, kStub.size());
    EXPECT_EQ(range->size, archive.size());
}

TEST(SfxContainer, AFileWithoutArchiveExportsNothing)
{
    ScratchFolder scratch;
    // A stub with a well-formed trailer but no archive between them: the offset equals the size of
    // the stub. The signature inside the stub must not be taken for an archive either.
    WriteTextFile(scratch / "stub.run", kStub + std::string("\x01") + U32(6) + "<none>" + U32(static_cast<std::uint32_t>(kStub.size())));
    std::string error;
    EXPECT_FALSE(keldor::FindAppendedArchive(scratch / "stub.run").has_value());
    EXPECT_FALSE(keldor::ExportAppendedArchive(scratch / "stub.run", scratch / "out.zip", nullptr, &error));
    EXPECT_FALSE(error.empty());
    // The failed export must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(scratch / "out.zip"));
}

TEST(SfxContainer, UnzipTestsTheWrittenSelfExtractor)
{
    if (std::system("command -v unzip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unzip is not installed";
    ScratchFolder scratch;
    WriteTextFile(scratch / "a.zip", SmallArchive());
    std::string error;
    ASSERT_TRUE(keldor::WriteSelfExtractor(kStub, scratch / "a.zip", scratch / "a.run", {}, nullptr, &error));
    const std::string command = "unzip -tqq '" + (scratch / "a.run") + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // Status 1 is unzip's warning about bytes before the archive: the archive keeps its own
    // offsets by design, so the stub is "extra bytes" to it. Data errors are 2 and up.
    ASSERT_TRUE(WIFEXITED(status));
    // system returns a wait status and not the exit code, so the code has to be unpacked before it
    // is compared.
    EXPECT_LE(WEXITSTATUS(status), 1) << "unzip skips the stub and the trailer";
}

TEST(SfxContainer, SevenZipTestsTheWrittenSelfExtractor)
{
    if (std::system("command -v 7zz >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "7zz is not installed";
    ScratchFolder scratch;
    WriteTextFile(scratch / "a.zip", SmallArchive());
    std::string error;
    ASSERT_TRUE(keldor::WriteSelfExtractor(kStub, scratch / "a.zip", scratch / "a.run", {true, "/o", "readme.txt"},
                                           nullptr, &error));
    const std::string command = "7zz t '" + (scratch / "a.run") + "' >/dev/null 2>&1";
    // The result must be exactly 0 here, so 7zz has to accept both the stub in front and the
    // trailer behind without an error.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace
