#pragma once
// Starting programs and opening files or web addresses with the user's preferred program.
// Everything goes through posix_spawn with an argument vector: no shell ever parses a
// command line, so names with spaces, quotes or semicolons reach the program unchanged.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace keldor {

// Starts argv[0] (searched in PATH when it holds no '/') with the given arguments and the
// current environment. The caller owns the child and must reap it with WaitForProgram.
// nullopt when argv is empty or the program cannot be started.
std::optional<pid_t> SpawnProgram(const std::vector<std::string>& argv);

// Waits for a child started by SpawnProgram; its exit status, or -1 when it did not exit
// normally.
int WaitForProgram(pid_t pid);

// Starts a program and lets it run on its own; the child is reaped in the background so that
// no zombie is left. True when the program was started.
bool StartProgram(const std::vector<std::string>& argv);

// Opens a file or URL with the desktop's preferred application (xdg-open).
bool OpenWithShell(const std::string& fileOrUrl);

// The argument vector OpenWithShell passes (exposed for tests): a relative path that starts
// with '-' is prefixed with "./" so it cannot be taken for an option.
std::vector<std::string> ShellOpenArguments(const std::string& fileOrUrl);

} // namespace keldor
