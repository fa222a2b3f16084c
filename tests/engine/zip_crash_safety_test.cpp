// Changing an archive when the process dies half-way: a file-size limit with SIGXFSZ left
// at its default kills the child at the very write that crosses it, so each limit is a kill
// at a chosen byte. Whatever the moment, every entry that was not being removed must come
// back intact (through the rebuild when the directory is gone).

#include "engine/zip/ZipArchive.h"
#include "support/FaultInjection.h"
#include "support/PeerCheck.h"
#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

using Contents = std::map<std::string, std::string>;

std::string Noise(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

// Runs body in a child that SIGXFSZ kills at the first write past limit bytes. True when the
// child died that way (the kill happened), false when it finished.
bool KilledAtFileSize(std::uint64_t limit, const std::function<void()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(90);
        try {
            body();
        } catch (...) {
            _exit(91);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

class CrashSafety : public ::testing::Test {
protected:
    std::string Put(const std::string& name, const std::string& data)
    {
        const std::string path = dir.File(name);
        WriteTextFile(path, data);
        return path;
    }

    std::string Build(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries)
    {
        const std::string path = dir.File(archive);
        fs::remove(path);
        CZipArchive zip;
        zip.Open(path, CZipArchive::zipCreate);
        for (const auto& [name, data] : entries)
            EXPECT_TRUE(zip.AddFile(Put(name, data), false));
        zip.Close();
        return path;
    }

    // Every expected entry, found by name and extracted, with its exact bytes. Empty when all
    // are there; else what is missing or wrong.
    std::string Missing(const std::string& archive, const Contents& expected)
    {
        std::string problems;
        CZipArchive zip;
        try {
            zip.Open(archive, CZipArchive::zipOpenReadOnly);
        } catch (const std::exception& e) {
            return std::string("cannot open: ") + e.what();
        }
        const std::string out = dir.File("check");
        for (const auto& [name, data] : expected) {
            fs::remove_all(out);
            bool found = false;
            for (int i = 0; i < zip.GetEntryCount() && !found; ++i) {
                CZipFileHeader h;
                if (!zip.GetEntryInfo(h, static_cast<std::uint16_t>(i)) || h.GetName() != name)
                    continue;
                try {
                    found = zip.ExtractEntry(static_cast<std::uint16_t>(i), out, false, std::string(), nullptr) &&
                            ReadTextFile(out + "/" + name) == data;
                } catch (...) {
                    zip.CloseEntry(std::string(), true);
                }
            }
            if (!found)
                problems += name + " ";
        }
        zip.Close();
        return problems;
    }

    TempDir dir;
};

TEST_F(CrashSafety, RemoveKilledAtAnyMomentKeepsEveryOtherEntry)
{
    // A small entry removed in front of a big one: moving the big one down in place would
    // overwrite its own start before its end was copied.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"first.bin", Noise(60000, 1)}, {"gone.txt", "small"}, {"big.bin", Noise(300000, 2)},
        {"last.bin", Noise(60000, 3)}};
    const Contents kept = {{"first.bin", entries[0].second}, {"big.bin", entries[2].second},
                           {"last.bin", entries[3].second}};
    const std::string pristine = Build("pristine.zip", entries);
    const auto size = fs::file_size(pristine);
    // The last limit lies below the size the archive has without the small entry.
    for (const std::uint64_t limit : {size / 4, size / 2, size * 3 / 4, size - 200}) {
        SCOPED_TRACE("killed at byte " + std::to_string(limit));
        const std::string archive = dir.File("victim.zip");
        fs::copy_file(pristine, archive, fs::copy_options::overwrite_existing);
        const bool killed = KilledAtFileSize(limit, [&] {
            CZipArchive zip;
            zip.Open(archive, CZipArchive::zipOpen);
            zip.DeleteEntries({1});
            zip.Close();
        });
        EXPECT_TRUE(killed);
        EXPECT_EQ(Missing(archive, kept), "");
        // Every other reader finds a whole archive too: the old one, or the new one with its
        // directory.
        const Contents all = {{"first.bin", entries[0].second}, {"gone.txt", "small"},
                              {"big.bin", entries[2].second}, {"last.bin", entries[3].second}};
        const std::string asOld = PeerProblems(archive, all);
        if (!asOld.empty()) {
            EXPECT_EQ(PeerProblems(archive, kept), "") << "nor the old archive: " << asOld;
        }
    }
}

TEST_F(CrashSafety, RemoveLeavesAWholeArchiveWithTheSameMode)
{
    const std::string archive = Build("keep.zip", {{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}});
    ASSERT_EQ(::chmod(archive.c_str(), 0640), 0);
    {
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpen);
        zip.DeleteEntries({1});
        ASSERT_EQ(zip.GetEntryCount(), 2);
        EXPECT_TRUE(zip.AddFile(Put("d.txt", "delta"), false));
        zip.Close();
    }
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Missing(archive, {{"a.txt", "alpha"}, {"c.txt", "charlie"}, {"d.txt", "delta"}}), "");
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        files += e.path().filename().string().rfind(".keep.zip.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(files, 0) << "no temporary file is left beside it";
}

TEST_F(CrashSafety, AddKilledAtAnyMomentKeepsEveryOldEntry)
{
    const std::vector<std::pair<std::string, std::string>> entries = {{"one.bin", Noise(40000, 4)},
                                                                      {"two.txt", "second"}};
    const Contents old = {{"one.bin", entries[0].second}, {"two.txt", "second"}};
    const std::string pristine = Build("base.zip", entries);
    const auto size = fs::file_size(pristine);
    const std::string addition = Put("new.bin", Noise(200000, 5));
    // In the local header, in the data, and while the directory is written at close.
    for (const std::uint64_t limit : {size - 60, size + 10, size + 100000, size + 200100}) {
        SCOPED_TRACE("killed at byte " + std::to_string(limit));
        const std::string archive = dir.File("grow.zip");
        fs::copy_file(pristine, archive, fs::copy_options::overwrite_existing);
        const bool killed = KilledAtFileSize(limit, [&] {
            CZipArchive zip;
            zip.Open(archive, CZipArchive::zipOpen);
            zip.AddFile(addition, false);
            zip.Close();
        });
        EXPECT_TRUE(killed);
        EXPECT_EQ(Missing(archive, old), "");
    }
}

// Text that deflates well but not to nothing: adding it takes a while.
std::string Prose(std::size_t n)
{
    std::string s;
    for (unsigned i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i * 7919u % 100003u) + " of the added file, number " + std::to_string(i) + "\n";
    s.resize(n);
    return s;
}

// The process adding dies at chosen points (it kills itself there): inside the first piece of
// data, half-way through a file held whole or streamed, in data whose length was not known
// (the room made in front of the directory is outgrown), with an entry complete but no new
// directory yet, in a second file. Whatever the point, unzip, 7zz and Python find exactly the
// old entries: the old directory is the one the file ends with until the new one is written.
TEST_F(CrashSafety, AddKilledAtAnyPointLeavesTheOldArchiveForEveryReader)
{
    const Contents old = {{"one.bin", Noise(40000, 4)}, {"two.txt", "second"}, {"three.txt", Prose(9000)}};
    const std::string pristine = Build("base.zip", {old.begin(), old.end()});
    const std::string addition = Put("new.txt", Prose(3u << 20));
    const std::string second = Put("second.txt", Prose(1u << 20));
    const auto killAt = [](std::uint64_t at) {
        return [at](std::uint64_t, std::uint64_t done, void*) {
            if (done >= at)
                std::raise(SIGKILL);
            return true;
        };
    };
    const struct {
        const char* label;
        std::function<void(CZipArchive&)> add;
    } cases[] = {
        {"in the first piece", [&](CZipArchive& zip) { zip.AddFile(addition, false, killAt(1)); }},
        {"half-way through a file held whole",
         [&](CZipArchive& zip) { zip.AddFile(addition, false, killAt(3u << 19)); }},
        {"half-way through a streamed file",
         [&](CZipArchive& zip) {
             zip.m_wholeBufferBudget = 1u << 18;
             zip.AddFile(addition, false, killAt(3u << 19));
         }},
        {"in data of unknown length",
         [&](CZipArchive& zip) {
             zip.m_wholeBufferBudget = 1u << 18;
             CZipFileHeader header;
             header.SetName("unknown.txt");
             zip.OpenNewEntry(header, {});
             const std::string data = Prose(3u << 20);
             for (std::size_t at = 0; at < data.size(); at += 65536) {
                 if (at >= (2u << 20))
                     std::raise(SIGKILL);
                 zip.WriteNewEntryData(data.data() + at, 65536);
             }
         }},
        {"with the entry complete",
         [&](CZipArchive& zip) {
             zip.AddFile(addition, false);
             std::raise(SIGKILL);
         }},
        {"in a second file",
         [&](CZipArchive& zip) {
             zip.AddFile(addition, false);
             zip.AddFile(second, false, killAt(1u << 19));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string archive = dir.File("grow.zip");
        fs::copy_file(pristine, archive, fs::copy_options::overwrite_existing);
        EXPECT_TRUE(ChildKilled([&] {
            CZipArchive zip;
            zip.m_aheadThreads = 0;
            zip.Open(archive, CZipArchive::zipOpen);
            c.add(zip);
            zip.Close();
        }));
        EXPECT_EQ(PeerProblems(archive, old), "");
        EXPECT_EQ(Missing(archive, old), "");
    }
}

// Killed from outside at moments nobody chose, also while the new directory is written and
// the file is cut behind it: every reader finds the old archive or the new one, whole.
TEST_F(CrashSafety, AddKilledFromOutsideLeavesAWholeArchive)
{
    const Contents old = {{"one.bin", Noise(40000, 6)}, {"two.txt", Prose(5000)}};
    const std::string pristine = Build("base.zip", {old.begin(), old.end()});
    const std::string content = Prose(2u << 20);
    const std::string addition = Put("new.txt", content);
    Contents grown = old;
    grown["new.txt"] = content;
    for (const int micros : {0, 300, 1000, 3000, 8000, 20000, 50000, 120000}) {
        SCOPED_TRACE("killed after " + std::to_string(micros) + " us");
        const std::string archive = dir.File("grow.zip");
        fs::copy_file(pristine, archive, fs::copy_options::overwrite_existing);
        const pid_t child = fork();
        if (child == 0) {
            try {
                CZipArchive zip;
                zip.m_aheadThreads = 0;
                zip.Open(archive, CZipArchive::zipOpen);
                zip.AddFile(addition, false);
                zip.Close();
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        ::usleep(static_cast<useconds_t>(micros));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string asOld = PeerProblems(archive, old);
        if (!asOld.empty()) {
            EXPECT_EQ(PeerProblems(archive, grown), "") << "nor the old archive: " << asOld;
        }
    }
}

} // namespace
