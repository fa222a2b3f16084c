#pragma once
// Where the password of an encrypted archive comes from. Never from the command line
// itself, where other users could read it: from a file, from KELDOR_PASSWORD, or typed on
// the terminal without echo.

#include <optional>
#include <string>

struct PasswordSource {
    std::string file; // --password-file; empty when not given

    // The first one that gives a password: the file (its first line), the environment
    // variable, a no-echo prompt when stdin is a terminal. Nothing when none does; a
    // problem with the file is described in `error`.
    std::optional<std::string> Get(std::string& error) const;
};

// Reads one line from the terminal with echo switched off. Nothing when stdin is not a
// terminal or on end of input.
std::optional<std::string> PromptWithoutEcho(const char* prompt);
