// The progress bar and the -v lines on a real terminal (a tmux pane), as a user sees them:
// with stdout piped to cat, whose lines reach the terminal whenever cat gets to them, and
// with both streams on the terminal. No bar may be left standing in front of a line.

#include "CliRun.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

class CliProgressTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux and python3 are needed";
        fs::create_directories(m_dir.Path() / "config");
        fs::create_directories(m_dir.Path() / "tmp");
        // Entries big enough that the bar is drawn again between them.
        int status = 0;
        RunCommand("python3 -c " +
                       Q("import zipfile, random, sys\n"
                         "r = random.Random(7)\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                         "    for i in range(10):\n"
                         "        z.writestr('part%02d.bin' % i, r.randbytes(3 << 20))\n") +
                       " " + Q(m_dir.File("big.zip")),
                   &status);
        ASSERT_EQ(status, 0);
        m_socket = "keldor-test-" + std::to_string(::getpid());
    }

    void TearDown() override
    {
        for (const std::string& socket : m_used)
            std::system(("tmux -L " + socket + " kill-server >/dev/null 2>&1").c_str());
    }

    // Runs the shell command in a fresh pane and gives what the pane shows once it ended.
    std::string InPane(const std::string& command)
    {
        const std::string script = m_dir.Write(
            "run.sh", "cd " + Q(m_dir.Path().string()) + " && XDG_CONFIG_HOME=" + Q(m_dir.File("config")) +
                          " TMPDIR=" + Q(m_dir.File("tmp")) + " " + command + "; echo '--ended--'; sleep 60\n");
        // A server of its own for each pane: one just told to end may still hold its socket,
        // and a new session on it then fails.
        const std::string socket = m_socket + "-" + std::to_string(m_used.size());
        m_used.push_back(socket);
        int status = 0;
        RunCommand("tmux -L " + socket + " -f /dev/null new-session -d -x 200 -y 60 sh " + Q(script), &status);
        EXPECT_EQ(status, 0);
        std::string pane;
        // Up to two minutes: a loaded machine is slow to start the pane and the program.
        for (int i = 0; i < 1200; ++i) {
            pane = RunCommand("tmux -L " + socket + " capture-pane -p", &status);
            if (pane.find("--ended--") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_NE(pane.find("--ended--"), std::string::npos) << pane;
        return pane;
    }

    TempDir m_dir;
    std::string m_socket;
    std::vector<std::string> m_used; // the servers started, ended at the end
};

TEST_F(CliProgressTerminal, NoBarIsLeftInFrontOfALine)
{
    const std::string cli = Q(KELDOR_CLI_PATH);
    const struct {
        const char* label;
        std::string command;
        std::string line; // what every entry's line says
    } cases[] = {
        {"extract with stdout piped to cat", cli + " -v extract big.zip -d out | cat", "extracted: part"},
        {"test with both on the terminal", cli + " -v test big.zip", "testing: part"},
        {"extract with both on the terminal", "rm -rf out && " + cli + " -v extract big.zip -d out", "extracted: part"},
    };
    const std::regex bar(R"(\[[#.]{30}\])");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string pane = InPane(c.command);
        std::istringstream lines(pane);
        int entries = 0;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_FALSE(std::regex_search(line, bar)) << "a bar left standing: " << line << "\n" << pane;
            if (line.find(c.line) != std::string::npos) {
                ++entries;
                EXPECT_EQ(line.find_first_not_of(' '), line.find(c.line.substr(0, 1))) << line;
            }
        }
        EXPECT_EQ(entries, 10) << pane;
    }
}

} // namespace
