/*
 * Scans a name byte by byte and turns control characters into readable escapes; the check and the
 * rewrite share the same two tests, so a name that passes the check is returned as it came.
 */
#include "app/VisibleText.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// In UTF-8 a C1 control is 0xC2 followed by 0x80 to 0x9F. The size test comes before the second
// read, so a lone 0xC2 at the end is no match.
bool IsC1Lead(std::string_view s, std::size_t i)
{
    return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
           static_cast<unsigned char>(s[i + 1]) >= 0x80 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

} // namespace

bool NeedsEscaping(std::string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (IsControl(c) || IsC1Lead(name, i))
            return true;
    }
    return false;
}

std::string VisibleName(std::string_view name)
{
    if (!NeedsEscaping(name))
        return std::string(name);
    std::string out;
    out.reserve(name.size() + 8);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (IsC1Lead(name, i)) {
            const auto code = static_cast<unsigned char>(name[i + 1]);
            out += "\\u00";
            out.push_back(kHex[code >> 4]);
            out.push_back(kHex[code & 0xF]);
            ++i;
            continue;
        }
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (IsControl(c)) {
                out += "\\x";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out;
}
