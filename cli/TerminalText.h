#pragma once
// Text helpers for the terminal: line breaks, display widths, wrapping and JSON strings.

#include <string>
#include <string_view>

// "\r\n" becomes "\n"; a lone "\r" is kept.
std::string ToTerminalLines(std::string_view text);

// A JSON string literal with its quotes. Bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// Columns the UTF-8 text takes on a terminal (wcwidth per character; a byte that is not
// UTF-8 or a character without a width counts one column).
std::size_t DisplayWidth(std::string_view text);

// Each line longer than width is broken at spaces. Continuation lines start under the text
// after the line's first run of two spaces (a help description column), else under the
// line's own indent. A word longer than the width stays whole on a line of its own.
std::string WrapText(std::string_view text, std::size_t width);

// The terminal's width on stdout, else $COLUMNS, else 80.
std::size_t TerminalWidth();
