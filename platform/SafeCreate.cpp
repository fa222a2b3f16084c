/*
 * Creates, opens, stamps and removes things below a base folder by stepping from one folder
 * descriptor to the next instead of handing the whole path to the system. The creating calls open
 * the base with OpenDestinationFolder, which makes it when missing, and pass the components to
 * WalkFolders; plain files and link checks go through a temporary FolderWalk. SetModifiedTimeBelow
 * and RemoveFileBelow open existing folders and create none. Failures carry an errno value and a
 * readable reason, or are a plain false or an invalid descriptor.
 */
#include "platform/SafeCreate.h"

#include "platform/FolderWalk.h"
#include "platform/PathParts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace keldor {

void UniqueFd::Reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Cleared after closing, so a second Reset does nothing; the system may have given the old
    // number to another file by then.
    m_fd = -1;
}

namespace {

BelowResult Failure(int err, std::string reason)
{
    BelowResult r;
    r.error = err;
    r.reason = std::move(reason);
    return r;
}

bool IsLinkAt(int dirFd, const std::string& name)
{
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

// The base is the user's own choice, so links in it are followed; O_NOFOLLOW starts with the
// components below it.
UniqueFd OpenDestinationFolder(const std::string& base)
{
    const std::string path = base.empty() ? std::string(".") : base;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Just ENOENT leads to creating folders. Any other error, such as a file in the base's place,
    // goes back with errno set.
    if (fd.Valid() || errno != ENOENT)
        return fd;
    // Create the missing tail one folder at a time from the deepest existing one.
    std::string p = path;
    // Collected innermost first. For "/srv/out/a" with only "/srv" present this holds "a", "out"
    // and p ends as "/srv"; the reverse loop then makes "out" before "a". A relative path with
    // nothing present leaves p empty, which means the current folder.
    std::vector<std::string> missing;
    while (!p.empty()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0)
            break;
        const auto slash = p.rfind('/');
        missing.push_back(slash == std::string::npos ? p : p.substr(slash + 1));
        p = slash == std::string::npos ? std::string() : (slash == 0 ? std::string("/") : p.substr(0, slash));
    }
    UniqueFd dir(::open(p.empty() ? "." : p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (auto it = missing.rbegin(); dir.Valid() && it != missing.rend(); ++it) {
        // Doubled or trailing slashes leave empty names, which mkdirat would refuse.
        if (it->empty())
            continue;
        if (::mkdirat(dir.Get(), it->c_str(), 0777) != 0 && errno != EEXIST)
            return UniqueFd();
        dir = UniqueFd(::openat(dir.Get(), it->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return dir;
}

namespace {

// Walks parts[0..count) below the open base, creating what is missing, never through a link.
BelowResult WalkFolders(UniqueFd dir, const std::vector<std::string>& parts, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& part = parts[i];
        if (part == "..")
            return Failure(EACCES, "the name leads out of the destination folder");
        // Creating comes first, without a look, so EEXIST is the usual answer for a folder already
        // there. It also comes back for a link or a file of that name, which the openat below then
        // turns down.
        if (::mkdirat(dir.Get(), part.c_str(), 0777) != 0 && errno != EEXIST)
            return Failure(errno, std::string("cannot create the folder \"") + Joined(parts, i + 1) +
                                      "\": " + std::strerror(errno));
        UniqueFd next(::openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) {
            // Kept for the message, since IsLinkAt makes a system call of its own.
            const int err = errno;
            if (IsLinkAt(dir.Get(), part))
                return Failure(ELOOP, "the path passes through the link \"" + Joined(parts, i + 1) + "\"");
            return Failure(err, std::string("cannot open the folder \"") + Joined(parts, i + 1) + "\": " +
                                    std::strerror(err));
        }
        // The parent is let go only after its child is open, so a walk of any depth needs two
        // descriptors at a time.
        dir = std::move(next);
    }
    BelowResult r;
    r.fd = std::move(dir);
    return r;
}

} // namespace

BelowResult OpenFolderBelow(const std::string& base, const std::string& relative)
{
    UniqueFd root = OpenDestinationFolder(base);
    if (!root.Valid())
        return Failure(errno, "cannot open the destination folder: " + std::string(std::strerror(errno)));
    // With no components left, as for "" or ".", the result is the base folder itself.
    const auto parts = Components(relative);
    return WalkFolders(std::move(root), parts, parts.size());
}

BelowResult CreateFileBelow(const std::string& base, const std::string& relative, mode_t mode)
{
    // The walk lives for this one call, so the folders are opened anew each time; a caller with
    // many files saves that by keeping a FolderWalk. The file's descriptor is moved out to the
    // caller and does not depend on the walk.
    return FolderWalk(base).CreateFile(relative, mode);
}

namespace {

// The folder holding the last component of parts, walked (and created) from base.
BelowResult ParentBelow(const std::string& base, const std::vector<std::string>& parts)
{
    UniqueFd root = OpenDestinationFolder(base);
    if (!root.Valid())
        return Failure(errno, "cannot open the destination folder: " + std::string(std::strerror(errno)));
    // The test for an empty list keeps size() - 1 from wrapping round to a huge count.
    return WalkFolders(std::move(root), parts, parts.empty() ? 0 : parts.size() - 1);
}

bool SetTimesAt(int dirFd, const std::string& leaf, const timespec& modified)
{
    timespec times[2] = {};
    // UTIME_NOW makes the system use the present moment as access time and ignore tv_sec. The flag
    // in the call below stamps a link itself, not its target.
    times[0].tv_nsec = UTIME_NOW;
    times[1] = modified;
    return ::utimensat(dirFd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

BelowResult CreateLinkBelow(const std::string& base, const std::string& relative, const std::string& target,
                            const timespec& modified)
{
    const auto parts = Components(relative);
    if (parts.empty() || parts.back() == "..")
        return Failure(EINVAL, "the name leaves no link to create inside the destination folder");
    BelowResult folder = ParentBelow(base, parts);
    if (!folder.fd.Valid())
        return folder;
    const std::string& leaf = parts.back();
    if (::symlinkat(target.c_str(), folder.fd.Get(), leaf.c_str()) != 0) {
        struct stat st {};
        // symlinkat never replaces, so an existing name must go first. The order of the tests
        // matters: errno is read before fstatat can change it, and the unlink comes last, once the
        // name is known not to be a folder.
        const bool replaceable = errno == EEXIST &&
                                 ::fstatat(folder.fd.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 !S_ISDIR(st.st_mode) && ::unlinkat(folder.fd.Get(), leaf.c_str(), 0) == 0;
        if (!replaceable || ::symlinkat(target.c_str(), folder.fd.Get(), leaf.c_str()) != 0) {
            const int err = errno;
            return Failure(err, "cannot create the link \"" + relative + "\": " + std::strerror(err));
        }
    }
    // The result is ignored: a link whose time could not be set still counts as created.
    SetTimesAt(folder.fd.Get(), leaf, modified);
    // Success carries no descriptor here, so callers cannot judge this result by fd as they can
    // with CreateFileBelow.
    return {};
}

bool SetModifiedTimeBelow(const std::string& base, const std::string& relative, const timespec& modified)
{
    const auto parts = Components(relative);
    if (parts.empty() || parts.back() == "..")
        return false;
    UniqueFd dir(::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Stops at the first folder that is missing or is a link, and the function then returns false.
    for (std::size_t i = 0; dir.Valid() && i + 1 < parts.size(); ++i)
        dir = UniqueFd(::openat(dir.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return dir.Valid() && SetTimesAt(dir.Get(), parts.back(), modified);
}

std::string LinkBelow(const std::string& base, const std::string& relative)
{
    return FolderWalk(base).LinkOnTheWay(relative);
}

bool RemoveFileBelow(const std::string& base, const std::string& relative)
{
    const auto parts = Components(relative);
    if (parts.empty())
        return false;
    UniqueFd dir(::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; dir.Valid() && i + 1 < parts.size(); ++i)
        dir = UniqueFd(::openat(dir.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid())
        return false;
    // A file already gone counts as removed, but a missing folder on the way returned false above.
    // Flag 0 makes unlinkat refuse a folder.
    return ::unlinkat(dir.Get(), parts.back().c_str(), 0) == 0 || errno == ENOENT;
}

UniqueFd CreateUnlinkedFile(const std::string& folder)
{
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // These three errors can mean that the file system or kernel has no O_TMPFILE, so a named file
    // is tried instead. Others, such as a missing folder or no permission, would fail there too.
    if (fd.Valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string pattern = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + ".cache-XXXXXX";
    // mkostemp writes the chosen name into pattern, which the unlink needs. Once the name is
    // removed, the file lives on through its descriptor and its space is freed when the last one
    // closes.
    fd = UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.Valid())
        ::unlink(pattern.c_str());
    return fd;
}

} // namespace keldor
