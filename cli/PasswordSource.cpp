/*
 * Takes a password from the first source that is set, even if what it holds is empty, with
 * PromptWithoutEcho as the last resort.
 */
#include "cli/PasswordSource.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace {

void StripLineEnd(std::string& line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
}

} // namespace

std::optional<std::string> PromptWithoutEcho(const char* prompt)
{
    if (::isatty(STDIN_FILENO) == 0)
        return std::nullopt;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved{};
    const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With ECHO off, ECHONL still echoes the newline, so later output starts on a fresh line.
        quiet.c_lflag |= static_cast<tcflag_t>(ECHONL);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    // Done before the result is looked at, so that end of input also gives the terminal its
    // settings back.
    if (haveTerminal)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (!got)
        return std::nullopt;
    StripLineEnd(line);
    return line;
}

std::optional<std::string> PasswordSource::Get(std::string& error) const
{
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        // A named file that cannot be opened ends the search; neither the variable nor the prompt
        // is tried.
        if (!in) {
            error = "cannot read the password file " + file + ": " + std::strerror(errno);
            return std::nullopt;
        }
        std::string line;
        std::getline(in, line);
        StripLineEnd(line);
        return line;
    }
    if (const char* env = std::getenv("KELDOR_PASSWORD"); env != nullptr)
        return std::string(env);
    return PromptWithoutEcho("Password: ");
}
