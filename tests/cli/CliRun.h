#pragma once
// Runs the built keldor-cli for the end-to-end tests, in an environment of its own: its
// settings store and temporary folder live in a scratch folder, and no password leaks in
// from the caller's environment.

#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef KELDOR_CLI_PATH
#error "KELDOR_CLI_PATH names the keldor-cli program under test"
#endif

namespace keldor::test {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

class CliRunner {
public:
    CliRunner()
    {
        std::filesystem::create_directories(m_home.Path() / "config");
        std::filesystem::create_directories(m_home.Path() / "tmp");
    }

    // args are passed through the shell as they are (callers quote); extraEnv is a list of
    // NAME=value words; stdinText is fed on standard input (never a terminal here).
    CliResult Run(const std::string& args, const std::string& extraEnv = {}, const std::string& stdinText = {}) const
    {
        return Execute({}, args, extraEnv, stdinText);
    }

    // As Run, in the working folder folder: relative paths among args are taken from there.
    CliResult RunIn(const std::string& folder, const std::string& args) const
    {
        return Execute("cd " + ShellQuote(folder) + " && ", args, {}, {});
    }

    // The temporary folder the program uses.
    std::string TempFolder() const { return m_home.File("tmp") + "/Trevanne Keldor"; }

private:
    CliResult Execute(const std::string& prefix, const std::string& args, const std::string& extraEnv,
                      const std::string& stdinText) const
    {
        const std::string in = m_home.Write("stdin.txt", stdinText);
        const std::string err = m_home.File("stderr.txt");
        const std::string command = prefix + "env -u KELDOR_PASSWORD XDG_CONFIG_HOME=" + ShellQuote(m_home.File("config")) +
                                    " TMPDIR=" + ShellQuote(m_home.File("tmp")) + " " + extraEnv + " " +
                                    ShellQuote(KELDOR_CLI_PATH) + " " + args + " <" + ShellQuote(in) + " 2>" +
                                    ShellQuote(err);
        CliResult r;
        r.out = RunCommand(command, &r.status);
        const auto bytes = ReadFileBytes(err);
        r.err.assign(bytes.begin(), bytes.end());
        return r;
    }

    TempDir m_home;
};

inline std::string Q(const std::string& s)
{
    return ShellQuote(s);
}

// Runs a Python snippet (a peer reading or making archives); its output, the run checked.
inline std::string Python(const std::string& code, const std::string& args = {})
{
    int status = 0;
    const std::string out = RunCommand("python3 -c " + Q(code) + " " + args, &status);
    EXPECT_EQ(status, 0) << code;
    return out;
}

inline std::string ReadText(const std::string& path)
{
    const auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace keldor::test
