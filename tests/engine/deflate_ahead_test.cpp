// Files deflated ahead on other threads: an archive must come out byte for byte as when the
// writer does everything itself, whatever the number of threads, the order the files are
// really added in, or a level changed on the way; and every peer must read it.

#include "support/PeerCheck.h"
#include "support/ReadFixtures.h"
#include "support/ZipBuilder.h"

#include "engine/parallel/DeflateAhead.h"
#include "engine/zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

struct Source {
    std::string name;
    std::string data;
};

// Sizes on both sides of every boundary: empty, below the zlib cut-off, ordinary, and past
// the whole-buffer budget the tests set (kBudget), which the writer streams.
constexpr std::uint64_t kBudget = 256 * 1024;

std::vector<Source> Sources()
{
    std::string text;
    for (int i = 0; text.size() < 600 * 1024; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + " of the ahead test, status=ok\n";
    return {
        {"empty.txt", ""},
        {"tiny.txt", "just a few bytes"},
        {"cutoff.bin", SampleBytes(keldor::kSmallForZlib, 1)},
        {"text.txt", text.substr(0, 100 * 1024)},
        {"random.bin", SampleBytes(70 * 1024, 2)},
        {"budget.txt", text.substr(0, kBudget)},
        {"large.txt", text},
        {"mixed.bin", SampleBytes(3000, 3) + text.substr(0, 40 * 1024)},
    };
}

// Writes the sources into dir/in (same modification time for all, so archives made at
// different moments can be compared byte for byte) and returns their paths in order.
std::vector<std::string> WriteSources(const TempDir& dir, const std::vector<Source>& sources)
{
    fs::create_directories(dir.Path() / "in" / "sub");
    std::vector<std::string> paths{(dir.Path() / "in").string(), (dir.Path() / "in" / "sub").string()};
    for (const auto& s : sources) {
        const std::string path = dir.Write("in/sub/" + s.name, s.data);
        const struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
        EXPECT_EQ(::utimes(path.c_str(), times), 0);
        paths.push_back(path);
    }
    return paths;
}

struct AddRun {
    unsigned threads = 0;
    std::vector<std::string> ahead;  // what AddFilesAhead is told
    std::vector<std::string> added;  // what AddFile is then called for, in order
    int level = 9;
    int levelAfterAhead = -1;        // a level set between the two, when >= 0
    std::string password;
};

AddRun Adding(unsigned threads, std::vector<std::string> ahead, std::vector<std::string> added, int level = 9,
           int levelAfterAhead = -1, std::string password = {})
{
    return {threads, std::move(ahead), std::move(added), level, levelAfterAhead, std::move(password)};
}

std::string MakeArchive(const TempDir& dir, const std::string& name, const AddRun& run,
                        std::uint64_t* ahead = nullptr)
{
    const std::string out = dir.File(name);
    CZipArchive zip;
    zip.Open(out, CZipArchive::zipCreate);
    zip.m_wholeBufferBudget = kBudget;
    zip.m_aheadThreads = run.threads;
    zip.SetCompressionLevel(run.level);
    if (!run.password.empty())
        zip.SetPassword(run.password);
    zip.AddFilesAhead(run.ahead);
    if (run.levelAfterAhead >= 0)
        zip.SetCompressionLevel(run.levelAfterAhead);
    const std::string root = dir.Path().string();
    for (const auto& path : run.added)
        EXPECT_TRUE(zip.AddFile(path, true, nullptr, root)) << path;
    if (ahead != nullptr)
        *ahead = zip.m_codecCounts.aheadDeflates;
    zip.Close();
    return out;
}

ExpectedEntries Expected(const std::vector<Source>& sources)
{
    ExpectedEntries e{{"in/", ""}, {"in/sub/", ""}};
    for (const auto& s : sources)
        e["in/sub/" + s.name] = s.data;
    return e;
}

} // namespace

