/*
 * Makes folders that are the current user's alone and turns off the signal for the file-size
 * limit. EnsurePrivateFolder has CreateChain make what is missing and then judges what stands at
 * the path, so a folder made just now and one found there pass the same checks.
 * MakeFreshPrivateFolder leaves the work to mkdtemp and needs a parent that exists.
 */
#include "platform/PrivateFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace keldor {

namespace {

constexpr mode_t kOwnerOnly = 0700;

// Creates every missing folder of path; the last one owner-only. Parents made here are
// owner-only too: nobody else has business in them.
void CreateChain(const std::string& path)
{
    std::string partial;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        partial = path.substr(0, end);
        // The result is not looked at: mkdir also fails for folders that exist, and a real failure
        // shows in the caller's lstat. For /a/b the calls are /a, then /a/b; the empty part before
        // the first slash is skipped.
        if (!partial.empty())
            ::mkdir(partial.c_str(), kOwnerOnly);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
}

} // namespace

std::string EnsurePrivateFolder(const std::string& path)
{
    if (path.empty())
        return "no temporary folder is set";
    // With a slash at the end, lstat would follow a link and the link check below would miss it. A
    // lone / is kept.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    CreateChain(p);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return "\"" + p + "\" cannot be created: " + std::strerror(errno);
    if (S_ISLNK(st.st_mode))
        return "\"" + p + "\" is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "\"" + p + "\" is not a folder";
    if (st.st_uid != ::geteuid())
        return "\"" + p + "\" belongs to another user";
    // Opened without following a link, then checked and tightened through the descriptor,
    // so that what is checked is what is used.
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "\"" + p + "\" cannot be opened: " + std::strerror(errno);
    struct stat opened {};
    std::string why;
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        why = "\"" + p + "\" changed while it was checked";
    else if ((opened.st_mode & 077) != 0 && ::fchmod(fd, kOwnerOnly) != 0)
        why = "\"" + p + "\" cannot be made private: " + std::strerror(errno);
    ::close(fd);
    return why;
}

std::string MakeFreshPrivateFolder(const std::string& parent, const std::string& prefix)
{
    std::string pattern = parent;
    if (!pattern.empty() && pattern.back() != '/')
        pattern += '/';
    pattern += prefix + "XXXXXX";
    // mkdtemp overwrites the six X in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        return {};
    return std::string(buffer.data());
}

void IgnoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace keldor
