#pragma once
// The folders of the last path walked below a chosen folder, kept open for the next one: an
// extraction writes the files of one folder one after another, so each file costs one open
// of its own instead of a walk from the top. Every component is opened from its parent's
// descriptor with O_NOFOLLOW, as in SafeCreate.h: a link below the folder is never followed.
// A kept folder is one this walk opened as a real folder; nothing the extraction does turns
// a folder into a link (a link replaces only what is not a folder).

#include "platform/SafeCreate.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace keldor {

class FolderWalk {
public:
    explicit FolderWalk(std::string base = {});
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Walks below base from now on; the folders kept are closed when it is another one.
    void MoveTo(std::string base);
    const std::string& Base() const { return m_base; }

    // Empty when no existing folder component of relative is a symbolic link (missing ones
    // are fine; the last component is not looked at); else the reason, naming the link.
    std::string LinkOnTheWay(const std::string& relative);

    // True when something (a link included, never followed) sits at relative.
    bool Exists(const std::string& relative);

    // Creates (or truncates) the file relative names, its folders included, for writing; the
    // file itself is never a link. A new file gets mode before the umask.
    BelowResult CreateFile(const std::string& relative, mode_t mode);

private:
    // The folder holding the last of parts: its descriptor (borrowed, kept here), or missing
    // (create false and a folder on the way is not there, or is no folder), or a failure.
    struct Parent {
        int fd = -1;
        bool missing = false;
        int error = 0;
        std::string reason;
    };
    Parent ParentOf(const std::vector<std::string>& parts, bool create);
    // The descriptor of the folder m_names names.
    int Deepest() const;
    void Forget();

    // A path thousands of folders deep keeps this many of its outer folders open, and its
    // deepest: descriptors are a bounded resource.
    static constexpr std::size_t kKeptOpen = 32;

    std::string m_base;
    UniqueFd m_root;
    std::vector<std::string> m_names; // the folders kept, outermost first
    std::vector<UniqueFd> m_open;     // m_open[i] is the folder m_names[0..i], for the outer ones
    UniqueFd m_deepest;               // the folder m_names names, when deeper than m_open
};

} // namespace keldor
