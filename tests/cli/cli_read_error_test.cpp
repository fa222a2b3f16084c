// A read error is never damage and never silence. The archive is read through a preloaded
// library that fails every read of chosen bytes with EIO, as a bad sector would; the program
// under test is the one users run. Whatever cannot be read is named with the system's reason,
// the run fails (status 2), nothing is called corrupt, no entry goes missing unsaid, and the
// archive is left as it was.

#include "CliRun.h"

#include <filesystem>
#include <map>
#include <sstream>

using namespace keldor::test;
namespace fs = std::filesystem;

#ifndef KELDOR_READ_FAULT_SHIM
#error "KELDOR_READ_FAULT_SHIM names the library that makes reads fail"
#endif

namespace {

constexpr const char* kReason = "read error: Input/output error";

class CliReadError : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 30 entries, every fifth stored, the rest deflated; Python's zipfile says where each
        // part lies.
        m_archive = m_dir.File("thirty.zip");
        const std::string listing = Python(R"(
import sys, zipfile, struct
path = sys.argv[1]
with zipfile.ZipFile(path, 'w') as z:
    for i in range(1, 31):
        text = ''.join('entry %d line %d value %d\n' % (i, n, (n * 7919 + i) % 10007) for n in range(300))
        z.writestr('f%02d.txt' % i, text, zipfile.ZIP_STORED if i % 5 == 0 else zipfile.ZIP_DEFLATED)
data = open(path, 'rb').read()
end = data.rfind(b'PK\x05\x06')
size, offset = struct.unpack('<II', data[end + 12:end + 20])
print('end', end)
print('dir', offset)
print('dirsize', size)
for info in zipfile.ZipFile(path).infolist():
    at = info.header_offset
    name_len, extra_len = struct.unpack('<HH', data[at + 26:at + 30])
    print(info.filename + '.header', at)
    print(info.filename + '.data', at + 30 + name_len + extra_len)
)",
                                           Q(m_archive));
        std::istringstream in(listing);
        std::string key;
        std::uint64_t value = 0;
        while (in >> key >> value)
            m_at[key] = value;
        ASSERT_EQ(m_at.count("f06.txt.data"), 1u) << listing;
    }

    // The environment that makes reads of [offset, offset + length) of the archive fail.
    std::string Fault(std::uint64_t offset, std::uint64_t length) const
    {
        std::string env = "LD_PRELOAD=" + Q(KELDOR_READ_FAULT_SHIM) + " KELDOR_FAULT_FILE=" + Q(m_archive) +
                          " KELDOR_FAULT_RANGE=" + std::to_string(offset) + ":" + std::to_string(length);
#ifdef KELDOR_SANITIZED
        // The sanitizer wants its runtime first; the shim calls through to its interceptors.
        env += " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1";
#endif
        return env;
    }

    // Whether the shim loads into the program at all (a sanitizer that refuses it, say).
    bool ShimLoads() const
    {
        return m_cli.Run("list " + Q(m_archive), Fault(0, 0)).status == 0;
    }

    TempDir m_dir;
    CliRunner m_cli;
    std::string m_archive;
    std::map<std::string, std::uint64_t> m_at;
};

