/*
 * Maps stored entry names to paths below a folder and compares files by identity.
 */
#include "operations/EntryPaths.h"

#include "engine/SafeEntryPath.h"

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
    // A name with nothing usable left yields just the folder path.
    target += SafeRelativeName(name);
    return target;
}

bool IsSameFile(const String& a, const String& b)
{
    struct stat sa {};
    struct stat sb {};
    // stat follows symbolic links, so a link and its target compare as the same file.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
