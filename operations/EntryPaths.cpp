/*
 * Maps entry names to paths below a destination folder and tells whether two paths meet in one
 * file. Stored names are cleaned without complaint, while a name typed by the user is checked and
 * refused with a reason; an empty reason means it is accepted.
 */
#include "operations/EntryPaths.h"

#include "engine/zip/SafeEntryPath.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

String SafeRelativeName(const String& name)
{
    return String(std::string_view(keldor::SafeEntryPath(name.View())));
}

String EntryTargetPath(const String& folder, const String& name)
{
    String target = folder;
    target.AddTrailingBackslash();
    // When nothing is left of the name, the result is the folder itself with its trailing
    // separator.
    target += SafeRelativeName(name);
    return target;
}

bool IsSameFile(const String& a, const String& b)
{
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    // Inode numbers are unique only within one device, so both must match. stat follows links, so
    // a link equals its target.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string RenameRefusal(const String& name)
{
    const std::string_view view = name.View();
    if (view.empty())
        return "no new name was given";
    // The user's name is taken as typed or refused, never quietly cut down to something else.
    if (view.front() == '/' || view.front() == '\\')
        return "the new name \"" + std::string(view) + "\" leads outside the destination folder";
    // Compares whole pieces: "a/../b" is refused at its second piece, while "a..b" passes.
    std::size_t start = 0;
    while (start <= view.size()) {
        const std::size_t cut = view.find_first_of("/\\", start);
        const std::string_view piece = view.substr(start, cut == std::string_view::npos ? view.npos : cut - start);
        if (piece == "..")
            return "the new name \"" + std::string(view) + "\" leads outside the destination folder";
        if (cut == std::string_view::npos)
            break;
        start = cut + 1;
    }
    if (keldor::SafeEntryPath(view).empty() || view.back() == '/' || view.back() == '\\')
        return "the new name \"" + std::string(view) + "\" leaves no file to create inside the destination folder";
    return {};
}
