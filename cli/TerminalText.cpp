/*
 * Measures, wraps and escapes UTF-8 text for terminal output. Utf8Length is the base: JsonString
 * and DisplayWidth step through the text with it, and both take a byte it rejects as a unit of its
 * own. WrapText cuts the text into lines, WrapLine chooses where the continuation lines of each
 * start, and PlaceWords fills them word by word using DisplayWidth. Widths come from wcwidth, so
 * the character set of the locale must be set before any of this is called.
 */
#include "cli/TerminalText.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

std::string ToTerminalLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the "\r" directly before a "\n" is dropped: "a\r\r\nb" keeps its first "\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return out;
}

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    // The smallest code point that needs this many bytes. Without it an overlong form such as C0
    // 80, which decodes to 0, would pass as valid.
    unsigned min = 0;
    unsigned code = 0;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        min = 0x80;
        code = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        min = 0x800;
        code = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        min = 0x10000;
        code = c & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and this test must come before the
    // loop reads the bytes that follow.
    if (i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each further byte adds six bits. For E2 82 AC the code goes from 2 to 130 to 8364, which
        // is U+20AC.
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // Overlong forms, values past the Unicode range and UTF-16 surrogates are refused even when
    // their bytes are well formed.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = Utf8Length(text, i);
        // Moves on by one byte only, so a valid character right after a bad byte is still found. A
        // three-byte sequence that lost its last byte gives two replacement characters.
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out += "\"";
    return out;
}

std::size_t DisplayWidth(std::string_view text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        if (n <= 1) {
            ++width;
            i += n == 0 ? 1 : n;
            continue;
        }
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        // The lead byte's marker bits are masked off according to the length. Utf8Length has
        // already checked the bytes, so no test is repeated: C3 A9 gives 3, then 233.
        unsigned code = n == 2 ? (byte(0) & 0x1Fu) : n == 3 ? (byte(0) & 0x0Fu) : (byte(0) & 0x07u);
        for (std::size_t k = 1; k < n; ++k)
            code = (code << 6) | (byte(k) & 0x3Fu);
        // wcwidth gives 0 for a combining mark and 2 for a wide character, and a negative value
        // for one that cannot be printed, which counts as one column.
        const int w = ::wcwidth(static_cast<wchar_t>(code));
        width += w < 0 ? 1 : static_cast<std::size_t>(w);
        i += n;
    }
    return width;
}

namespace {

// Words of text from pos on, each placed after prefix (the first line) or under cont
// spaces (the lines after), broken before a word that would pass width.
void PlaceWords(std::string_view text, std::size_t pos, std::string current, std::size_t cont, std::size_t width,
                std::string& out)
{
    std::size_t used = DisplayWidth(current);
    // An option name in the prefix counts as a word, so even the first word of its description may
    // move to the next line. A prefix of spaces does not count.
    bool lineHasWord = current.find_first_not_of(' ') != std::string::npos;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', pos);
        if (start == std::string_view::npos)
            break;
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view word = text.substr(start, end - start);
        const std::size_t w = DisplayWidth(word);
        // The 1 is the space between words. With width 10, "alpha beta" takes 5 + 1 + 4 = 10 and
        // fits; a following "gamma" would need 16 and starts a new line. On a line without a word
        // the test is skipped, so an overlong word is placed whole and the loop still moves on.
        if (lineHasWord && used + 1 + w > width) {
            while (!current.empty() && current.back() == ' ')
                current.pop_back();
            out += current;
            out += '\n';
            current.assign(cont, ' ');
            used = cont;
            lineHasWord = false;
        }
        if (lineHasWord && current.back() != ' ') {
            current += ' ';
            ++used;
        }
        current.append(word);
        used += w;
        lineHasWord = true;
        pos = end;
    }
    out += current;
}

void WrapLine(std::string_view line, std::size_t width, std::string& out)
{
    if (DisplayWidth(line) <= width) {
        out.append(line);
        return;
    }
    // Past half the width a column leaves too little room: such text moves to a short indent.
    const std::size_t narrow = std::min<std::size_t>(6, width / 4);
    // A blank line has no first character; min turns npos into the line's length, and a blank line
    // that is too long then shrinks to the short indent.
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    if (indent > width / 2) {
        PlaceWords(line, indent, std::string(narrow, ' '), narrow, width, out);
        return;
    }
    // A help row: "  --name ARG      Description..." continues under the description.
    const std::size_t gap = line.find("  ", indent);
    // Spaces at the end of a line also count as a gap, but no text follows them, so such a line is
    // wrapped as plain text.
    const std::size_t text = gap == std::string_view::npos ? gap : line.find_first_not_of(' ', gap);
    if (text == std::string_view::npos) {
        // Text that continues a column stays in it; a line from the margin hangs by two.
        const std::size_t hang = indent >= 2 ? indent : std::min(indent + 2, width / 3);
        PlaceWords(line, indent, std::string(line.substr(0, indent)), hang, width, out);
        return;
    }
    // With width 80, a description at column 30 keeps its column. One at column 45 leaves the name
    // on a line of its own and continues below at indent 6.
    if (text <= width / 2) {
        PlaceWords(line, text, std::string(line.substr(0, text)), text, width, out);
        return;
    }
    out.append(line.substr(0, gap));
    out += '\n';
    PlaceWords(line, text, std::string(narrow, ' '), narrow, width, out);
}

} // namespace

std::string WrapText(std::string_view text, std::size_t width)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t start = 0;
    // The <= lets a text that ends in "\n" run once more with an empty line, so line breaks are
    // neither lost nor added at the end.
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        WrapLine(line, width, out);
        if (end == std::string_view::npos)
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::size_t TerminalWidth()
{
    winsize size{};
    // The call fails when stdout is a pipe or a file; a column count of 0 is passed over as well.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
        const long n = std::strtol(columns, nullptr, 10);
        if (n > 0 && n < 10000)
            return static_cast<std::size_t>(n);
    }
    return 80;
}
