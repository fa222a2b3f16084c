// Testing an archive whose entries carry large extra fields of no use to Keldor (each may be
// 65,535 bytes): what is held per entry stays small, whether the blocks sit in the directory
// or in the local headers, and however many threads test ahead.

#include "CliRun.h"

using namespace keldor::test;

namespace {

// The sanitizers hold freed memory back and keep shadow memory of their own: their bound is
// wider, and still well below what holding every block took (over a gigabyte, more there).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakBoundKiB = 1024 * 1024;
#else
constexpr long kPeakBoundKiB = 96 * 1024;
#endif

// 2,000 entries of a few bytes, each with a 60,000-byte block of an unknown kind in its
// directory record or its local header: python3 - out where (central|local).
constexpr const char* kMaker = R"PY(
import struct, sys, zlib
out, where = sys.argv[1], sys.argv[2]
extra = struct.pack('<HH', 0xCAFE, 60000 - 4) + b'\xab' * (60000 - 4)
body, listing = bytearray(), bytearray()
for i in range(2000):
    name, data = b'f%04d.txt' % i, b'entry %d' % i
    crc, at = zlib.crc32(data), len(body)
    le = extra if where == 'local' else b''
    ce = extra if where == 'central' else b''
    body += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0x6000, 0x5A21, crc, len(data), len(data), len(name), len(le)) + name + le + data
    listing += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0x6000, 0x5A21, crc, len(data), len(data), len(name), len(ce), 0, 0, 0, 0x20, at) + name + ce
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2000, 2000, len(listing), len(body), 0)
open(out, 'wb').write(bytes(body + listing + end))
)PY";

} // namespace

TEST(CliExtraFieldMemory, TestingHoldsNoExtraFieldItDoesNotRead)
{
    if (!std::filesystem::exists("/usr/bin/time"))
        GTEST_SKIP() << "/usr/bin/time is not installed";
    TempDir work;
    std::filesystem::create_directories(work.Path() / "config");
    std::filesystem::create_directories(work.Path() / "tmp");
    for (const char* where : {"central", "local"}) {
        SCOPED_TRACE(where);
        const std::string archive = work.File(std::string(where) + ".zip");
        Python(kMaker, Q(archive) + " " + where);
        const std::string peak = work.File("peak.txt");
        // The archive is 120 MB of such blocks; holding them all (once per thread) took
        // well over a gigabyte. Run as CliRunner runs it, in a settings and temporary
        // folder of its own, under time for its peak memory.
        int status = 0;
        const std::string out = RunCommand("env -u KELDOR_PASSWORD XDG_CONFIG_HOME=" + Q(work.File("config")) +
                                               " TMPDIR=" + Q(work.File("tmp")) + " /usr/bin/time -f %M -o " + Q(peak) +
                                               " " + Q(KELDOR_CLI_PATH) + " test " + Q(archive) + " </dev/null 2>&1",
                                           &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("All tested files are OK"), std::string::npos) << out;
        const long kib = std::stol(ReadText(peak));
        EXPECT_LT(kib, kPeakBoundKiB) << "peak " << kib << " KiB";
    }
}
