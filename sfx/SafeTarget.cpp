#include "sfx/SafeTarget.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace spindrel {

namespace {

// Empty components are dropped: "a//b/" gives "a" and "b", and a name of slashes alone gives an
// empty list.
std::vector<std::string> Components(const std::string& relative)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= relative.size(); ++i) {
        if (i == relative.size() || relative[i] == '/') {
            if (i > start)
                parts.push_back(relative.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool IsLinkAt(int folderFd, const std::string& name)
{
    struct stat st {};
    return fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens the folder holding the last component; -1 with *link set when a link is in the way,
// and *error the errno of the step that failed.
int OpenFolderChain(const std::string& dest, const std::vector<std::string>& parts, bool* link, int* error = nullptr)
{
    *link = false;
    int fd = open(dest.empty() ? "." : dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int failed = fd < 0 ? errno : 0;
    for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        const int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            failed = errno;
            if (failed == ELOOP || failed == ENOTDIR)
                *link = IsLinkAt(fd, parts[i]);
        }
        close(fd);
        fd = next;
    }
    if (error != nullptr)
        *error = failed;
    return fd;
}

} // namespace

TargetState InspectTarget(const std::string& dest, const std::string& relative)
{
    const std::vector<std::string> parts = Components(relative);
    if (parts.empty())
        return TargetState::Exists;
    int fd = open(dest.empty() ? "." : dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return TargetState::Free;
    TargetState state = TargetState::Free;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        struct stat st {};
        if (fstatat(fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            break; // nothing there yet: the rest is created by us
        if (S_ISLNK(st.st_mode)) {
            state = TargetState::ThroughLink;
            break;
        }
        if (i + 1 == parts.size()) {
            state = TargetState::Exists;
            break;
        }
        const int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        // A component that is not a folder, such as a plain file, cannot be entered and leaves the
        // state at Free.
        if (fd < 0)
            break;
    }
    if (fd >= 0)
        close(fd);
    return state;
}

OpenedTarget OpenTarget(const std::string& dest, const std::string& relative)
{
    OpenedTarget target;
    const std::vector<std::string> parts = Components(relative);
    if (parts.empty())
        return target;
    bool link = false;
    const int folderFd = OpenFolderChain(dest, parts, &link, &target.error);
    if (folderFd < 0) {
        target.outcome = link ? OpenOutcome::ThroughLink : OpenOutcome::Failed;
        return target;
    }
    const int fd = openat(folderFd, parts.back().c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        target.error = errno;
        target.outcome = target.error == ELOOP && IsLinkAt(folderFd, parts.back()) ? OpenOutcome::ThroughLink
                                                                                    : OpenOutcome::Failed;
        close(folderFd);
        return target;
    }
    target.outcome = OpenOutcome::Opened;
    target.fd = fd;
    target.folderFd = folderFd;
    target.leaf = parts.back();
    return target;
}

std::string LinkRefusal(const std::string& relative, const std::string& target)
{
    if (target.empty() || target.find('\0') != std::string::npos)
        return "it has no usable target";
    if (target.front() == '/')
        return "its target \"" + target + "\" is an absolute path";
    std::size_t depth = Components(relative).size();
    depth = depth > 0 ? depth - 1 : 0;
    bool named = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= target.size(); ++i) {
        if (i < target.size() && target[i] != '/')
            continue;
        const std::string part = target.substr(start, i - start);
        start = i + 1;
        if (part == "..") {
            if (named)
                return "its target \"" + target + "\" goes up after a name, through which it could lead anywhere";
            if (depth == 0)
                return "its target \"" + target + "\" leads outside the destination folder";
            --depth;
        } else if (!part.empty() && part != ".") {
            named = true;
        }
    }
    return {};
}

namespace {

bool SetTimeAt(int folderFd, const std::string& leaf, const timespec& modified)
{
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_NOW;
    times[1] = modified;
    return utimensat(folderFd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

bool CreateLinkTarget(const std::string& dest, const std::string& relative, const std::string& target,
                      const timespec& modified)
{
    const std::vector<std::string> parts = Components(relative);
    if (parts.empty())
        return false;
    bool link = false;
    const int folderFd = OpenFolderChain(dest, parts, &link);
    if (folderFd < 0)
        return false;
    const std::string& leaf = parts.back();
    bool made = symlinkat(target.c_str(), folderFd, leaf.c_str()) == 0;
    struct stat st {};
    if (!made && errno == EEXIST && fstatat(folderFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode) && unlinkat(folderFd, leaf.c_str(), 0) == 0)
        made = symlinkat(target.c_str(), folderFd, leaf.c_str()) == 0;
    if (made)
        SetTimeAt(folderFd, leaf, modified);
    close(folderFd);
    return made;
}

void SetTargetTime(const std::string& dest, const std::string& relative, const timespec& modified)
{
    const std::vector<std::string> parts = Components(relative);
    if (parts.empty())
        return;
    bool link = false;
    const int folderFd = OpenFolderChain(dest, parts, &link);
    if (folderFd < 0)
        return;
    SetTimeAt(folderFd, parts.back(), modified);
    close(folderFd);
}

int CloseTargetFile(OpenedTarget& target)
{
    // A file system may report a failed write only here (quotas, network file systems).
    int error = 0;
    if (target.fd >= 0 && close(target.fd) != 0)
        error = errno;
    target.fd = -1;
    return error;
}

int CloseTarget(OpenedTarget& target, bool remove)
{
    const int error = CloseTargetFile(target);
    if (remove && target.folderFd >= 0)
        unlinkat(target.folderFd, target.leaf.c_str(), 0);
    if (target.folderFd >= 0)
        close(target.folderFd);
    target.fd = -1;
    target.folderFd = -1;
    return error;
}

} // namespace spindrel
