// The merge worker joining split archives made by real peers, and its failure paths,
// observed through a recording stand-in for the wizard's controls.

#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/Zip64Records.h"
#include "operations/JoinedArchive.h"
#include "operations/MergeJob.h"
#include "operations/ZipMergeThread.h"
#include "support/PeerCheck.h"
#include "support/RecordingMergeDialog.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// The fields of a classic ZIP end record that the tests compare before and after joining. pos is
// the index of the record's signature in the bytes it was read from; the disk numbers count from 0
// and dirOffset may hold 0xFFFFFFFF, which leaves the value to the ZIP64 record.
struct EndRecord {
    std::uint64_t pos = 0;
    std::uint16_t thisDisk = 0;
    std::uint16_t dirDisk = 0;
    std::uint32_t dirOffset = 0;
};

EndRecord ReadEnd(const std::vector<std::uint8_t>& bytes)
{
    const std::string body = Str(bytes);
    // The search runs from the back, so it lands on the last signature in the bytes. An archive
    // comment that holds the signature would therefore win over the real record; the test with
    // such a comment works out the position from the comment's length instead.
    const auto at = body.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(at, std::string::npos);
    EndRecord e;
    e.pos = at;
    // Counted from the signature, the record's own disk is at 4, the disk where the directory
    // starts at 6, and the directory offset at 16.
    e.thisDisk = keldor::LoadU16(bytes, at + 4);
    e.dirDisk = keldor::LoadU16(bytes, at + 6);
    e.dirOffset = keldor::LoadU32(bytes, at + 16);
    return e;
}

// The ZIP64 end record and locator in front of the end record at endPos, when there are.
struct Zip64Tail {
    // Index of the ZIP64 end record in the bytes read, kept so that the locator's endOffset can be
    // compared with where the record really lies.
    std::uint64_t recordPos = 0;
    keldor::Zip64EndRecord record;
    keldor::Zip64Locator locator;
};

std::optional<Zip64Tail> ReadZip64Tail(const std::vector<std::uint8_t>& bytes, std::uint64_t endPos)
{
    // The locator takes 20 bytes and the bare record 56, so an end record before position 76
    // leaves no room for both, and the unsigned subtractions below would wrap.
    if (endPos < 20 + 56)
        return std::nullopt;
    const std::span<const std::uint8_t> all(bytes);
    const auto locator = keldor::ParseZip64Locator(all.subspan(static_cast<std::size_t>(endPos - 20), 20));
    // The record is expected to end exactly where the locator starts. One with extensible data
    // would not parse from here, which is why the test for such data follows the locator's offset
    // instead.
    const auto record = keldor::ParseZip64End(all.subspan(static_cast<std::size_t>(endPos - 20 - 56), 56));
    if (!locator || !record)
        return std::nullopt;
    return Zip64Tail{endPos - 20 - 56, *record, *locator};
}

// Whether a peer program can be run; a test that needs it is skipped with a message if not.
bool Have(const std::string& program)
{
    // The shell's own lookup is used: command -v exits with 0 when the program is found on the
    // path. The start value of -1 counts as not found.
    int status = -1;
    RunCommand("command -v " + program + " >/dev/null 2>&1", &status);
    return status == 0;
}

