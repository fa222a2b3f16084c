/*
 * Decides which stored names the ENTRY and exclusion arguments stand for. SelectEntries reads the
 * directory once into a plain list, puts each argument through Matches against that list and marks
 * hits in a parallel vector of flags. Names are collected from the flags at the end, so they
 * follow the directory and not the arguments. IsExcluded sends a single name through the same
 * Matches, so both kinds of argument are read alike.
 */
#include "cli/EntrySelection.h"

#include "engine/zip/ZipArchive.h"

#include <fnmatch.h>

#include <set>
#include <string_view>

namespace {

struct StoredEntry {
    std::string name;
    bool folder = false;
};

std::vector<StoredEntry> ReadEntries(CZipArchive& zip)
{
    std::vector<StoredEntry> entries;
    const int count = zip.GetEntryCount();
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        try {
            CZipFileHeader header;
            if (zip.GetEntryInfo(header, index))
                entries.push_back({header.GetName(), zip.IsEntryDirectory(index)});
        } catch (const std::exception&) {
            // An entry the engine cannot describe cannot be selected either.
        }
    }
    return entries;
}

bool HasWildcard(std::string_view text)
{
    return text.find_first_of("*?[") != std::string_view::npos;
}

bool Matches(const std::string& argument, std::string_view folder, bool wildcard, const std::string& name)
{
    // Compared literally first, so a stored name that itself contains '*' or '[' can still be
    // given as it is.
    if (name == argument)
        return true;
    // "docs" and "docs/" both stand for everything below docs/.
    if (!folder.empty() && name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 &&
        name[folder.size()] == '/')
        return true;
    if (!folder.empty() && name.size() == folder.size() + 1 && name.back() == '/' &&
        name.compare(0, folder.size(), folder) == 0)
        return true; // the folder's own entry
    // Flags of 0 leave out FNM_PATHNAME, which is what lets '*' cross '/'.
    return wildcard && ::fnmatch(argument.c_str(), name.c_str(), 0) == 0;
}

std::string_view FolderOf(const std::string& argument)
{
    // The view points into argument, which must outlive it. An argument of only slashes ends up
    // empty, and Matches then skips its folder tests instead of taking everything.
    std::string_view folder = argument;
    while (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
    return folder;
}

} // namespace

bool IsExcluded(const std::vector<std::string>& patterns, const std::string& name)
{
    for (const auto& pattern : patterns)
        if (Matches(pattern, FolderOf(pattern), HasWildcard(pattern), name))
            return true;
    return false;
}

EntrySelection SelectEntries(CZipArchive& zip, const std::vector<std::string>& arguments, bool withFolders)
{
    const std::vector<StoredEntry> entries = ReadEntries(zip);
    std::vector<bool> chosen(entries.size(), false);
    EntrySelection selection;
    for (const auto& argument : arguments) {
        const std::string_view folder = FolderOf(argument);
        const bool wildcard = HasWildcard(argument);
        bool matched = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!Matches(argument, folder, wildcard, entries[i].name))
                continue;
            // Set before the folder check: an argument that finds only a folder entry is not
            // reported as unmatched, even when nothing is chosen for it.
            matched = true;
            if (withFolders || !entries[i].folder)
                chosen[i] = true;
        }
        if (!matched)
            selection.unmatched.push_back(argument);
    }
    // A duplicated name is handed on once: the workers take every entry of a name.
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (chosen[i] && seen.insert(entries[i].name).second)
            selection.names.emplace_back(std::string_view(entries[i].name));
    return selection;
}
