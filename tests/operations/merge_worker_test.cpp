// The merge worker joining split archives made by real peers, and its failure paths,
// observed through a recording stand-in for the wizard's controls.

#include "engine/LittleEndian.h"
#include "operations/JoinedArchive.h"
#include "operations/MergeJob.h"
#include "operations/UiMessages.h"
#include "operations/ZipMergeThread.h"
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

struct EndRecord {
    std::uint64_t pos = 0;
    std::uint16_t thisDisk = 0;
    std::uint16_t dirDisk = 0;
    std::uint32_t dirOffset = 0;
};

EndRecord ReadEnd(const std::vector<std::uint8_t>& bytes)
{
    const std::string body = Str(bytes);
    const auto at = body.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(at, std::string::npos);
    EndRecord e;
    e.pos = at;
    e.thisDisk = keldor::LoadU16(bytes, at + 4);
    e.dirDisk = keldor::LoadU16(bytes, at + 6);
    e.dirOffset = keldor::LoadU32(bytes, at + 16);
    return e;
}

// Deterministic bytes that do not compress.
std::string Noise(std::size_t n, std::uint32_t seed)
{
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

class MergeWorker : public ::testing::Test {
protected:
    void Merge(const std::string& volume, const std::string& target) { MergeWith(dialog, volume, target); }

    void MergeWith(RecordingMergeDialog& controls, const std::string& volume, const std::string& target)
    {
        auto job = std::make_unique<MergeJob>();
        job->volumePath = String(std::string_view(volume));
        job->targetPath = String(std::string_view(target));
        job->dialog = &controls;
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
        dir.Write("src/big.bin", Noise(300000, 7));
        std::string text;
        for (int i = 0; i < 6000; ++i)
            text += "line " + std::to_string(i) + " of the text file\n";
        dir.Write("src/text.txt", text);
        dir.Write("src/sub/small.txt", "small\n");
        dir.Write("src/sub/deeper/empty.txt", "");
        return src.string();
    }

    void ExpectPeersAccept(const std::string& joined, const std::string& src)
    {
        int status = -1;
        const std::string out = RunCommand("unzip -t " + ShellQuote(joined) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        RunCommand("7zz t " + ShellQuote(joined) + " >/dev/null 2>&1", &status);
        EXPECT_EQ(status, 0) << "7zz t";
        const std::string py = RunCommand(
            "python3 -c 'import sys,zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())' " +
                ShellQuote(joined) + " 2>&1",
            &status);
        EXPECT_EQ(status, 0) << py;
        EXPECT_EQ(py, "None\n");
        const std::string outDir = dir.File("extracted");
        fs::remove_all(outDir);
        RunCommand("unzip -q " + ShellQuote(joined) + " -d " + ShellQuote(outDir), &status);
        EXPECT_EQ(status, 0);
        const std::string diff = RunCommand("diff -r " + ShellQuote(src) + " " + ShellQuote(outDir) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << diff;
    }

    TempDir dir;
    RecordingMergeDialog dialog;
    ZipMergeThread worker;
};

struct PeerSplit {
    const char* name;
    const char* command; // run in the source folder, writing ../split.zip
    bool plainSplit;     // byte split of one archive: offsets already count from its start
};

class MergePeerSplits : public MergeWorker, public ::testing::WithParamInterface<PeerSplit> {};

TEST_P(MergePeerSplits, JoiningEveryVolumeInOrderGivesAnArchivePeersAccept)
{
    const PeerSplit p = GetParam();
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
    const EndRecord stored = ReadEnd(lastVolume);
    std::uint64_t earlier = 0;
    for (std::size_t i = 0; i + 1 < volumes.size(); ++i)
        earlier += fs::file_size(volumes[i]);
    const bool firstHasMarker = ReadFileBytes(volumes.front())[2] == 0x07;
    EXPECT_EQ(firstHasMarker, !p.plainSplit);

    const std::string joined = dir.File("joined.zip");
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        Merge(volumes[i], joined);
        const bool last = i + 1 == volumes.size();
        EXPECT_EQ(dialog.addVolumeEnabled, !last) << "after volume " << i + 1;
        EXPECT_EQ(dialog.countText, std::to_string(i + 1));
        EXPECT_TRUE(dialog.finishEnabled);
        EXPECT_TRUE(dialog.targetReadOnly);
        EXPECT_FALSE(dialog.browseEnabled);
    }
    EXPECT_TRUE(dialog.Boxes().empty());
    EXPECT_EQ(worker.GetLastVolumeLength(), lastVolume.size());

    const auto bytes = ReadFileBytes(joined);
    EXPECT_EQ(bytes.size(), earlier + lastVolume.size() - (firstHasMarker ? 4 : 0));
    EXPECT_EQ(keldor::LoadU32(bytes, 0), 0x04034b50u) << "no marker is copied";
    const EndRecord end = ReadEnd(bytes);
    EXPECT_EQ(end.thisDisk, 0);
    EXPECT_EQ(end.dirDisk, 0);
    if (p.plainSplit) {
        EXPECT_EQ(end.dirOffset, stored.dirOffset);
    } else if (stored.dirDisk == stored.thisDisk) {
        EXPECT_EQ(end.dirOffset, stored.dirOffset + earlier - 4);
    }
    ExpectPeersAccept(joined, src);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, MergePeerSplits,
    ::testing::Values(PeerSplit{"zip64k", "zip -q -r -s 64k ../split.zip .", false},
                      PeerSplit{"zip128k", "zip -q -r -s 128k ../split.zip .", false},
                      PeerSplit{"sevenZip64k", "7zz a -tzip -v64k ../split.zip .", true}),
    [](const ::testing::TestParamInfo<PeerSplit>& param) { return std::string(param.param.name); });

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

    // Progress counts 65535-byte blocks from -1.
    const auto progress = dialog.ProgressMessages();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[0].msg, PBM_SETRANGE32);
    EXPECT_EQ(progress[0].wParam, -1);
    EXPECT_EQ(progress[0].lParam, static_cast<std::int64_t>(original.size() / 65535 + 1));
    EXPECT_EQ(progress[1].msg, PBM_SETPOS);
    EXPECT_EQ(progress[1].wParam, -1);
    EXPECT_EQ(progress[2].msg, PBM_SETSTEP);
    EXPECT_EQ(dialog.Steps(), static_cast<int>((original.size() + 65534) / 65535));
}

