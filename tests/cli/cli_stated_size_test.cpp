// Repair of an entry whose header states a size its data do not have (ten bytes there, four
// gigabytes claimed): the test calls it corrupt and says why, and the repaired archive states
// the size that decodes, so that the peers accept it.

#include "CliRun.h"
#include "support/PeerCheck.h"

using namespace keldor::test;

namespace {

// Writes one entry "a.txt" of ten bytes whose headers (and data descriptor) state the sizes
// given: python3 - out method descriptor plain packed (-1: the true size).
constexpr const char* kMaker = R"PY(
import struct, sys, zlib
out, method, descriptor, plain, packed = sys.argv[1], int(sys.argv[2]), sys.argv[3] == '1', int(sys.argv[4]), int(sys.argv[5])
data = b'ten bytes!'
body = data if method == 0 else (lambda c: c.compress(data) + c.flush())(zlib.compressobj(6, 8, -15))
crc = zlib.crc32(data)
unc = len(data) if plain < 0 else plain
cs = len(body) if packed < 0 else packed
flags = 8 if descriptor else 0
name = b'a.txt'
z = lambda v: 0 if descriptor else v
b = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, method, 0x6000, 0x5A21, z(crc), z(cs), z(unc), len(name), 0) + name + body
if descriptor:
    b += struct.pack('<IIII', 0x08074b50, crc, cs, unc)
cd = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, flags, method, 0x6000, 0x5A21, crc, cs, unc, len(name), 0, 0, 0, 0, 0x20, 0) + name
b += cd + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(cd), len(b), 0)
open(out, 'wb').write(b)
)PY";

} // namespace

TEST(CliStatedSize, RepairWritesTheSizeThatDecodes)
{
    struct Case {
        const char* label;
        int method;
        bool descriptor;
        long long plain;
        long long packed;
    };
    const Case cases[] = {
        {"stored, 4 GB stated", 0, false, 0xFFFFFFF0, -1},
        {"stored, 4 GB stated, descriptor", 0, true, 0xFFFFFFF0, -1},
        {"stored, 4 GB of data stated", 0, false, -1, 0xFFFFFFF0},
        {"deflated, 4 GB stated", 8, false, 0xFFFFFFF0, -1},
        {"deflated, 4 GB stated, descriptor", 8, true, 0xFFFFFFF0, -1},
        {"deflated, 1000 bytes stated", 8, false, 1000, -1},
        // The stream runs on past the size stated, to an end no wrap at 4 GiB explains.
        {"deflated, 5 bytes stated", 8, false, 5, -1},
    };
    // Every report says why the entry is corrupt although all its bytes check out.
    const std::string why = "a.txt: the data decoded are not the size the entry states.";
    TempDir work;
    CliRunner cli;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string source = work.File("lie.zip");
        const std::string target = work.File("repaired.zip");
        std::filesystem::remove(target);
        Python(kMaker, Q(source) + " " + std::to_string(c.method) + " " + (c.descriptor ? "1" : "0") + " " +
                           std::to_string(c.plain) + " " + std::to_string(c.packed));
        const std::string json = work.File("report.json");
        const CliResult tested = cli.Run("test " + Q(source) + " --report-json " + Q(json));
        EXPECT_EQ(tested.status, 1) << tested.out << tested.err;
        const std::vector<std::uint8_t> written = ReadFileBytes(json);
        EXPECT_NE(std::string(written.begin(), written.end())
                      .find(R"("size_notes": [{"name": "a.txt", "reason": "the data decoded are not the size the entry states"}])"),
                  std::string::npos);
        EXPECT_NE(tested.out.find("are corrupt"), std::string::npos) << tested.out;
        EXPECT_NE(tested.out.find(why), std::string::npos) << tested.out;
        const CliResult repaired = cli.Run("repair " + Q(source) + " -o " + Q(target));
        // 1: damage was found, and repaired.
        EXPECT_EQ(repaired.status, 1) << repaired.out << repaired.err;
        EXPECT_NE(repaired.out.find(why), std::string::npos) << repaired.out;
        ASSERT_TRUE(std::filesystem::exists(target)) << repaired.out << repaired.err;
        // A stream that runs on is not followed past the size stated (no bomb grows so): what
        // the repair keeps of it is that much.
        const std::string kept = std::string("ten bytes!").substr(0, c.plain >= 0 && c.plain < 10 ? c.plain : 10);
        EXPECT_EQ(PeerProblems(target, {{"a.txt", kept}}), "");
    }
}

namespace {

// Good entries around two whose sizes lie (1000 bytes stated for ten, and 5), all deflated:
// python3 - out.
constexpr const char* kSeveralMaker = R"PY(
import struct, sys, zlib
out = sys.argv[1]
entries = [('good%d.txt' % i, b'good data %d ' % i * 50, -1) for i in range(4)]
entries[2:2] = [('a.txt', b'ten bytes!', 1000), ('b.txt', b'ten bytes!', 5)]
b, cd = b'', b''
for name, data, plain in entries:
    c = zlib.compressobj(6, 8, -15); body = c.compress(data) + c.flush()
    crc, unc, n = zlib.crc32(data), len(data) if plain < 0 else plain, name.encode()
    cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0x6000, 0x5A21, crc, len(body), unc, len(n), 0, 0, 0, 0, 0x20, len(b)) + n
    b += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0x6000, 0x5A21, crc, len(body), unc, len(n), 0) + n + body
b += cd + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(cd), len(b), 0)
open(out, 'wb').write(b)
)PY";

} // namespace

// Whether an entry is tested on a thread ahead or by the run itself, the report names the same
// entries with the same reasons.
TEST(CliStatedSize, TheReasonIsTheSameOnOneCoreAndOnSeveral)
{
    TempDir work;
    CliRunner cli;
    const std::string source = work.File("lies.zip");
    Python(kSeveralMaker, Q(source));
    for (const char* command : {"test", "repair"}) {
        SCOPED_TRACE(command);
        std::string reports[2];
        for (int i = 0; i < 2; ++i) {
            const std::string target = work.File("repaired.zip");
            std::filesystem::remove(target);
            const std::string args = std::string(command) + " " + Q(source) +
                                     (std::string(command) == "repair" ? " -o " + Q(target) : std::string());
            reports[i] = cli.Run(args, i == 0 ? "KELDOR_THREADS=1" : "KELDOR_THREADS=4").out;
        }
        EXPECT_NE(reports[0].find("a.txt: the data decoded are not the size the entry states."), std::string::npos)
            << reports[0];
        EXPECT_NE(reports[0].find("b.txt: the data decoded are not the size the entry states."), std::string::npos)
            << reports[0];
        EXPECT_EQ(reports[0], reports[1]);
    }
}
