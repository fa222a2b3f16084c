// Repair from the terminal on generated damaged archives with known contents, scored by
// shared/salvage: nothing may come back wrong without the report naming it, intact archives
// come back whole, and every repaired archive passes `unzip -t`.

#include "CliRun.h"
#include "support/SharedData.h"

#include <sstream>

using namespace keldor::test;

namespace {

const char* const kCases =
    "ctl_zip6,ctl_pystream,trunc30_zip6,trunc60_jar,noeocd_pystream,bitflip_zip9,ddnocd_jar,enc_trunc60,stubexe_zip6,"
    "zero4k_7z";

// One line per case: name, files, exact, silent, exit code; then the totals' silent count.
const char* kSummary = R"PY(
import json, sys
r = json.load(open(sys.argv[1]))
for c in r['cases']:
    print(c['case'], c['files'], c['exact'], c['silent'], c.get('exit_code'), [s['name'] for s in c['silent_files']])
print('TOTAL_SILENT', r['totals']['silent'])
)PY";

} // namespace

TEST(CliSalvage, RepairNeverCorruptsSilently)
{
    KELDOR_SKIP_WITHOUT_SHARED("salvage");
    TempDir work;
    CliRunner cli;
    const std::string salvage = std::string(KELDOR_SHARED_DIR) + "/salvage";
    const std::string corpus = work.File("corpus");
    int status = 0;
    const std::string made = RunCommand("python3 " + Q(salvage + "/make_corpus.py") + " " + Q(corpus) + " --only " +
                                            kCases + " 2>&1",
                                        &status);
    ASSERT_EQ(status, 0) << made;

    // Every repaired archive is a sound archive by Info-ZIP's reading.
    bool anyRepaired = false;
    std::istringstream names(kCases);
    for (std::string name; std::getline(names, name, ',');) {
        std::string damaged = corpus + "/" + name + "/damaged.zip";
        if (!std::filesystem::exists(damaged))
            damaged = corpus + "/" + name + "/damaged.exe";
        const std::string target = work.File(name + ".zip");
        const auto r = cli.Run("repair " + Q(damaged) + " -o " + Q(target), "KELDOR_PASSWORD=secret");
        EXPECT_TRUE(r.status == 0 || r.status == 1) << name << "\n" << r.out << r.err;
        if (r.status > 1)
            continue;
        anyRepaired = true;
        // Encrypted entries stay encrypted with the password they had.
        const std::string test = RunCommand("unzip -tq -P secret " + Q(target) + " 2>&1", &status);
        // An archive with nothing salvageable is empty, which unzip reports with status 1.
        const bool empty = test.find("zipfile is empty") != std::string::npos;
        EXPECT_TRUE(status == 0 || empty) << name << ": " << test;
    }
    ASSERT_TRUE(anyRepaired);

    const std::string results = work.File("results.json");
    const std::string command = "env XDG_CONFIG_HOME=" + Q(work.File("config")) + " TMPDIR=" + Q(work.File("tmp")) +
                                " KELDOR_PASSWORD={password} " + Q(KELDOR_CLI_PATH) +
                                " repair {in} -o {out} --report-json {report}";
    std::filesystem::create_directories(work.Path() / "config");
    std::filesystem::create_directories(work.Path() / "tmp");
    const std::string scored =
        RunCommand("python3 " + Q(salvage + "/score.py") + " " + Q(corpus) +
                       " --tool keldor --mode repair --strict --quiet --default-password secret --timeout 300 --json " +
                       Q(results) + " --scratch " + Q(work.File("scratch")) + " --cmd " + Q(command) + " 2>&1",
                   &status);
    ASSERT_EQ(status, 0) << scored;
    const std::string summary = RunCommand("python3 -c " + Q(kSummary) + " " + Q(results), &status);
    ASSERT_EQ(status, 0) << summary;
    EXPECT_NE(summary.find("TOTAL_SILENT 0\n"), std::string::npos) << summary;
    // The intact controls come back whole.
    std::istringstream lines(summary);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ctl_", 0) != 0)
            continue;
        std::istringstream fields(line);
        std::string name;
        int files = -1, exact = -2;
        fields >> name >> files >> exact;
        EXPECT_EQ(files, exact) << line;
    }
}
