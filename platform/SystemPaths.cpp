/*
 * Works out paths from environment variables, /proc and the password database. UserConfigFolder
 * prefers its own variable and otherwise builds on HomeFolder, which has its own fallback. The
 * functions keep no state and do not check that a folder they return exists.
 */
#include "platform/SystemPaths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace keldor {

std::string SystemTempPath()
{
    const char* env = std::getenv("TMPDIR");
    std::string path = (env != nullptr && *env != '\0') ? env : "/tmp";
    if (path.back() != '/')
        path += '/';
    return path;
}

std::string ModulePath()
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        // readlink cuts a long target silently and adds no NUL, so only a result shorter than the
        // buffer is known to be whole. A full buffer is retried at double size, from 4096 to 8192
        // and on up to 1 MiB.
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        if (buffer.size() >= (1u << 20))
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/')
        return home;
    struct passwd entry {};
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr
        && result->pw_dir != nullptr && result->pw_dir[0] == '/')
        return result->pw_dir;
    return std::string();
}

std::string WithoutTrailingSeparators(std::string path)
{
    // Stopping at one character keeps the root: "/cfg//" becomes "/cfg", while "/" stays.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string UserConfigFolder()
{
    // Relative values are ignored, as the XDG base directory rules ask.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config == '/')
        return WithoutTrailingSeparators(config);
    const std::string home = HomeFolder();
    if (home.empty())
        return std::string();
    return WithoutTrailingSeparators(home) + "/.config";
}

} // namespace keldor
