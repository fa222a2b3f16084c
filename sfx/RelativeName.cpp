#include "sfx/RelativeName.h"

#include <cctype>

namespace spindrel {

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

std::string MakeRelativeName(const std::string& stored)
{
    std::string name = stored;
    for (char& c : name) {
        if (c == '\\')
            c = '/';
    }
    std::size_t start = 0;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        start = 2;
    while (start < name.size() && IsSeparator(name[start]))
        ++start;
    name.erase(0, start);

    // The last ".." component and everything before it go; what follows it cannot climb.
    std::size_t keepFrom = 0;
    std::size_t componentStart = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            if (name.compare(componentStart, i - componentStart, "..") == 0 && i - componentStart == 2)
                keepFrom = i == name.size() ? i : i + 1;
            componentStart = i + 1;
        }
    }
    name.erase(0, keepFrom);
    // Separators left at the front after the cut ("../\\x") must not make the name absolute.
    std::size_t lead = 0;
    while (lead < name.size() && name[lead] == '/')
        ++lead;
    name.erase(0, lead);
    return name;
}

} // namespace spindrel
