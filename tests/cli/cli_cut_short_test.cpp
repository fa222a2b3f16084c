// An entry the archive ends inside of is "cut short" in keldor-cli's report text and in its
// JSON report, as the desktop list says; an entry damaged inside its data is not.

#include "CliRun.h"

#include <algorithm>

using namespace keldor::test;

namespace {

// good.txt whole, bad.txt with a flipped byte, cut.txt cut off inside its data.
std::vector<std::uint8_t> DamagedBytes()
{
    ZipBuilder b;
    b.AddEntry({.name = "good.txt", .data = "good data"});
    b.AddEntry({.name = "bad.txt", .data = "bad data, flipped"});
    b.AddEntry({.name = "cut.txt", .data = std::string(4000, 'c')});
    auto bytes = b.Bytes();
    const std::string marker = "flipped";
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    *at ^= 0x01;
    bytes.resize(bytes.size() - 1000);
    return bytes;
}

const char* kCutShort = R"PY(
import json, sys
r = json.load(open(sys.argv[1]))
print(r["corrupt"], r["cut_short"])
)PY";

} // namespace

TEST(CliCutShort, TextAndJsonSayWhichEntriesTheArchiveEndsInside)
{
    TempDir dir;
    CliRunner cli;
    const std::string damaged = dir.Write("damaged.zip", DamagedBytes());
    const std::string line = "cut.txt is cut short: the Zip File ends inside its data.";
    struct Case {
        const char* what;
        std::string args;
    };
    const Case cases[] = {
        {"test", "test " + Q(damaged)},
        {"repair", "repair " + Q(damaged) + " -o " + Q(dir.File("repaired.zip"))},
        {"extract", "extract " + Q(damaged) + " -d " + Q(dir.File("out"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string json = dir.File(std::string(c.what) + ".json");
        const CliResult r = cli.Run(c.args + " --report-json " + Q(json));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("bad.txt is cut short"), std::string::npos) << r.out;
        EXPECT_EQ(Python(kCutShort, Q(json)), "['bad.txt', 'cut.txt'] ['cut.txt']\n");
    }

    // A whole archive has the field too, empty.
    ZipBuilder whole;
    whole.AddEntry({.name = "good.txt", .data = "good data"});
    const std::string intact = dir.Write("intact.zip", whole.Finish());
    const std::string json = dir.File("intact.json");
    const CliResult r = cli.Run("test " + Q(intact) + " --report-json " + Q(json));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("cut short"), std::string::npos) << r.out;
    EXPECT_EQ(Python(kCutShort, Q(json)), "[] []\n");
}
