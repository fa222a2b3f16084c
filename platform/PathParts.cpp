/*
 * Splits on '/' and joins again; ".." is kept as a name, so callers must deal with it.
 */
#include "platform/PathParts.h"

#include <string_view>

namespace keldor {

std::vector<std::string> Components(const std::string& relative)
{
    std::vector<std::string> parts;
    std::string_view rest(relative);
    while (!rest.empty()) {
        const auto cut = rest.find('/');
        // With no slash left, cut is npos and the part is the whole rest. "/a//./b/" gives "a" and
        // "b".
        const std::string_view part = rest.substr(0, cut);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return parts;
}

std::string Joined(const std::vector<std::string>& parts, std::size_t count)
{
    std::string out;
    // A count beyond the end joins all parts.
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        if (!out.empty())
            out += '/';
        out += parts[i];
    }
    return out;
}

} // namespace keldor