TEST(DeflateAhead, ArchivesDoNotDependOnThreadsOrOrder)
{
    TempDir dir;
    const auto sources = Sources();
    const auto paths = WriteSources(dir, sources);
    std::vector<std::string> reversed(paths.rbegin(), paths.rend());
    std::vector<std::string> everyOther;
    for (std::size_t i = 0; i < paths.size(); i += 2)
        everyOther.push_back(paths[i]);

    struct Case {
        const char* what;
        AddRun run;
    };
    const Case cases[] = {
        {"one thread ahead", Adding(1, paths, paths)},
        {"two threads ahead", Adding(2, paths, paths)},
        {"more threads than files", Adding(16, paths, paths)},
        {"added in another order than announced", Adding(2, paths, reversed)},
        {"only some of the announced files added", Adding(2, paths, everyOther)},
        {"files added that were never announced", Adding(2, everyOther, paths)},
        {"level changed after the announcement", Adding(2, paths, paths, 9, 6)},
        {"level 1", Adding(2, paths, paths, 1)},
    };
    std::uint64_t doneAhead = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AddRun alone = c.run;
        alone.threads = 0;
        alone.ahead.clear();
        const auto expected = ReadFileBytes(MakeArchive(dir, "alone.zip", alone));
        std::uint64_t ahead = 0;
        const std::string archive = MakeArchive(dir, "ahead.zip", c.run, &ahead);
        EXPECT_EQ(ReadFileBytes(archive), expected);
        doneAhead += ahead;
    }
    // Which files a thread gets to before the writer does depends on timing; over all these
    // runs some certainly are (else the comparison above proved nothing).
    EXPECT_GT(doneAhead, 0u);

    const std::string archive = MakeArchive(dir, "peers.zip", Adding(2, paths, paths));
    EXPECT_EQ(PeerProblems(archive, Expected(sources)), "");
}

TEST(DeflateAhead, EncryptedEntriesReadWithThePassword)
{
    TempDir dir;
    const auto sources = Sources();
    const auto paths = WriteSources(dir, sources);
    const std::string archive = MakeArchive(dir, "secret.zip", Adding(2, paths, paths, 9, -1, "ahead pass"));
    EXPECT_EQ(PeerProblems(archive, Expected(sources), "ahead pass"), "");
}

TEST(DeflateAhead, MemoryStaysWithinTheBudgetAndSkippedFilesAreDropped)
{
    TempDir dir;
    // More data than the budget holds: the threads must wait for room instead of reading
    // everything at once, and files the writer skips must be let go.
    std::vector<std::string> paths;
    // Each file holds twice its size while it is deflated: eight of them need 160 MiB.
    const std::string big(10u << 20, 'x');
    for (int i = 0; i < 8; ++i)
        paths.push_back(dir.Write("big" + std::to_string(i), big));
    keldor::DeflateAhead ahead(paths, 6, std::uint64_t{64} << 20, 4);
    // A file no thread has begun yet is the writer's own (not ready); when one is ready it
    // is whole.
    for (std::size_t i = 0; i < paths.size(); i += 3) {
        const auto file = ahead.Take(paths[i]);
        if (file.ready) {
            EXPECT_EQ(file.size, big.size());
            EXPECT_EQ(file.crc, Crc(big));
        }
    }
    EXPECT_LE(ahead.PeakHeld(), keldor::DeflateAhead::kMemoryBudget);
    // Nothing is queued after the last one taken; a path taken already is not ready again.
    EXPECT_FALSE(ahead.Take(paths.front()).ready);
}

// A deflate under way cannot be broken off, but the writer need not wait for it: a stop while
// it waits gives up on that file at once, and the threads finish and end on their own.
TEST(DeflateAhead, AStopWhileWaitingGivesUpTheFileBeingDeflated)
{
    TempDir dir;
    std::string text;
    for (unsigned i = 0; text.size() < (32u << 20); ++i)
        text += "line " + std::to_string(i * 2654435761u) + " of a long log that takes a while to deflate\n";
    const std::string path = dir.Write("long.log", text);
    auto ahead = std::make_unique<keldor::DeflateAhead>(std::vector<std::string>{path}, 9, std::uint64_t{64} << 20, 2);
    // A thread has claimed the file once memory is held for it.
    for (int i = 0; i < 500 && ahead->PeakHeld() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(ahead->PeakHeld(), 0u);
    int asked = 0;
    const keldor::DeflatedFile file = ahead->Take(path, [&asked] { return ++asked > 0; });
    EXPECT_FALSE(file.ready);
    EXPECT_EQ(asked, 1) << "asked once, and given up at the first yes";
    ahead.reset(); // does not wait for the deflate
}