TEST_F(CliReadError, EveryReadErrorIsNamedWithItsReasonAndFailsTheRun)
{
    if (!ShimLoads())
        GTEST_SKIP() << "the read-fault library cannot be preloaded into keldor-cli in this build";
    struct Case {
        const char* label;
        std::uint64_t offset;
        std::uint64_t length;
        const char* entry; // the entry that cannot be read; nullptr: the archive cannot be opened
    };
    const Case cases[] = {
        {"in the end record", m_at["end"] + 8, 4, nullptr},
        {"in the middle of the directory", m_at["dir"] + m_at["dirsize"] / 2, 512, nullptr},
        {"at the directory's last record", m_at["end"] - 40, 8, nullptr},
        {"in a local header", m_at["f06.txt.header"] + 14, 4, "f06.txt"},
        {"in stored data", m_at["f10.txt.data"] + 1000, 8, "f10.txt"},
        {"in deflated data", m_at["f06.txt.data"] + 700, 8, "f06.txt"},
        {"at the start of deflated data", m_at["f21.txt.data"], 1, "f21.txt"},
    };
    const std::vector<std::uint8_t> before = ReadFileBytes(m_archive);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ++n;
        const std::string env = Fault(c.offset, c.length);
        const std::string json = m_dir.File("report" + std::to_string(n) + ".json");

        const CliResult list = m_cli.Run("list " + Q(m_archive), env);
        const CliResult test = m_cli.Run("test " + Q(m_archive) + " --report-json " + Q(json), env);
        const std::string out = m_dir.File("out" + std::to_string(n));
        const CliResult extract = m_cli.Run("extract " + Q(m_archive) + " -d " + Q(out), env);
        const std::string target = m_dir.File("repaired" + std::to_string(n) + ".zip");
        const CliResult repair = m_cli.Run("repair " + Q(m_archive) + " -o " + Q(target), env);

        for (const CliResult* r : {&test, &extract, &repair}) {
            EXPECT_EQ(r->status, 2) << r->out << r->err;
            EXPECT_NE((r->out + r->err).find(kReason), std::string::npos) << r->out << r->err;
            EXPECT_EQ(r->out.find("are corrupt"), std::string::npos) << r->out;
            EXPECT_EQ(r->out.find("All tested files are OK"), std::string::npos) << r->out;
            EXPECT_EQ((r->out + r->err).find("damaged"), std::string::npos) << r->out << r->err;
        }
        if (c.entry == nullptr) {
            // Nothing is listed from a directory that could not be read whole.
            EXPECT_EQ(list.status, 2) << list.out << list.err;
            EXPECT_NE(list.err.find(kReason), std::string::npos) << list.err;
            EXPECT_EQ(list.out.find("f01.txt"), std::string::npos) << list.out;
            EXPECT_FALSE(fs::exists(target)) << "no repaired copy of an archive that could not be read";
        } else {
            // The directory was read whole: the list is complete.
            EXPECT_EQ(list.status, 0) << list.out << list.err;
            EXPECT_NE(list.out.find("30 files"), std::string::npos) << list.out;
            const std::string named = std::string(c.entry) + ": " + kReason;
            EXPECT_NE(test.out.find(named), std::string::npos) << test.out;
            EXPECT_NE(ReadText(json).find("\"corrupt\": []"), std::string::npos) << ReadText(json);
            EXPECT_NE(ReadText(json).find("{\"name\": \"" + std::string(c.entry) + "\", \"reason\": \"" + kReason +
                                          "\"}"),
                      std::string::npos)
                << ReadText(json);
            EXPECT_NE(extract.out.find(named), std::string::npos) << extract.out;
            EXPECT_NE(extract.out.find("29 file(s) extracted."), std::string::npos) << extract.out;
            EXPECT_FALSE(fs::exists(out + "/" + c.entry)) << "nothing is written of bytes that were not read";
            EXPECT_TRUE(fs::exists(out + "/f01.txt"));
            EXPECT_NE(repair.out.find(named), std::string::npos) << repair.out;
            // Every other entry is in the repaired copy, which the peers read cleanly.
            const std::string names = Python(
                "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
                "print(len(z.namelist()), sys.argv[2] in z.namelist())",
                Q(target) + " " + Q(c.entry));
            EXPECT_EQ(names, "29 False\n") << names;
        }
        EXPECT_EQ(ReadFileBytes(m_archive), before) << "the archive is left as it was";
    }
}

TEST_F(CliReadError, UnreadableEntriesTheDirectoryDoesNotListAreNamed)
{
    if (!ShimLoads())
        GTEST_SKIP() << "the read-fault library cannot be preloaded into keldor-cli in this build";
    // An older archive's entries in front of the one whose directory is read: the search for
    // them meets a bad sector, which must not pass for "nothing more to save".
    const std::string glued = m_dir.File("glued.zip");
    const std::string at = Python(R"(
import sys, zipfile, io
old = io.BytesIO()
with zipfile.ZipFile(old, 'w') as z:
    z.writestr('old.txt', ''.join('old line %d\n' % n for n in range(2000)), zipfile.ZIP_STORED)
new = io.BytesIO()
with zipfile.ZipFile(new, 'w') as z:
    z.writestr('new.txt', 'listed')
open(sys.argv[1], 'wb').write(old.getvalue()[:old.getvalue().find(b'PK\x01\x02')] + new.getvalue())
print(30 + len('old.txt') + 5000)
)",
                                  Q(glued));
    m_archive = glued;
    const std::string target = m_dir.File("glued-repaired.zip");
    const CliResult repair = m_cli.Run("repair " + Q(glued) + " -o " + Q(target), Fault(std::stoull(at), 8));
    EXPECT_EQ(repair.status, 2) << repair.out << repair.err;
    EXPECT_NE(repair.out.find(std::string("(entries the directory does not list): ") + kReason), std::string::npos)
        << repair.out;
}

} // namespace
