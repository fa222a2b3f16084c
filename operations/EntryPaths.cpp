#include "operations/EntryPaths.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

String SafeRelativeName(const String& name)
{
    std::string_view rest = name.View();
    // A drive prefix such as "C:" from an archive made elsewhere.
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
        rest.remove_prefix(2);
    std::string out;
    while (!rest.empty()) {
        const auto cut = rest.find('/');
        const std::string_view piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (piece.empty() || piece == "." || piece == "..")
            continue;
        if (!out.empty())
            out += '/';
        out += piece;
    }
    return String(std::string_view(out));
}

String EntryTargetPath(const String& folder, const String& name)
{
    String target = folder;
    target.AddTrailingBackslash();
    target += SafeRelativeName(name);
    return target;
}

bool IsSameFile(const String& a, const String& b)
{
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
