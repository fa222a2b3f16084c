// bzip2 and LZMA entries end to end, as Python's zipfile writes them: listed by their method's
// name, tested and extracted byte for byte, copied as they are stored by a repair when intact,
// and their good front kept by a repair when one byte is flipped.

#include "CliRun.h"

#include <algorithm>

using namespace keldor::test;

namespace {

// Two files in one archive; bzip2 at level 1 makes blocks of 100 kB, so that damage in the
// middle leaves whole blocks in front of it.
const char* kWrite = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', getattr(zipfile, sys.argv[2]), compresslevel=1) as z:
    z.write('a.txt'); z.write('b.txt')
)";

} // namespace

TEST(CliMethods, BzipAndLzmaEntriesAreReadTestedExtractedAndRepaired)
{
    struct Case {
        const char* method;  // zipfile's constant
        const char* name;    // as list shows it
        std::uint16_t number;
    };
    const Case cases[] = {{"ZIP_BZIP2", "BZip2", 12}, {"ZIP_LZMA", "LZMA", 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        TempDir dir;
        CliRunner cli;
        std::string text;
        for (int i = 0; text.size() < 600'000; ++i)
            text += "line " + std::to_string(i * 7919 % 100003) + " of a text that compresses\n";
        dir.Write("a.txt", text);
        dir.Write("b.txt", std::string("the second file\n"));
        const std::string archive = dir.File("m.zip");
        int status = 0;
        const std::string made = RunCommand("cd " + Q(dir.Path().string()) + " && python3 -c " + Q(kWrite) + " " +
                                                Q(archive) + " " + c.method + " 2>&1",
                                            &status);
        ASSERT_EQ(status, 0) << made;

        const CliResult list = cli.Run("list --json " + Q(archive));
        EXPECT_NE(list.out.find("\"method\": " + std::to_string(c.number) + ", \"method_name\": \"" + c.name + "\""),
                  std::string::npos)
            << list.out;
        const CliResult verbose = cli.Run("list -v " + Q(archive));
        EXPECT_NE(verbose.out.find(c.name), std::string::npos) << verbose.out;

        const CliResult test = cli.Run("test " + Q(archive));
        EXPECT_EQ(test.status, 0) << test.out << test.err;
        EXPECT_NE(test.out.find("All tested files are OK"), std::string::npos) << test.out;
        const std::string out = dir.File("out");
        EXPECT_EQ(cli.Run("extract " + Q(archive) + " -d " + Q(out)).status, 0);
        EXPECT_EQ(Str(ReadFileBytes(out + "/a.txt")), text);

        // Intact, the entries go over as they are stored: same method, same packed size.
        const std::string repaired = dir.File("repaired.zip");
        const CliResult repair = cli.Run("repair " + Q(archive) + " -o " + Q(repaired));
        EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
        const CliResult listed = cli.Run("list --json " + Q(repaired));
        EXPECT_NE(listed.out.find("\"method\": " + std::to_string(c.number)), std::string::npos) << listed.out;
        EXPECT_EQ(RunCommand("cmp -s " + Q(dir.File("out/a.txt")) + " " + Q(dir.File("a.txt")) + " && echo same"),
                  "same\n");

        // One byte flipped half way: a.txt is named corrupt, and what the repair keeps of it is
        // the original's front, said in its comment.
        std::vector<std::uint8_t> bytes = ReadFileBytes(archive);
        bytes[30 + 5 + bytes.size() / 2 - 200] ^= 0x55;
        const std::string damaged = dir.Write("damaged.zip", bytes);
        const CliResult damagedTest = cli.Run("test " + Q(damaged));
        EXPECT_EQ(damagedTest.status, 1) << damagedTest.out;
        EXPECT_NE(damagedTest.out.find("a.txt"), std::string::npos) << damagedTest.out;
        const std::string salvaged = dir.File("salvaged.zip");
        const CliResult salvage = cli.Run("repair " + Q(damaged) + " -o " + Q(salvaged));
        EXPECT_EQ(salvage.status, 1) << salvage.out << salvage.err;
        const std::string back = dir.File("back");
        const std::string peer = RunCommand("7zz x -y -bso0 -bsp0 -o" + Q(back) + " " + Q(salvaged) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << peer;
        const std::string front = Str(ReadFileBytes(back + "/a.txt"));
        EXPECT_GT(front.size(), 0u);
        EXPECT_LT(front.size(), text.size());
        // LZMA may give some bytes it misread before it knows (no check of its own short of
        // the entry's CRC); bzip2 gives whole blocks only, each checked.
        const std::size_t slack = c.number == 12 ? 0 : 65536;
        const auto same = static_cast<std::size_t>(
            std::mismatch(front.begin(), front.end(), text.begin()).first - front.begin());
        EXPECT_GE(same + slack, front.size());
        EXPECT_GE(same, text.size() / 4);
        const std::string comment =
            RunCommand("python3 -c " + Q("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).getinfo('a.txt')"
                                         ".comment.decode())") +
                       " " + Q(salvaged));
        EXPECT_EQ(comment.rfind("salvaged, " + std::to_string(front.size()) + " of " + std::to_string(text.size()) +
                                    " bytes",
                                0),
                  0u)
            << comment;
        EXPECT_EQ(Str(ReadFileBytes(back + "/b.txt")), "the second file\n");
    }
}

// An LZMA entry that states a dictionary past the memory a decoder gives one entry (and a
// size that would need it) is not decoded; nothing is then known of its data, which is not
// checked, not called corrupt; the other entries are tested as always.
TEST(CliMethods, AnLzmaDictionaryPastTheMemoryBoundIsNotCheckedNotCorrupt)
{
    const char* write = R"(
import sys, zipfile, struct
out = sys.argv[1]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_LZMA) as z:
    z.writestr('big.bin', b'hello lzma ' * 1000)
    z.writestr('ok.txt', b'fine\n')
b = bytearray(open(out, 'rb').read())
n, m = struct.unpack('<HH', b[26:30])
struct.pack_into('<I', b, 30 + n + m + 5, 256 << 20)
struct.pack_into('<I', b, 22, 300 << 20)
struct.pack_into('<I', b, b.find(b'PK\x01\x02') + 24, 300 << 20)
open(out, 'wb').write(b)
)";
    TempDir dir;
    CliRunner cli;
    const std::string archive = dir.File("dictionary.zip");
    int status = 0;
    const std::string made = RunCommand("python3 -c " + Q(write) + " " + Q(archive) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << made;

    const CliResult test = cli.Run("test " + Q(archive));
    EXPECT_NE(test.out.find("big.bin: not checked: its dictionary needs more than the 192 MiB of memory Keldor "
                            "gives one entry"),
              std::string::npos)
        << test.out;
    EXPECT_NE(test.out.find("No tested file is corrupt"), std::string::npos) << test.out;
    EXPECT_NE(test.status, 1) << "not damage";

    // A repair keeps it as it is stored, unchecked, beside the entry that checks out.
    const std::string repaired = dir.File("repaired.zip");
    const CliResult repair = cli.Run("repair " + Q(archive) + " -o " + Q(repaired));
    EXPECT_EQ(repair.out.find("corrupt, namely"), std::string::npos) << repair.out;
    EXPECT_EQ(RunCommand("python3 -c " + Q("import sys, zipfile; print(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))") +
                         " " + Q(repaired)),
              "['big.bin', 'ok.txt']\n");
}
