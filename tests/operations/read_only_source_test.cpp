// A document opened for salvage only holds its archive read-only: testing, extracting and
// repairing read the source through a descriptor that cannot write to it.

#include "operations/Workers.h"
#include "support/WorkerFixture.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// The access mode of every descriptor this process holds on path: O_RDONLY, O_WRONLY or
// O_RDWR, read from /proc (-1 when none is open).
std::vector<int> AccessModes(const std::string& path)
{
    std::vector<int> modes;
    const std::string wanted = fs::canonical(path).string();
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(e.path(), ec);
        if (ec || target.string() != wanted)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
        std::string key;
        while (info >> key) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                modes.push_back(static_cast<int>(std::strtol(octal.c_str(), nullptr, 8)) & O_ACCMODE);
                break;
            }
        }
    }
    return modes;
}

class ReadOnlySource : public WorkerFixture {};

TEST_F(ReadOnlySource, TestExtractAndRepairNeverHoldTheSourceWritable)
{
    const auto path = WriteArchive("src.zip", {FileEntry("a.txt", "alpha"), FileEntry("b.txt", "bravo")});
    doc.SetOpenReadOnly(true);
    std::atomic<int> writable{0};
    std::atomic<int> seen{0};
    ui.onRecord = [&](const RecordedCall& m) {
        if (m.call != UiCall::Progress)
            return;
        for (const int mode : AccessModes(path)) {
            ++seen;
            if (mode != O_RDONLY)
                ++writable;
        }
    };
    const std::vector<std::function<bool()>> runs = {
        [&] { return doc.StartTest({String("a.txt"), String("b.txt")}); },
        [&] { return doc.StartExtract({String("a.txt"), String("b.txt")}, String(dir.File("out")), false, false, true,
                                      false); },
        [&] { return doc.StartRepair(String(dir.File("repaired.zip"))); },
    };
    for (const auto& run : runs) {
        ASSERT_TRUE(doc.OnOpenDocument(String(path)));
        ASSERT_TRUE(run());
        WaitForAllOperations();
    }
    ui.onRecord = nullptr;
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(writable.load(), 0);
    EXPECT_EQ(ReadTextFile(dir.File("out/b.txt")), "bravo");
}

} // namespace
