/*
 * Recognises symbolic-link entries by their header and judges a link's target purely as text, part
 * by part, without looking at the disk.
 */
#include "engine/zip/EntryLink.h"

#include "engine/zip/ZipFileHeader.h"

#include <sys/stat.h>

namespace keldor {

namespace {

constexpr std::uint16_t kHostUnix = 3;

std::string Quoted(std::string_view target)
{
    return "\"" + std::string(target) + "\"";
}

} // namespace

bool IsLinkEntry(const CZipFileHeader& header)
{
    // An attribute value of 0xA1FF0000 gives mode 0xA1FF (octal 120777), a link. The mode counts
    // only when the high byte of the version field names Unix.
    const auto mode = static_cast<mode_t>(header.m_externalAttributes >> 16);
    return (header.m_versionMadeBy >> 8) == kHostUnix && S_ISLNK(mode) && !header.IsDirectory();
}

std::string LinkRefusal(std::string_view relative, std::string_view target)
{
    if (target.empty())
        return "it has no target";
    // System calls end a path at a zero byte, so the link made would differ from the target
    // checked here.
    if (target.find('\0') != std::string_view::npos)
        return "its target holds a zero byte";
    if (target.front() == '/')
        return "its target " + Quoted(target) + " is an absolute path";
    // How deep the link's folder lies below the destination.
    std::size_t depth = 0;
    // For "a/b/link" the depth is 2: "../../x" is accepted, while a third ".." finds depth 0 and
    // is refused.
    for (const char c : relative)
        depth += c == '/' ? 1 : 0;
    bool named = false;
    std::string_view rest = target;
    while (!rest.empty()) {
        const std::size_t cut = rest.find('/');
        const std::string_view part = rest.substr(0, cut);
        if (part == "..") {
            if (named)
                return "its target " + Quoted(target) + " goes up after a name, through which it could lead anywhere";
            if (depth == 0)
                return "its target " + Quoted(target) + " leads outside the destination folder";
            --depth;
        } else if (!part.empty() && part != ".") {
            // Empty parts and "." lead nowhere, so a ".." may still follow them; after a real name
            // it may not.
            named = true;
        }
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return {};
}

} // namespace keldor
