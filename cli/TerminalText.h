#pragma once
// Text helpers for the terminal: line breaks and JSON strings.

#include <string>
#include <string_view>

// "\r\n" becomes "\n"; a lone "\r" is kept.
std::string ToTerminalLines(std::string_view text);

// A JSON string literal with its quotes. Bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);
