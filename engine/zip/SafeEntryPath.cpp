/*
 * Cuts a stored name into views of its components, filters them, and joins what remains into a new
 * string.
 */
#include "engine/zip/SafeEntryPath.h"

#include <vector>

namespace keldor {

std::string SafeEntryPath(std::string_view name, bool fullPath)
{
    std::string_view rest = name;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
        rest.remove_prefix(2);
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        const std::size_t cut = rest.find_first_of("/\\");
        const std::string_view part = rest.substr(0, cut);
        // A ".." is dropped, not resolved: "a/../b" becomes "a/b", not "b".
        if (!part.empty() && part != "." && part != "..")
            parts.push_back(part);
        // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop
        // would never end.
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    if (parts.empty())
        return {};
    if (!fullPath)
        return std::string(parts.back());
    std::string out;
    out.reserve(name.size());
    for (const auto& part : parts) {
        if (!out.empty())
            out += '/';
        out += part;
    }
    return out;
}

} // namespace keldor