// Deterministic bytes that do not compress.
std::string Noise(std::size_t n, std::uint32_t seed)
{
    std::string s(n, '\0');
    for (auto& c : s) {
        // A linear congruential step; the unsigned product wraps modulo 2^32 by definition, so a
        // given seed yields the same bytes on each platform. The top eight bits are taken because
        // the low bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// Shared ground for the merge tests: a temporary folder, one recording dialog and one worker. The
// dialog and the worker last for a whole test, so several merges in a row build up state (volume
// count, last volume length) as one wizard session would; tests that need a clean start pass their
// own dialog to MergeWith.
class MergeWorker : public ::testing::Test {
protected:
    void Merge(const std::string& volume, const std::string& target) { MergeWith(dialog, volume, target); }

    // Runs one volume through the worker and returns when it has finished, so callers can look at
    // the controls and the target file straight away. Calling it again with the same target
    // appends the next volume.
    void MergeWith(RecordingMergeDialog& controls, const std::string& volume, const std::string& target)
    {
        auto job = std::make_unique<MergeJob>();
        job->volumePath = String(std::string_view(volume));
        job->targetPath = String(std::string_view(target));
        // The job holds a plain pointer to the controls, so they must outlive the run; waiting for
        // the worker before returning ensures that for dialogs local to a test.
        job->dialog = &controls;
        // A failed assertion here leaves this helper but not the calling test, because ASSERT
        // macros return just from the function they stand in.
        ASSERT_TRUE(worker.Start(std::move(job)));
        worker.Wait();
        EXPECT_FALSE(controls.progressVisible) << "every run hides its progress bar";
        EXPECT_GT(controls.progressShown, 0);
    }

    // A small tree with an incompressible file large enough to cross several volumes.
    std::string MakeSources()
    {
        const fs::path src = dir.Path() / "src";
        fs::create_directories(src / "sub" / "deeper");
        // 300000 bytes that do not shrink need at least five volumes of 64 KiB (4 x 65536 =
        // 262144) and at least three of 128 KiB (2 x 131072 = 262144), which meets the minimum of
        // three the split tests ask for.
        dir.Write("src/big.bin", Noise(300000, 7));
        std::string text;
        for (int i = 0; i < 6000; ++i)
            text += "line " + std::to_string(i) + " of the text file\n";
        dir.Write("src/text.txt", text);
        dir.Write("src/sub/small.txt", "small\n");
        // An empty file two folders down covers an entry without data and nested paths in the
        // later diff.
        dir.Write("src/sub/deeper/empty.txt", "");
        return src.string();
    }

    // python: false where Python's zipfile cannot judge (it takes the ZIP64 end record to
    // lie right before its locator, with no extensible data).
    void ExpectPeersAccept(const std::string& joined, const std::string& src, bool python = true)
    {
        // The joined file is judged from several sides: unzip and 7-Zip test it, Python reads it
        // through its own directory parser, and a real extraction is compared with the source
        // tree. The output of a failed command is attached to the expectation.
        int status = -1;
        const std::string out = RunCommand("unzip -t " + ShellQuote(joined) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        const std::string seven = RunCommand("7zz t " + ShellQuote(joined) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << seven;
        if (python) {
            const std::string py = RunCommand(
                "python3 -c 'import sys,zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())' " +
                    ShellQuote(joined) + " 2>&1",
                &status);
            EXPECT_EQ(status, 0) << py;
            // testzip() returns the name of the first bad entry, or None when the checks pass, so
            // the printed text matters as well as the exit status.
            EXPECT_EQ(py, "None\n");
        }
        const std::string outDir = dir.File("extracted");
        // A test may come here more than once with the same folder. Files left from the round
        // before would make unzip ask about overwriting, and could hide an entry missing from the
        // current archive.
        fs::remove_all(outDir);
        RunCommand("unzip -q " + ShellQuote(joined) + " -d " + ShellQuote(outDir), &status);
        EXPECT_EQ(status, 0);
        // A recursive diff exits with a non-zero status for a file that differs and also for one
        // that exists on one side only, so lost and surplus entries show up too.
        const std::string diff = RunCommand("diff -r " + ShellQuote(src) + " " + ShellQuote(outDir) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << diff;
    }

    // Members are destroyed in reverse order of declaration, so the worker goes before the dialog
    // its jobs point at, and the folder goes last.
    TempDir dir;
    RecordingMergeDialog dialog;
    ZipMergeThread worker;
};

// One way of having a peer program write a split archive, with what the joined result depends on.
// The first word of command must be the program's name, as the test takes it from there to see
// whether the program is installed.
struct PeerSplit {
    const char* name;
    const char* command; // run in the source folder, writing ../split.zip
    bool plainSplit;     // byte split of one archive: offsets already count from its start
    bool zip64;          // the last volume holds a ZIP64 end record and locator
};

class MergePeerSplits : public MergeWorker, public ::testing::WithParamInterface<PeerSplit> {};

// Has a peer split the source tree, feeds the volumes to the worker one by one, and checks the
// controls after each. The expected header values are then worked out from the last volume as the
// peer wrote it and compared with the joined file, before the peers themselves read it.
TEST_P(MergePeerSplits, JoiningEveryVolumeInOrderGivesAnArchivePeersAccept)
{
    const PeerSplit p = GetParam();
    const std::string tool = std::string(p.command).substr(0, std::string(p.command).find(' '));
    if (!Have(tool))
        GTEST_SKIP() << tool << " is not installed";
    const std::string src = MakeSources();
    int status = -1;
    RunCommand("cd " + ShellQuote(src) + " && " + p.command + " >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0) << p.command;

    std::vector<std::string> volumes;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().filename().string().rfind("split.", 0) == 0)
            volumes.push_back(e.path().string());
    // .z01 .z02 ... sort before .zip; .001 .002 ... sort among themselves.
    std::sort(volumes.begin(), volumes.end());
    ASSERT_GE(volumes.size(), 3u) << "the fixture must span several volumes";
    const auto lastVolume = ReadFileBytes(volumes.back());
    // The end record as the peer left it, still with disk numbers and offsets for a set of
    // volumes; the expectations for the joined record are derived from it.
    const EndRecord stored = ReadEnd(lastVolume);
    // Total size of the volumes before the last, which is how far the last volume's contents move
    // when they are appended, before the marker is taken off.
    std::uint64_t earlier = 0;
    for (std::size_t i = 0; i + 1 < volumes.size(); ++i)
        earlier += fs::file_size(volumes[i]);
    // A set written as disks opens with the marker PK 07 08, while a byte split opens with an
    // ordinary local header, PK 03 04. The third byte is enough to tell them apart.
    const bool firstHasMarker = ReadFileBytes(volumes.front())[2] == 0x07;
    EXPECT_EQ(firstHasMarker, !p.plainSplit);

    const std::string joined = dir.File("joined.zip");
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        Merge(volumes[i], joined);
        const bool last = i + 1 == volumes.size();
        // The worker recognises the last volume from its content: the button goes off once the end
        // record of the set has arrived. The other controls stay the same from the first volume
        // on, with the target fixed for the rest of the set.
        EXPECT_EQ(dialog.addVolumeEnabled, !last) << "after volume " << i + 1;
        EXPECT_EQ(dialog.countText, std::to_string(i + 1));
        EXPECT_TRUE(dialog.finishEnabled);
        EXPECT_TRUE(dialog.targetReadOnly);
        EXPECT_FALSE(dialog.browseEnabled);
    }
    EXPECT_TRUE(dialog.Boxes().empty());
    EXPECT_EQ(worker.GetLastVolumeLength(), lastVolume.size());

    const auto bytes = ReadFileBytes(joined);
    // Joining is plain concatenation apart from the marker, and the fix-up changes values in
    // place, so the size is the sum of the volumes less 4 bytes when there was a marker.
    EXPECT_EQ(bytes.size(), earlier + lastVolume.size() - (firstHasMarker ? 4 : 0));
    EXPECT_EQ(keldor::LoadU32(bytes, 0), 0x04034b50u) << "no marker is copied";
    const EndRecord end = ReadEnd(bytes);
    EXPECT_EQ(end.thisDisk, 0);
    EXPECT_EQ(end.dirDisk, 0);
    if (p.plainSplit) {
        // In a byte split the offset already counts from the start of the whole archive, so adding
        // the earlier volumes to it would be wrong.
        EXPECT_EQ(end.dirOffset, stored.dirOffset);
    } else if (stored.dirDisk == stored.thisDisk && stored.dirOffset != 0xFFFFFFFF) {
        // When the directory starts in the last volume its offset counts from that volume. With
        // 196608 bytes of earlier volumes and a stored offset of 1000, the directory lands at
        // 196608 + 1000 - 4 = 197604. A directory that starts in an earlier volume needs another
        // sum and is not checked here.
        EXPECT_EQ(end.dirOffset, stored.dirOffset + earlier - 4);
    }

    // A set with ZIP64 records keeps them, rewritten for one volume; the classic field that
    // was saturated stays so.
    const auto storedZip64 = ReadZip64Tail(lastVolume, stored.pos);
    EXPECT_EQ(storedZip64.has_value(), p.zip64);
    const auto zip64 = ReadZip64Tail(bytes, end.pos);
    ASSERT_EQ(zip64.has_value(), p.zip64);
    if (zip64) {
        EXPECT_EQ(end.dirOffset, stored.dirOffset);
        EXPECT_EQ(zip64->record.thisDisk, 0u);
        EXPECT_EQ(zip64->record.diskWithDir, 0u);
        // On a single disk the entries on this disk are the entries in total, so the per-disk
        // count is raised to the total rather than kept.
        EXPECT_EQ(zip64->record.entriesOnDisk, storedZip64->record.entriesTotal);
        EXPECT_EQ(zip64->record.entriesTotal, storedZip64->record.entriesTotal);
        EXPECT_EQ(zip64->record.dirSize, storedZip64->record.dirSize);
        // The 64-bit offset moves by the same amount as a classic one: up by the earlier volumes,
        // down by the 4 marker bytes.
        EXPECT_EQ(zip64->record.dirOffset, storedZip64->record.dirOffset + earlier - 4);
        EXPECT_EQ(zip64->locator.diskWithEnd, 0u);
        EXPECT_EQ(zip64->locator.totalDisks, 1u);
        // The locator must give the record's position in the joined file, no longer its position
        // within the last volume.
        EXPECT_EQ(zip64->locator.endOffset, zip64->recordPos);
    }
    ExpectPeersAccept(joined, src);
}

// The name of each case becomes part of the test's name, where GoogleTest accepts letters, digits
// and underscores; hence names such as zip64k without dashes or spaces.
INSTANTIATE_TEST_SUITE_P(
    Peers, MergePeerSplits,
    ::testing::Values(PeerSplit{"zip64k", "zip -q -r -s 64k ../split.zip .", false, false},
                      PeerSplit{"zip128k", "zip -q -r -s 128k ../split.zip .", false, false},
                      // -fz: ZIP64 records and extra fields although nothing needs them.
                      PeerSplit{"zipForcedZip64", "zip -q -r -fz -s 64k ../split.zip .", false, true},
                      PeerSplit{"sevenZip64k", "7zz a -tzip -v64k ../split.zip .", true, false}),
    [](const ::testing::TestParamInfo<PeerSplit>& param) { return std::string(param.param.name); });

// The volumes a peer wrote, in order: .z01 .z02 ... sort before .zip, .001 .002 ... among
// themselves.
std::vector<std::string> SplitVolumes(const fs::path& folder, const std::string& stem)
{
    std::vector<std::string> volumes;
    // A directory iterator gives files in no particular order. The prefix includes the dot, so
    // with the stem split neither the src folder nor joined.zip is picked up.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(stem + ".", 0) == 0)
            volumes.push_back(e.path().string());
    // Plain text order is enough here because the digit after .z in .z01 has a lower character
    // code than the i in .zip.
    std::sort(volumes.begin(), volumes.end());
    return volumes;
}

// Only the set's own end record ends the merge. An archive stored in the set brings an end
// record of its own into a volume, right up to the volume's end if it falls so; a comment can
// hold the signature too. Until the last volume "Add volume..." stays enabled, and the joined
// archive holds every file.
struct LookalikeEnd {
    // A set in which an end record signature turns up somewhere other than in the set's own end
    // record, either through an archive stored inside or through the archive comment.
    const char* name;
    const char* command;     // run in the source folder, writing ../split.zip
    std::size_t storedBytes; // of the one entry of the archive stored first in the set; 0: none
    bool endsFirstVolume;    // the stored archive's end record is the first volume's last bytes
    const char* comment;     // given to zip -z on its input, or nullptr
};

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the same namespace as
// the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const LookalikeEnd& p, std::ostream* os) { *os << p.name; }

class MergeLookalikeEnds : public MergeWorker, public ::testing::WithParamInterface<LookalikeEnd> {};

TEST_P(MergeLookalikeEnds, OnlyTheSetsOwnEndRecordEndsTheMerge)
{
    const LookalikeEnd p = GetParam();
    const std::string tool = std::string(p.command).substr(0, std::string(p.command).find(' '));
    if (!Have(tool))
        GTEST_SKIP() << tool << " is not installed";
    const fs::path src = dir.Path() / "src";
    fs::create_directories(src);
    if (p.storedBytes != 0) {
        ZipBuilder stored;
        // With a ten-letter name this archive takes 30 + 10 bytes of local header, the data, 46 +
        // 10 of directory and 22 of end record; the case that must fill a volume exactly relies on
        // that sum.
        stored.AddEntry({.name = "inside.bin", .data = Noise(p.storedBytes, 5)});
        dir.Write("src/inner.zip", stored.Finish());
    }
    // 200000 bytes that do not shrink need more than three volumes of 64 KiB, so the lookalike in
    // the first volume is followed by several more.
    dir.Write("src/zbig.bin", Noise(200000, 6));
    int status = -1;
    // printf with %s passes the comment on without reading it as a format and without adding a
    // newline. The status of a pipeline is that of its last command, so the check below still sees
    // how zip ended.
    const std::string input = p.comment == nullptr ? "" : "printf '%s' " + ShellQuote(p.comment) + " | ";
    RunCommand("cd " + ShellQuote(src.string()) + " && " + input + p.command + " >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0) << p.command;
    const std::vector<std::string> volumes = SplitVolumes(dir.Path(), "split");
    ASSERT_GE(volumes.size(), 3u);
    const std::string endSig("PK\x05\x06", 4);
    const std::string firstVolume = Str(ReadFileBytes(volumes.front()));
    if (p.storedBytes != 0) {
        // The signature can be found literally only if the inner archive was stored without
        // compression, so this also guards the premise of the test.
        ASSERT_NE(firstVolume.find(endSig), std::string::npos) << "the stored archive lies in the first volume";
    }
    if (p.endsFirstVolume) {
        // An end record without a comment is 22 bytes long, so a signature exactly 22 bytes before
        // the end means that the record closes the volume. By its length alone it would pass for
        // the end of the set.
        ASSERT_EQ(firstVolume.rfind(endSig), firstVolume.size() - 22);
    }
    if (p.comment != nullptr) {
        const std::string last = Str(ReadFileBytes(volumes.back()));
        // With fewer than 22 bytes after it the false signature could be ruled out for lack of
        // room. Here 53 bytes follow from its start, so the worker has to look at the contents to
        // reject it.
        ASSERT_GE(last.size() - last.rfind(endSig), 22u) << "the comment's signature has room for a record";
    }

    EXPECT_EQ(CheckVolumeSet(volumes), "") << "the check before a merge reads the same end record";

    const std::string joined = dir.File("joined.zip");
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        Merge(volumes[i], joined);
        // In the first volume of a set with an inner archive there is already a complete end
        // record, so a search that accepted it would switch the button off one or more volumes too
        // early.
        EXPECT_EQ(dialog.addVolumeEnabled, i + 1 < volumes.size()) << "after volume " << i + 1;
    }
    EXPECT_TRUE(dialog.Boxes().empty());
    EXPECT_EQ(dialog.countText, std::to_string(volumes.size()));
    if (p.comment == nullptr) {
        ExpectPeersAccept(joined, src.string());
        return;
    }
    // unzip and Python's zipfile take the last signature for the end record, so they cannot
    // read such an archive even when zip writes it whole; 7-Zip judges it.
    const std::string comment(p.comment);
    const std::string bytes = Str(ReadFileBytes(joined));
    ASSERT_GE(bytes.size(), comment.size() + 22);
    EXPECT_EQ(bytes.substr(bytes.size() - comment.size()), comment) << "the comment is kept";
    // The real end record lies 22 bytes before the comment. It is reached by counting from the
    // end, since a search from the back would stop at the signature within the comment.
    const std::size_t endAt = bytes.size() - comment.size() - 22;
    EXPECT_EQ(bytes.substr(endAt, 4), endSig);
    const auto joinedBytes = ReadFileBytes(joined);
    EXPECT_EQ(keldor::LoadU16(joinedBytes, endAt + 4), 0) << "the real end record was rewritten";
    // Follows the rewritten directory offset at 16 into the file and expects a central directory
    // signature there, which proves that the offset was moved to the right place and not merely
    // changed.
    EXPECT_EQ(keldor::LoadU32(joinedBytes, keldor::LoadU32(joinedBytes, endAt + 16)), 0x02014b50u);
    const std::string seven = RunCommand("7zz t " + ShellQuote(joined) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << seven;
    const std::string outDir = dir.File("extracted");
    // 7-Zip wants the output folder directly after -o, without a space; -y keeps it from waiting
    // for an answer.
    RunCommand("7zz x -y -o" + ShellQuote(outDir) + " " + ShellQuote(joined) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    const std::string diff =
        RunCommand("diff -r " + ShellQuote(src.string()) + " " + ShellQuote(outDir) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << diff;
}

// The sum in the second case gives 65375 stored bytes: the inner archive is then 40 + 65375 + 56 +
// 22 = 65493 long, and 4 marker bytes plus the 39-byte header (30 + 9 for inner.zip) bring the
// volume to 65536. The -X option matters, as extra fields in the local header would push the end
// record into the next volume.
INSTANTIATE_TEST_SUITE_P(
    Peers, MergeLookalikeEnds,
    ::testing::Values(
        LookalikeEnd{"zipStoredArchiveInside", "zip -q -X -s 64k ../split.zip inner.zip zbig.bin", 1000, false, nullptr},
        // 4 marker bytes, a 39-byte local header and the stored archive fill the 64 KiB volume:
        // its end record's comment length reaches the volume's end and it says disk 0.
        LookalikeEnd{"zipStoredArchiveEndingTheVolume", "zip -q -X -s 64k ../split.zip inner.zip zbig.bin",
                     65536 - 4 - 39 - (30 + 10) - (46 + 10) - 22, true, nullptr},
        LookalikeEnd{"sevenZipByteSplit", "7zz a -tzip -mx0 -v64k ../split.zip inner.zip zbig.bin", 1000, false,
                     nullptr},
        LookalikeEnd{"zipCommentWithSignature", "zip -q -X -z -s 64k ../split.zip zbig.bin", 0, false,
                     "see PK\x05\x06 here, and enough after it to hold a whole record"}),
    [](const ::testing::TestParamInfo<LookalikeEnd>& param) { return std::string(param.param.name); });

// A whole archive counts as a set of one volume. Its disk numbers are already 0 and its offsets
// already count from the start, so the fix-up must arrive at the very same bytes.
TEST_F(MergeWorker, AnOrdinaryArchiveJoinedAloneComesOutUnchangedAndFinished)
{
    const std::string src = MakeSources();
    int status = -1;
    RunCommand("cd " + ShellQuote(src) + " && zip -q -r ../plain.zip .", &status);
    ASSERT_EQ(status, 0);
    const auto original = ReadFileBytes(dir.File("plain.zip"));

    Merge(dir.File("plain.zip"), dir.File("joined.zip"));
    EXPECT_EQ(ReadFileBytes(dir.File("joined.zip")), original);
    EXPECT_FALSE(dialog.addVolumeEnabled);
    EXPECT_EQ(dialog.countText, "1");
    EXPECT_TRUE(dialog.Boxes().empty());

    // Progress counts the volume's bytes, one step a 65535-byte block, from none to all.
    const auto progress = dialog.ProgressReports();
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().done, 0u);
    EXPECT_EQ(progress.front().total, original.size());
    EXPECT_EQ(progress.back().done, original.size());
    EXPECT_EQ(progress.back().total, original.size());
    // The sum rounds up to whole blocks. For 300000 bytes, (300000 + 65534) / 65535 gives 5: four
    // full blocks make 262140 and a fifth carries the remaining 37860.
    EXPECT_EQ(dialog.Steps(), static_cast<int>((original.size() + 65534) / 65535));
}

TEST_F(MergeWorker, DiskFieldsAreZeroedAndOneVolumeMarkerSkipped)
{
    FixtureEntry a{.name = "a.txt", .data = "first"};
    // The false disk number 3 in the directory entry gives the fix-up something to clear; with 0
    // the check below would pass even if the field were never written.
    FixtureEntry b{.name = "b.txt", .data = "second", .diskStart = 3};
    ZipBuilder zb;
    // PK00 is the other 4-byte marker a split writer may leave at the front, for a set that turned
    // out to need one volume. It has to be skipped like PK 07 08.
    zb.Raw(std::string("PK00"));
    zb.SetBase(4); // the marker is not counted by the offsets
    zb.AddEntry(a);
    zb.AddEntry(b);
    zb.WriteDirectory();
    zb.WriteEnd(); // the set fitted on one volume: disk 0
    const auto volume = dir.Write("marked.zip", zb.Bytes());

    Merge(volume, dir.File("joined.zip"));
    const auto bytes = ReadFileBytes(dir.File("joined.zip"));
    ASSERT_EQ(bytes.size(), zb.Bytes().size() - 4);
    const EndRecord end = ReadEnd(bytes);
    EXPECT_EQ(end.thisDisk, 0);
    EXPECT_EQ(end.dirDisk, 0);
    // The first directory entry is 46 fixed bytes plus the five letters of a.txt, so the second
    // starts 51 bytes into the directory. In it the disk number is at 34 and the local header
    // offset at 42.
    const std::size_t second = end.dirOffset + 46 + 5;
    EXPECT_EQ(keldor::LoadU16(bytes, second + 34), 0) << "disk number start";
    // The first entry takes 30 header bytes, 5 for the name and 5 for the data, which puts the
    // second local header at 40 once the marker is gone.
    EXPECT_EQ(keldor::LoadU32(bytes, second + 42), 30u + 5 + 5) << "second local header";
    int status = -1;
    RunCommand("unzip -tq " + ShellQuote(dir.File("joined.zip")) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
}

// Each rule an end record must meet to end the set, broken alone on a one-volume set: the
// joined file is then left exactly as appended and more volumes are asked for.
TEST_F(MergeWorker, OnlyAnEndRecordThatFitsTheJoinedFileFinishesIt)
{
    ZipBuilder zb;
    zb.AddEntry({.name = "a.txt", .data = "first"});
    zb.AddEntry({.name = "b.txt", .data = "second"});
    const std::size_t dirOffset = zb.WriteDirectory();
    zb.WriteEnd("note");
    const std::vector<std::uint8_t> whole = zb.Bytes();
    // Steps back over the 22 fixed bytes and the four letters of the comment.
    const std::size_t endAt = whole.size() - 22 - 4;
    using Damage = void (*)(std::vector<std::uint8_t>& b, std::size_t endAt, std::size_t dirOffset);
    // Each damage changes one thing and leaves the other rules satisfied. With local entries of 40
    // and 41 bytes the directory starts at 81, and its 102 bytes end at 183, where the end record
    // begins. The last case writes offset 0 and size 183: the sum still meets the record, but a
    // local header stands at 0 where a directory entry should, so the signature has to be checked
    // as well.
    const struct {
        const char* what;
        Damage damage;
        bool fits;
    } cases[] = {
        {"as written", [](std::vector<std::uint8_t>&, std::size_t, std::size_t) {}, true},
        {"comment runs past the end", [](std::vector<std::uint8_t>& b, std::size_t, std::size_t) { b.pop_back(); },
         false},
        {"bytes after the comment", [](std::vector<std::uint8_t>& b, std::size_t, std::size_t) { b.push_back('x'); },
         false},
        {"says disk 2 after one volume",
         [](std::vector<std::uint8_t>& b, std::size_t at, std::size_t) {
             // Both disk fields are set to 2, so the record agrees with itself and is at odds just
             // with the number of volumes joined so far.
             keldor::StoreU16(b, at + 4, 2);
             keldor::StoreU16(b, at + 6, 2);
         },
         false},
        {"directory on a disk after the record's",
         [](std::vector<std::uint8_t>& b, std::size_t at, std::size_t) { keldor::StoreU16(b, at + 6, 1); }, false},
        {"directory offset one past",
         [](std::vector<std::uint8_t>& b, std::size_t at, std::size_t off) {
             keldor::StoreU32(b, at + 16, static_cast<std::uint32_t>(off + 1));
         },
         false},
        {"directory size one short",
         [](std::vector<std::uint8_t>& b, std::size_t at, std::size_t) {
             keldor::StoreU32(b, at + 12, keldor::LoadU32(b, at + 12) - 1);
         },
         false},
        {"offset and size agree on a local header",
         [](std::vector<std::uint8_t>& b, std::size_t at, std::size_t) {
             keldor::StoreU32(b, at + 12, static_cast<std::uint32_t>(at));
             keldor::StoreU32(b, at + 16, 0);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> volume = whole;
        c.damage(volume, endAt, dirOffset);
        const std::string joined = dir.File("joined.zip");
        // The worker appends to an existing target, so the file from the previous case has to go,
        // and the length the worker remembers from that case is cleared with it.
        fs::remove(joined);
        worker.ResetLastVolumeLength();
        // The volume count is kept in the controls, so a new dialog makes each case count from 0
        // again.
        RecordingMergeDialog controls;
        MergeWith(controls, dir.Write("one.zip", volume), joined);
        EXPECT_EQ(controls.addVolumeEnabled, !c.fits);
        EXPECT_TRUE(controls.Boxes().empty());
        EXPECT_EQ(controls.countText, "1");
        if (!c.fits) {
            // An end record that does not fit must leave the file alone, since more volumes may
            // follow and their offsets would then be worked out from spoiled values.
            EXPECT_EQ(ReadFileBytes(joined), volume) << "nothing is rewritten";
        }
    }
}

// A directory that starts in the volume before the end record's: its offset counts from the
// start of that volume (marker included), not from the last volume's, and the directory
// still ends right before the end record.
TEST_F(MergeWorker, DirectoryStartingInAnEarlierVolumeIsFoundInThatVolume)
{
    ZipBuilder zb;
    // The builder subtracts its base from the offsets it writes. The unsigned value wraps, so
    // subtracting it adds 4: the directory at 81 in the builder is recorded as 85, as if the
    // marker stood in front.
    zb.SetBase(std::size_t{0} - 4); // offsets count the 4-byte marker of the first volume
    zb.AddEntry({.name = "a.txt", .data = "first"});
    zb.AddEntry({.name = "b.txt", .data = "second"});
    const std::size_t dirOffset = zb.WriteDirectory();
    // The end record says it lies on disk 1 while the directory starts on disk 0, so its offset
    // belongs to the first volume.
    zb.WriteEnd({}, 1, 0);
    const auto whole = zb.Bytes();
    // The first directory entry is 51 bytes long, so a cut after 50 leaves one byte of it for the
    // last volume. Neither volume holds the whole directory, and it can be read only after
    // joining.
    const std::size_t cut = dirOffset + 50; // inside the first directory entry
    const std::string first = std::string("PK\x07\x08", 4) + Str(whole).substr(0, cut);
    const std::string last = Str(whole).substr(cut);
    const std::string joined = dir.File("joined.zip");
    Merge(dir.Write("s.z01", first), joined);
    EXPECT_TRUE(dialog.addVolumeEnabled);
    Merge(dir.Write("s.zip", last), joined);
    EXPECT_FALSE(dialog.addVolumeEnabled);
    EXPECT_TRUE(dialog.Boxes().empty());

    const auto bytes = ReadFileBytes(joined);
    // The stored offset counted the marker and the joined file has none, so the value goes from 85
    // back to 81, the position in the builder.
    EXPECT_EQ(ReadEnd(bytes).dirOffset, dirOffset);
    EXPECT_EQ(keldor::LoadU32(bytes, dirOffset + 46 + 5 + 42), 40u) << "second local header";
    int status = -1;
    RunCommand("unzip -tq " + ShellQuote(joined) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
}

// Three volumes written as disks whose directory keeps every offset and disk number in ZIP64
// blocks, one behind a saturated size, and whose end record leaves the disk numbers to the
// ZIP64 end record.
struct Zip64Set {
    std::vector<std::string> volumes;
    std::vector<std::uint64_t> joinedAt; // where each entry's local header lands when joined
    ExpectedEntries content;
};

// Builds the set by hand: each volume holds one entry, and the last also has the directory for the
// three of them. The builder knows nothing of the other volumes, so their entries are listed with
// given offsets and the end records are patched afterwards.
Zip64Set MakeZip64Set(const TempDir& dir, const std::string& stem)
{
    const FixtureEntry a{.name = "a.txt", .data = "first file", .diskStart = 0,
                         .centralZip64 = static_cast<std::uint8_t>(kZ64Uncompressed | kZ64Offset | kZ64Disk)};
    const FixtureEntry b{.name = "dir/b.txt", .data = "the second", .diskStart = 1,
                         .centralZip64 = static_cast<std::uint8_t>(kZ64Offset | kZ64Disk)};
    const FixtureEntry c{.name = "c.txt", .data = "third, in the last volume", .diskStart = 2,
                         .centralZip64 = static_cast<std::uint8_t>(kZ64Offset | kZ64Disk)};
    ZipBuilder first;
    first.Raw(std::string("PK\x07\x08", 4));
    first.AddEntry(a); // at 4: the marker counts in the first volume's offsets
    ZipBuilder second;
    second.AddEntry(b);
    ZipBuilder last;
    // Adds directory entries for files that lie in other volumes. Their offsets are local to those
    // volumes: 4 for the first, behind its marker, and 0 for the second, which has none.
    last.AddListing(a, 4);
    last.AddListing(b, 0);
    last.AddEntry(c);
    last.WriteDirectory();
    last.WriteZip64End({.saturateCount = false});
    auto& bytes = last.Bytes();
    // There is no comment, so the three closing records are found from the back: 22 bytes of end
    // record, 20 of locator, 56 of ZIP64 record.
    const std::size_t end = bytes.size() - 22;
    const std::size_t locator = end - 20;
    const std::size_t record = locator - 56;
    // 0xFFFF in both disk fields of the classic record sends the reader to the ZIP64 record for
    // the real numbers.
    keldor::StoreU16(bytes, end + 4, 0xFFFF);
    keldor::StoreU16(bytes, end + 6, 0xFFFF);
    // The per-disk count is 1 here and in the ZIP64 record, different from the total of 3, so the
    // test can see both being raised when the set becomes one volume.
    keldor::StoreU16(bytes, end + 8, 1);
    // Disk numbers count from 0, so the third volume is disk 2 in the record and in the locator,
    // while the locator's last field is a count of disks and holds 3.
    keldor::StoreU32(bytes, record + 16, 2);
    keldor::StoreU32(bytes, record + 20, 2);
    keldor::StoreU64(bytes, record + 24, 1);
    keldor::StoreU32(bytes, locator + 4, 2);
    keldor::StoreU32(bytes, locator + 16, 3);

    Zip64Set set;
    set.volumes = {dir.Write(stem + ".z01", first.Bytes()), dir.Write(stem + ".z02", second.Bytes()),
                   dir.Write(stem + ".zip", bytes)};
    // Joining drops the first volume's marker, so each later local header moves 4 bytes closer to
    // the start than the plain sum of the volume sizes.
    const std::uint64_t secondAt = first.Bytes().size() - 4;
    set.joinedAt = {0, secondAt, secondAt + second.Bytes().size()};
    set.content = {{"a.txt", a.data}, {"dir/", ""}, {"dir/b.txt", b.data}, {"c.txt", c.data}};
    return set;
}

TEST_F(MergeWorker, OffsetsAndDisksInZip64BlocksAreRewrittenThere)
{
    const Zip64Set set = MakeZip64Set(dir, "set");
    EXPECT_EQ(CheckVolumeSet(set.volumes), "") << "the disk count comes from the ZIP64 end record";
    // With the first volume left out the names still tell: the list opens with .z02 where volume 1
    // should be.
    EXPECT_NE(CheckVolumeSet({set.volumes[1], set.volumes[2]}).find("volume 1 belongs"), std::string::npos);
    // Under names that tell nothing, the count and the offsets in the ZIP64 blocks show what
    // is missing or out of place.
    const std::string x = dir.Write("x", ReadFileBytes(set.volumes[1]));
    // The names are swapped against the contents: x holds the second volume and y the first, so
    // that giving x before y is wrong in a way no file name shows.
    const std::string y = dir.Write("y", ReadFileBytes(set.volumes[0]));
    EXPECT_NE(CheckVolumeSet({y, set.volumes[2]}).find("3 volumes, but 2"), std::string::npos);
    // Here the number of volumes is right and just the order is wrong, so the verdict has to come
    // from looking where the directory says the local headers are.
    EXPECT_NE(CheckVolumeSet({x, y, set.volumes[2]}).find("is not volume 1"), std::string::npos);

    const std::string joined = dir.File("joined.zip");
    for (const auto& volume : set.volumes)
        Merge(volume, joined);
    EXPECT_FALSE(dialog.addVolumeEnabled);
    EXPECT_TRUE(dialog.Boxes().empty());

    const auto bytes = ReadFileBytes(joined);
    const EndRecord end = ReadEnd(bytes);
    EXPECT_EQ(end.thisDisk, 0);
    EXPECT_EQ(end.dirDisk, 0);
    EXPECT_EQ(end.dirOffset, 0xFFFFFFFFu) << "left saturated: the ZIP64 record holds it";
    const auto zip64 = ReadZip64Tail(bytes, end.pos);
    ASSERT_TRUE(zip64);
    EXPECT_EQ(zip64->record.thisDisk, 0u);
    EXPECT_EQ(zip64->record.diskWithDir, 0u);
    EXPECT_EQ(zip64->record.entriesOnDisk, 3u);
    EXPECT_EQ(zip64->locator.diskWithEnd, 0u);
    EXPECT_EQ(zip64->locator.totalDisks, 1u);
    EXPECT_EQ(zip64->locator.endOffset, zip64->recordPos);
    EXPECT_EQ(keldor::LoadU16(bytes, static_cast<std::size_t>(end.pos) + 8), 3) << "entries on this disk";

    // Walks the joined directory entry by entry. Each step is 46 fixed bytes plus the name, the
    // extra field and the comment, whose lengths are read from the entry at 28, 30 and 32.
    std::size_t pos = static_cast<std::size_t>(zip64->record.dirOffset);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(keldor::LoadU32(bytes, pos), 0x02014b50u);
        EXPECT_EQ(keldor::LoadU16(bytes, pos + 34), 0xFFFF) << "classic disk stays saturated";
        EXPECT_EQ(keldor::LoadU32(bytes, pos + 42), 0xFFFFFFFFu) << "classic offset stays saturated";
        const std::size_t nameLength = keldor::LoadU16(bytes, pos + 28);
        const std::span<const std::uint8_t> extra(bytes.data() + pos + 46 + nameLength,
                                                  keldor::LoadU16(bytes, pos + 30));
        const auto block = keldor::FindExtraBlock(extra, keldor::kZip64ExtraTag);
        ASSERT_TRUE(block);
        const bool sizeToo = i == 0;
        // A ZIP64 block has no labels for its fields; it lists the saturated ones in a fixed
        // order. The reader has to be told which to expect, or the size of the first entry would
        // be taken for its offset.
        const auto values = keldor::ReadZip64Block(*block, {.uncompressed = sizeToo, .offset = true, .disk = true});
        if (sizeToo) {
            EXPECT_EQ(values.uncompressed, 10u) << "the size in front of the offset is kept";
        }
        EXPECT_EQ(values.offset, set.joinedAt[i]);
        EXPECT_EQ(values.disk, 0u);
        pos += 46 + nameLength + extra.size() + keldor::LoadU16(bytes, pos + 32);
    }
    EXPECT_EQ(PeerProblems(joined, set.content), "");
}

// The ZIP64 end record may carry an extensible data sector past its 56 fixed bytes, and a
// writer may leave bytes between it and its locator. Joined, every such byte is still there,
// inside the record's extensible data so that the record runs up to its locator, and the
// locator points at the record where it now lies.
TEST_F(MergeWorker, TheZip64EndRecordKeepsItsExtensibleDataAndTheBytesBeforeItsLocator)
{
    if (!Have("zip") || !Have("unzip") || !Have("7zz"))
        GTEST_SKIP() << "zip, unzip or 7zz is not installed";
    const std::string src = MakeSources();
    int status = -1;
    RunCommand("cd " + ShellQuote(src) + " && zip -q -r -fz -s 64k ../split.zip .", &status);
    ASSERT_EQ(status, 0);
    const std::vector<std::string> volumes = SplitVolumes(dir.Path(), "split");
    ASSERT_GE(volumes.size(), 3u);
    const auto lastVolume = ReadFileBytes(volumes.back());
    // zip was given no comment, so the end record is the last 22 bytes; the signature check that
    // follows confirms it.
    const std::size_t endAt = lastVolume.size() - 22;
    ASSERT_EQ(keldor::LoadU32(lastVolume, endAt), 0x06054b50u);
    const auto locator = keldor::ParseZip64Locator(std::span(lastVolume).subspan(endAt - 20, 20));
    ASSERT_TRUE(locator);
    const auto recordAt = static_cast<std::size_t>(locator->endOffset); // counted from the last volume
    ASSERT_EQ(recordAt + 56, endAt - 20) << "zip writes the bare record";

    // An extensible data block (tag, 32-bit size, data) as the record's size field counts it.
    const std::string block = std::string("\x99\x99\x0c\x00\x00\x00", 6) + "kept as data";
    // The block is 6 header bytes and 12 bytes of data, 18 in total; its string is built with an
    // explicit length because the header holds zero bytes that would otherwise end it.
    const struct {
        const char* what;
        std::string extensible;
        std::string beforeLocator;
    } cases[] = {
        {"extensible data", block, ""},
        {"bytes before the locator", "", "stray bytes"},
        {"both", block, "stray bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path setDir = dir.Path() / c.what;
        fs::create_directories(setDir);
        std::vector<std::string> set;
        for (std::size_t i = 0; i + 1 < volumes.size(); ++i) {
            set.push_back((setDir / fs::path(volumes[i]).filename()).string());
            fs::copy_file(volumes[i], set.back());
        }
        std::string last = Str(lastVolume);
        // The bare record ends where the locator starts, so both insertions go to the same index.
        // The stray bytes go in first and the extensible data then lands in front of them; the
        // other way round the data would end up behind the stray bytes.
        last.insert(endAt - 20, c.beforeLocator);
        last.insert(recordAt + 56, c.extensible);
        std::vector<std::uint8_t> lastBytes(last.begin(), last.end());
        // The size field leaves out the record's first 12 bytes, so a bare record says 56 - 12 =
        // 44, and 62 with the 18-byte block. The stray bytes are not counted. The locator needs no
        // change because the start of the record does not move.
        keldor::StoreU64(lastBytes, recordAt + 4, 44 + c.extensible.size());
        set.push_back(dir.Write((fs::path(c.what) / "split.zip").string(), lastBytes));

        const std::string joined = (setDir / "joined.zip").string();
        worker.ResetLastVolumeLength(); // as the wizard does before the next set
        RecordingMergeDialog controls;
        for (const auto& volume : set)
            MergeWith(controls, volume, joined);
        EXPECT_FALSE(controls.addVolumeEnabled);
        EXPECT_TRUE(controls.Boxes().empty());

        const auto bytes = ReadFileBytes(joined);
        const std::size_t end = bytes.size() - 22;
        ASSERT_EQ(keldor::LoadU32(bytes, end), 0x06054b50u);
        const auto joinedLocator = keldor::ParseZip64Locator(std::span(bytes).subspan(end - 20, 20));
        ASSERT_TRUE(joinedLocator);
        EXPECT_EQ(joinedLocator->diskWithEnd, 0u);
        EXPECT_EQ(joinedLocator->totalDisks, 1u);
        const auto at = static_cast<std::size_t>(joinedLocator->endOffset);
        ASSERT_LE(at + 56, end - 20);
        const auto record = keldor::ParseZip64End(std::span(bytes).subspan(at, 56));
        ASSERT_TRUE(record) << "the locator points at the record";
        const std::string kept = c.extensible + c.beforeLocator;
        // After joining, the size covers the stray bytes as well. In the case with both, 44 + 18 +
        // 11 = 73, and the record reaches its locator without a gap.
        EXPECT_EQ(keldor::LoadU64(bytes, at + 4), 44 + kept.size()) << "the record runs up to its locator";
        EXPECT_EQ(Str(bytes).substr(at + 56, end - 20 - at - 56), kept);
        EXPECT_EQ(record->thisDisk, 0u);
        EXPECT_EQ(record->diskWithDir, 0u);
        // Growing the record must not disturb what lies before it: the directory, found through
        // the record's own offset and size, still ends at the record's first byte.
        EXPECT_EQ(record->dirOffset + record->dirSize, at) << "the directory ends where the record starts";
        ASSERT_LT(record->dirOffset, bytes.size());
        EXPECT_EQ(keldor::LoadU32(bytes, static_cast<std::size_t>(record->dirOffset)), 0x02014b50u);

        // Opens the result with Keldor's own reader too, which has to accept the directory without
        // repair and pass each entry's test.
        CZipArchive zip;
        zip.Open(joined, CZipArchive::zipOpenReadOnly);
        EXPECT_FALSE(zip.IsHeaderDamaged()) << "Keldor reads the joined directory as it is";
        for (int i = 0; i < zip.GetEntryCount(); ++i)
            EXPECT_TRUE(zip.TestEntry(static_cast<std::uint32_t>(i))) << i;
        zip.Close(true);
        ExpectPeersAccept(joined, src, false);
    }
}

// Where a joined offset needs 64 bits a classic entry cannot take it in place: it grows a ZIP64
// block, keeping its other extra blocks, and a block already there keeps its fields in order.
TEST(RelocateDirectoryEntry, OffsetsThatNeedSixtyFourBitsGoIntoTheZip64Block)
{
    // A complete extra block of another kind: tag 0x5455, length 5, then five data bytes. It
    // stands before the ZIP64 block to show that blocks are found by tag and that foreign ones
    // survive.
    const std::vector<std::uint8_t> timeBlock = {0x55, 0x54, 0x05, 0x00, 0x03, 1, 2, 3, 4};
    // Builds one central directory entry for a.txt with the comment hi. The ZIP64 block is written
    // just when data is given, so a case can also have saturated fields with no block behind them.
    // Without a block the entry is 46 + 5 + 9 + 2 = 62 bytes long.
    auto entry = [&](std::uint32_t uncompressed, std::uint16_t disk, std::uint32_t offset,
                     const std::vector<std::uint8_t>& zip64Data) {
        keldor::LeWriter w;
        w.U32(0x02014b50);
        w.U16(0x031E);
        w.U16(20);
        // Flags, method, time and date, which play no part in moving the entry.
        for (int i = 0; i < 4; ++i)
            w.U16(0);
        w.U32(0x12345678);
        w.U32(5);
        w.U32(uncompressed);
        w.U16(5);
        w.U16(static_cast<std::uint16_t>(timeBlock.size() + (zip64Data.empty() ? 0 : 4 + zip64Data.size())));
        w.U16(2);
        w.U16(disk);
        w.U16(0);
        w.U32(0);
        w.U32(offset);
        w.Bytes("a.txt", 5);
        w.Bytes(timeBlock.data(), timeBlock.size());
        if (!zip64Data.empty()) {
            w.U16(1);
            w.U16(static_cast<std::uint16_t>(zip64Data.size()));
            w.Bytes(zip64Data.data(), zip64Data.size());
        }
        w.Bytes("hi", 2);
        return w.Data();
    };
    auto u64 = [](std::uint64_t v) {
        keldor::LeWriter w;
        w.U64(v);
        return w.Data();
    };
    auto cat = [](std::vector<std::uint8_t> x, const std::vector<std::uint8_t>& y) {
        x.insert(x.end(), y.begin(), y.end());
        return x;
    };
    // 4886718345, which is above the 4294967295 a 32-bit offset field can hold.
    const std::uint64_t far = 0x1'2345'6789;
    const std::vector<std::uint8_t> diskField = {7, 0, 0, 0};
    // grows is the number of bytes the entry gains. A new block costs 4 bytes of header and 8 for
    // the offset; where a block exists already, just the 8 are added; where the block has an
    // offset field, the value is replaced and the length stays.
    const struct {
        const char* what;
        std::vector<std::uint8_t> entry;
        std::uint64_t localAt;
        std::optional<std::uint64_t> uncompressed; // expected in the block
        bool offsetInBlock;
        bool diskInBlock;
        std::size_t grows;
    } cases[] = {
        {"classic, near", entry(5, 3, 100, {}), 40, std::nullopt, false, false, 0},
        {"classic, past 4 GiB", entry(5, 3, 100, {}), far, std::nullopt, true, false, 4 + 8},
        {"size in a block, past 4 GiB", entry(0xFFFFFFFF, 3, 100, u64(6'000'000'000)), far, 6'000'000'000, true,
         false, 8},
        {"offset and disk in a block, near", entry(5, 0xFFFF, 0xFFFFFFFF, cat(u64(100), diskField)), 40, std::nullopt,
         true, true, 0},
        {"size, offset and disk in a block, past 4 GiB",
         entry(0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF, cat(cat(u64(9), u64(100)), diskField)), far, 9, true, true, 0},
        {"disk alone in a block, past 4 GiB", entry(5, 0xFFFF, 100, diskField), far, std::nullopt, true, true, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = RelocateDirectoryEntry(c.entry, c.localAt);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->size(), c.entry.size() + c.grows);
        const std::uint16_t extraLength = keldor::LoadU16(*out, 30);
        const std::span<const std::uint8_t> extra(out->data() + 46 + 5, extraLength);
        EXPECT_EQ(out->size(), 46u + 5 + extraLength + 2);
        EXPECT_EQ(keldor::LoadU16(*out, 34), c.diskInBlock ? 0xFFFF : 0);
        // A saturated offset stays in the block even when the new value, such as 40, would fit in
        // 32 bits. A classic field is saturated only when the new offset is too large for it.
        EXPECT_EQ(keldor::LoadU32(*out, 42), c.offsetInBlock ? 0xFFFFFFFFu : c.localAt);
        EXPECT_EQ(keldor::LoadU32(*out, 24), keldor::LoadU32(c.entry, 24)) << "sizes untouched";
        EXPECT_EQ(keldor::FindExtraBlock(extra, 0x5455).has_value(), true) << "other blocks are kept";
        EXPECT_EQ(out->at(out->size() - 2), 'h') << "the comment is kept";
        if (c.grows != 0) {
            // An entry that gained ZIP64 data asks for a reader that understands it. The entries
            // are built with version 20, so the field has to be raised.
            EXPECT_GE(keldor::LoadU16(*out, 6), keldor::kZip64Version);
        }
        const auto block = keldor::FindExtraBlock(extra, keldor::kZip64ExtraTag);
        ASSERT_EQ(block.has_value(), c.offsetInBlock || c.diskInBlock || c.uncompressed.has_value());
        if (!block)
            continue;
        const auto values = keldor::ReadZip64Block(
            *block, {.uncompressed = c.uncompressed.has_value(), .offset = c.offsetInBlock, .disk = c.diskInBlock});
        EXPECT_EQ(values.uncompressed, c.uncompressed);
        if (c.offsetInBlock) {
            EXPECT_EQ(values.offset, c.localAt);
        }
        if (c.diskInBlock) {
            EXPECT_EQ(values.disk, 0u);
        }
        // For the entry with the disk alone in its block the result is 8 + 4 = 12: the offset is
        // put in and the disk number follows it, as the fixed order demands.
        std::size_t expectedBlock = (c.uncompressed ? 8 : 0) + (c.offsetInBlock ? 8 : 0) + (c.diskInBlock ? 4 : 0);
        EXPECT_EQ(block->size(), expectedBlock) << "nothing but the saturated fields";
    }

    // A block that does not hold what the saturated fields say it does: nothing is guessed.
    EXPECT_FALSE(RelocateDirectoryEntry(entry(5, 0, 0xFFFFFFFF, {}), 40));
    // Size and offset are both saturated and need 16 bytes, but the block holds 8. Taking those
    // for either field could point the entry at a wrong place, so the call returns nothing.
    EXPECT_FALSE(RelocateDirectoryEntry(entry(0xFFFFFFFF, 0, 0xFFFFFFFF, u64(9)), 40));
    EXPECT_FALSE(RelocateDirectoryEntry(std::vector<std::uint8_t>(30, 0), 40)) << "too short to be an entry";
    auto lying = entry(5, 0, 100, {});
    // After the 46 fixed bytes and the name just 11 bytes are left in this entry, far fewer than
    // the 200 claimed.
    keldor::StoreU16(lying, 30, 200); // the extra field runs past the entry
    EXPECT_FALSE(RelocateDirectoryEntry(lying, 40));
}

// An entry whose header is not where its offset says is looked for in file order. A stored
// entry may hold local headers of its own (an archive stored in the archive): an entry of the
// outer archive starts only at a header with its name.
TEST_F(MergeWorker, LocalHeaderSignaturesInsideStoredDataAreNotEntries)
{
    ZipBuilder inner;
    inner.AddEntry({.name = "inner.txt", .data = "inside"});
    ZipBuilder zb;
    zb.Raw(std::string("PK\x07\x08", 4));
    zb.SetBase(4);
    // The inner archive is stored as it is, so its local header for inner.txt lies in the file
    // between the headers of held.zip and b.txt.
    zb.AddEntry({.name = "held.zip", .data = Str(inner.Bytes())});
    const std::size_t second = zb.AddEntry({.name = "b.txt", .data = "after it"});
    const std::size_t dirOffset = zb.WriteDirectory();
    zb.WriteEnd();
    // Skips the first directory entry (46 bytes and the eight letters of held.zip) to the offset
    // field of the second. No header starts at 7, which forces the search. In file order the next
    // signature is that of inner.txt, and the name is what rules it out.
    keldor::StoreU32(zb.Bytes(), dirOffset + 46 + 8 + 42, 7); // b.txt's offset is wrong
    const std::string joined = dir.File("joined.zip");
    Merge(dir.Write("one.zip", zb.Bytes()), joined);
    EXPECT_TRUE(dialog.Boxes().empty());
    const auto bytes = ReadFileBytes(joined);
    const EndRecord end = ReadEnd(bytes);
    // The builder's position counts the marker, which the joined file no longer has.
    EXPECT_EQ(keldor::LoadU32(bytes, end.dirOffset + 46 + 8 + 42), second - 4) << "b.txt's own header";
    EXPECT_EQ(PeerProblems(joined, {{"held.zip", Str(inner.Bytes())}, {"b.txt", "after it"}}), "");
}

TEST_F(MergeWorker, AnEmptyArchiveIsFinishedAtOnce)
{
    ZipBuilder zb;
    Merge(dir.Write("empty.zip", zb.Finish()), dir.File("joined.zip"));
    EXPECT_FALSE(dialog.addVolumeEnabled) << "an end record at position 0 is still found";
    EXPECT_TRUE(dialog.Boxes().empty());
    // An archive without entries is just the 22-byte end record. Its directory has size 0 and
    // there is no directory signature to look for, so the rules for the end record must allow for
    // that.
    EXPECT_EQ(ReadFileBytes(dir.File("joined.zip")).size(), 22u);
}

// Damage that leaves the directory without a local header for every entry, or with a
// length that runs past the end record: the fix-up stops, says so, and writes nothing
// outside the directory.
TEST_F(MergeWorker, FixUpStopsAtDamageAndNeverWritesOutsideTheDirectory)
{
    // The damage gets the position of the directory, so that it can reach either the local headers
    // or the directory entries.
    struct Case {
        const char* name;
        void (*damage)(std::vector<std::uint8_t>& bytes, std::size_t dirOffset);
    };
    // The first local entry takes 40 bytes, so index 40 is the first byte of the second local
    // signature. The other case sets the name length of the second directory entry, at 28 within
    // it, to 65535, far more than the file holds.
    const Case cases[] = {
        {"second local header signature gone",
         [](std::vector<std::uint8_t>& b, std::size_t) { b[30 + 5 + 5] = 'X'; }},
        {"name length runs past the end record",
         [](std::vector<std::uint8_t>& b, std::size_t at) { keldor::StoreU16(b, at + 46 + 5 + 28, 0xFFFF); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZipBuilder zb;
        zb.AddEntry({.name = "a.txt", .data = "first"});
        zb.AddEntry({.name = "b.txt", .data = "other"});
        const std::size_t dirOffset = zb.WriteDirectory();
        zb.WriteEnd();
        auto bytes = zb.Bytes();
        c.damage(bytes, dirOffset);
        fs::remove(dir.File("joined.zip"));
        RecordingMergeDialog fresh;
        MergeWith(fresh, dir.Write("damaged.zip", bytes), dir.File("joined.zip"));

        const auto joined = ReadFileBytes(dir.File("joined.zip"));
        ASSERT_EQ(joined.size(), bytes.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(dirOffset), joined.begin()))
            << "file data untouched";
        // The comparison starts behind the first directory entry, which could still be matched and
        // may have been rewritten, and stops before the end record.
        EXPECT_TRUE(std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(dirOffset + 46 + 5), bytes.end() - 22,
                               joined.begin() + static_cast<std::ptrdiff_t>(dirOffset + 46 + 5)))
            << "the entry that could not be matched is left as it was";
        ASSERT_EQ(fresh.Boxes().size(), 1u);
        EXPECT_NE(fresh.Boxes()[0].text.find("damaged"), std::string::npos);
        EXPECT_EQ(fresh.Boxes()[0].caption, "Error");
        EXPECT_FALSE(fresh.addVolumeEnabled) << "the end record is there: no more volumes";
        EXPECT_EQ(fresh.countText, "1");
    }
}

TEST_F(MergeWorker, VolumeOrTargetThatCannotBeOpenedChangesNothing)
{
    // A folder is a case of its own: on Linux a read-only open of a directory can succeed, and the
    // failure then comes at the first read.
    fs::create_directories(dir.Path() / "folder");
    const std::string joined = dir.File("joined.zip");
    for (const std::string& bad : {dir.File("missing.z01"), dir.File("folder")}) {
        SCOPED_TRACE(bad);
        RecordingMergeDialog fresh;
        MergeWith(fresh, bad, joined);
        ASSERT_EQ(fresh.Boxes().size(), 1u);
        EXPECT_EQ(fresh.Boxes()[0].text, "Can't open the Spanned Zip File volume");
        EXPECT_EQ(fresh.Boxes()[0].caption, "Error");
        EXPECT_EQ(fresh.Boxes()[0].icon, MessageIcon::Warning);
        EXPECT_EQ(fresh.countText, "0");
        EXPECT_FALSE(fresh.finishEnabled);
        EXPECT_FALSE(fresh.targetReadOnly);
        // The target is opened before the volume, so it exists after the failure, but nothing has
        // been written to it.
        EXPECT_EQ(fs::file_size(joined), 0u) << "the destination is created empty";
    }

    // This volume can be opened, so the message must come from the target, whose folder does not
    // exist.
    dir.Write("v.z01", "PK\x07\x08 data");
    Merge(dir.File("v.z01"), dir.File("no/such/folder/joined.zip"));
    ASSERT_EQ(dialog.Boxes().size(), 1u);
    EXPECT_EQ(dialog.Boxes()[0].text, "Can't create target Zip File");
    EXPECT_EQ(dialog.countText, "0");
}

TEST_F(MergeWorker, CancellingKeepsWhatWasCopiedAndLeavesTheCountAlone)
{
    // 655450 bytes make eleven blocks, which leaves plenty still to copy when the merge is
    // cancelled.
    const std::string data = Noise(10 * 65535 + 100, 3);
    const auto volume = dir.Write("big.z01", data);
    // The flag is set from within the third progress step rather than by a timer, so the merge
    // stops at the same block on each run. One more block is copied before the flag is seen, which
    // gives 4 x 65535 = 262140 bytes.
    dialog.onStep = [this](int steps) {
        if (steps == 3)
            worker.SetCancel(true);
    };
    Merge(volume, dir.File("joined.zip"));

    const auto joined = ReadFileBytes(dir.File("joined.zip"));
    EXPECT_EQ(joined.size(), 4u * 65535) << "the block copied when the flag was seen stays";
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), data.begin(),
                           [](std::uint8_t x, char y) { return x == static_cast<std::uint8_t>(y); }));
    // If the flag stayed set, the next merge with the same worker would be cancelled as well.
    EXPECT_FALSE(worker.IsCancelled()) << "the flag is cleared";
    EXPECT_EQ(dialog.countText, "0");
    EXPECT_FALSE(dialog.finishEnabled);
    EXPECT_EQ(worker.GetLastVolumeLength(), 0u);
    EXPECT_TRUE(dialog.Boxes().empty());
}

TEST_F(MergeWorker, AWriteFailureCutsTheDestinationBackAndTellsTheUser)
{
    const auto first = dir.Write("a.z01", Noise(1000, 1));
    const auto second = dir.Write("a.z02", Noise(300000, 2));
    const std::string joined = dir.File("joined.zip");
    Merge(first, joined);
    ASSERT_EQ(dialog.countText, "1");

    // A file size limit makes the copy fail part-way, as a full disk would.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the file size limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored the write fails with an error instead, which is what the worker has to deal
    // with.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Just the soft limit is lowered, so it can be raised again afterwards without special rights.
    // The target starts at 1000 bytes; the first block brings it to 66535, and the second would
    // pass 100000.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Merge(second, joined);
    // The limit holds for the whole process, so it is lifted before the checks and before the
    // second attempt.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // The target is cut back to the length it had before the failed volume, so the volumes already
    // joined are kept and the same one can be added again.
    EXPECT_EQ(fs::file_size(joined), 1000u) << "the failed volume's bytes are gone";
    ASSERT_EQ(dialog.Boxes().size(), 1u);
    EXPECT_EQ(dialog.Boxes()[0].text.rfind("Can't merge the Spanned Zip File volume: ", 0), 0u)
        << dialog.Boxes()[0].text;
    EXPECT_EQ(dialog.countText, "1");

    Merge(second, joined); // the same volume again, now that there is room
    // 1000 + 300000 bytes: anything left over from the failed attempt would make the file longer.
    EXPECT_EQ(fs::file_size(joined), 301000u);
    EXPECT_EQ(dialog.countText, "2");
}

} // namespace

// The volumes of a split set are checked before anything is written: all of them, in order.
// Classic sets and sets with ZIP64 records (-fz) alike.
TEST_F(MergeWorker, AVolumeSetIsCheckedForGapsAndOrderBeforeMerging)
{
    if (!Have("zip"))
        GTEST_SKIP() << "zip is not installed";
    const std::string src = MakeSources();
    // The option goes straight into the command line, so the second one carries its own trailing
    // space.
    for (const std::string options : {"", "-fz "}) {
        SCOPED_TRACE("zip " + options);
        const fs::path setDir = dir.Path() / (options.empty() ? "classic" : "zip64");
        fs::create_directories(setDir);
        auto file = [&](const std::string& name) { return (setDir / name).string(); };
        int status = -1;
        RunCommand("cd " + ShellQuote(src) + " && zip -q -r " + options + "-s 64k " + ShellQuote(file("split.zip")) +
                       " .",
                   &status);
        ASSERT_EQ(status, 0);
        std::vector<std::string> volumes;
        // The names are tried in turn until one is missing. This works for up to nine numbered
        // parts; for the tenth it would look for split.z010.
        for (int n = 1; fs::exists(file("split.z0" + std::to_string(n))); ++n)
            volumes.push_back(file("split.z0" + std::to_string(n)));
        volumes.push_back(file("split.zip"));
        // With four volumes the second and the next to last are different files; with three, both
        // of the cases that leave one out would drop the same volume.
        ASSERT_GE(volumes.size(), 4u);

        auto without = [&](std::size_t i) {
            auto v = volumes;
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
            return v;
        };
        auto swapped = [&](std::size_t i, std::size_t j) {
            auto v = volumes;
            std::swap(v[i], v[j]);
            return v;
        };
        // The same files under names that tell nothing: only the directory can tell the order.
        std::vector<std::string> plain;
        // Copies under volume-a, volume-b and so on keep the order of the set while the names say
        // nothing of numbers or of which file is the last.
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            plain.push_back(file("volume-" + std::string(1, static_cast<char>('a' + i))));
            fs::copy_file(volumes[i], plain.back());
        }
        auto plainSwapped = plain;
        std::swap(plainSwapped[0], plainSwapped[1]);

        // Each verdict is matched by a fragment that names its reason. A missing second volume
        // shows as a gap in the numbers, but without the next to last one the numbers run on
        // unbroken to .zip, so only the disk count in the end record gives it away.
        const struct {
            const char* what;
            std::vector<std::string> given;
            const char* said; // nullptr: accepted
        } cases[] = {
            {"complete, in order", volumes, nullptr},
            {"complete, plain names", plain, nullptr},
            {"second missing", without(1), "volume 2 belongs"},
            {"next to last missing", without(volumes.size() - 2), "volumes, but"},
            {"first two swapped", swapped(0, 1), "volume 1 belongs"},
            {"the .zip first", swapped(0, volumes.size() - 1), "end record"},
            {"plain names swapped", plainSwapped, "is not volume"},
        };
        for (const auto& c : cases) {
            const std::string verdict = CheckVolumeSet(c.given);
            if (c.said == nullptr) {
                EXPECT_EQ(verdict, "") << c.what;
            } else {
                // The full verdict is printed on failure, so that a refusal for the wrong reason
                // can be recognised.
                EXPECT_NE(verdict.find(c.said), std::string::npos) << c.what << ": " << verdict;
            }
        }
    }
}
