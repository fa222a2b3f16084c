/*
 * Launches other programs and collects their exit status. SpawnProgram is the one place that
 * starts a child; StartProgram adds a detached thread that waits for it, and OpenWithShell builds
 * an xdg-open command and hands it to StartProgram.
 */
#include "platform/Shell.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace keldor {

std::optional<pid_t> SpawnProgram(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv.front().empty())
        return std::nullopt;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow argv's strings, which outlive the call; posix_spawn takes non-const
    // pointers but does not change the text.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const bool searchPath = argv.front().find('/') == std::string::npos;
    const int rc = searchPath
        ? posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ)
        : posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0)
        return std::nullopt;
    return pid;
}

int WaitForProgram(pid_t pid)
{
    int status = 0;
    pid_t result = 0;
    do {
        result = waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    // A child killed by a signal also gives -1, which cannot be confused with a real exit status
    // of 0 to 255.
    if (result != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool StartProgram(const std::vector<std::string>& argv)
{
    const std::optional<pid_t> pid = SpawnProgram(argv);
    if (!pid)
        return false;
    const pid_t child = *pid;
    std::thread([child] { WaitForProgram(child); }).detach();
    return true;
}

std::vector<std::string> ShellOpenArguments(const std::string& fileOrUrl)
{
    std::string target = fileOrUrl;
    if (!target.empty() && target.front() == '-')
        target = "./" + target;
    return {"xdg-open", target};
}

bool OpenWithShell(const std::string& fileOrUrl)
{
    if (fileOrUrl.empty())
        return false;
    return StartProgram(ShellOpenArguments(fileOrUrl));
}

} // namespace keldor