TEST_F(MergeWorker, DiskFieldsAreZeroedAndOneVolumeMarkerSkipped)
{
    FixtureEntry a{.name = "a.txt", .data = "first"};
    FixtureEntry b{.name = "b.txt", .data = "second", .diskStart = 3};
    ZipBuilder zb;
    zb.Raw(std::string("PK00"));
    zb.SetBase(4); // the marker is not counted by the offsets
    zb.AddEntry(a);
    zb.AddEntry(b);
    zb.WriteDirectory();
    zb.WriteEnd({}, 2, 2);
    const auto volume = dir.Write("marked.zip", zb.Bytes());

    Merge(volume, dir.File("joined.zip"));
    const auto bytes = ReadFileBytes(dir.File("joined.zip"));
    ASSERT_EQ(bytes.size(), zb.Bytes().size() - 4);
    const EndRecord end = ReadEnd(bytes);
    EXPECT_EQ(end.thisDisk, 0);
    EXPECT_EQ(end.dirDisk, 0);
    const std::size_t second = end.dirOffset + 46 + 5;
    EXPECT_EQ(keldor::LoadU16(bytes, second + 34), 0) << "disk number start";
    EXPECT_EQ(keldor::LoadU32(bytes, second + 42), 30u + 5 + 5) << "second local header";
    int status = -1;
    RunCommand("unzip -tq " + ShellQuote(dir.File("joined.zip")) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
}

// A directory that starts in the volume before the end record's: neither the stored offset
// nor the one counted from the last volume's start holds a directory entry; the directory
// still ends right before the end record.
TEST_F(MergeWorker, DirectoryStartingInAnEarlierVolumeIsFoundFromItsSize)
{
    ZipBuilder zb;
    zb.SetBase(std::size_t{0} - 4); // offsets count the 4-byte marker of the first volume
    zb.AddEntry({.name = "a.txt", .data = "first"});
    zb.AddEntry({.name = "b.txt", .data = "second"});
    const std::size_t dirOffset = zb.WriteDirectory();
    zb.WriteEnd({}, 1, 0);
    const auto whole = zb.Bytes();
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
    EXPECT_EQ(ReadEnd(bytes).dirOffset, dirOffset);
    EXPECT_EQ(keldor::LoadU32(bytes, dirOffset + 46 + 5 + 42), 40u) << "second local header";
    int status = -1;
    RunCommand("unzip -tq " + ShellQuote(joined) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
}

TEST_F(MergeWorker, AnEmptyArchiveIsFinishedAtOnce)
{
    ZipBuilder zb;
    Merge(dir.Write("empty.zip", zb.Finish()), dir.File("joined.zip"));
    EXPECT_FALSE(dialog.addVolumeEnabled) << "an end record at position 0 is still found";
    EXPECT_TRUE(dialog.Boxes().empty());
    EXPECT_EQ(ReadFileBytes(dir.File("joined.zip")).size(), 22u);
}

// Damage that leaves the directory without a local header for every entry, or with a
// length that runs past the end record: the fix-up stops, says so, and writes nothing
// outside the directory.
TEST_F(MergeWorker, FixUpStopsAtDamageAndNeverWritesOutsideTheDirectory)
{
    struct Case {
        const char* name;
        void (*damage)(std::vector<std::uint8_t>& bytes, std::size_t dirOffset);
    };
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
        EXPECT_EQ(fs::file_size(joined), 0u) << "the destination is created empty";
    }

    dir.Write("v.z01", "PK\x07\x08 data");
    Merge(dir.File("v.z01"), dir.File("no/such/folder/joined.zip"));
    ASSERT_EQ(dialog.Boxes().size(), 1u);
    EXPECT_EQ(dialog.Boxes()[0].text, "Can't create target Zip File");
    EXPECT_EQ(dialog.countText, "0");
}

TEST_F(MergeWorker, CancellingKeepsWhatWasCopiedAndLeavesTheCountAlone)
{
    const std::string data = Noise(10 * 65535 + 100, 3);
    const auto volume = dir.Write("big.z01", data);
    dialog.onStep = [this](int steps) {
        if (steps == 3)
            worker.SetCancel(true);
    };
    Merge(volume, dir.File("joined.zip"));

    const auto joined = ReadFileBytes(dir.File("joined.zip"));
    EXPECT_EQ(joined.size(), 4u * 65535) << "the block copied when the flag was seen stays";
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), data.begin(),
                           [](std::uint8_t x, char y) { return x == static_cast<std::uint8_t>(y); }));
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
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Merge(second, joined);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(fs::file_size(joined), 1000u) << "the failed volume's bytes are gone";
    ASSERT_EQ(dialog.Boxes().size(), 1u);
    EXPECT_EQ(dialog.Boxes()[0].text.rfind("Can't merge the Spanned Zip File volume: ", 0), 0u)
        << dialog.Boxes()[0].text;
    EXPECT_EQ(dialog.countText, "1");

    Merge(second, joined); // the same volume again, now that there is room
    EXPECT_EQ(fs::file_size(joined), 301000u);
    EXPECT_EQ(dialog.countText, "2");
}

} // namespace

// The volumes of a split set are checked before anything is written: all of them, in order.
TEST_F(MergeWorker, AVolumeSetIsCheckedForGapsAndOrderBeforeMerging)
{
    const std::string src = MakeSources();
    int status = -1;
    RunCommand("cd " + ShellQuote(src) + " && zip -q -r -s 64k ../split.zip .", &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> volumes;
    for (int n = 1; fs::exists(dir.File("split.z0" + std::to_string(n))); ++n)
        volumes.push_back(dir.File("split.z0" + std::to_string(n)));
    volumes.push_back(dir.File("split.zip"));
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
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        plain.push_back(dir.File("volume-" + std::string(1, static_cast<char>('a' + i))));
        fs::copy_file(volumes[i], plain.back());
    }
    auto plainSwapped = plain;
    std::swap(plainSwapped[0], plainSwapped[1]);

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
            EXPECT_NE(verdict.find(c.said), std::string::npos) << c.what << ": " << verdict;
        }
    }
}
