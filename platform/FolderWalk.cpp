/*
 * Walks from a base folder to the folder holding a given name, one openat per component, and keeps
 * the descriptors so that the next name can start from the part both paths share. The public calls
 * split the path with Components and go through ParentOf, which updates the kept folders and lends
 * out the parent's descriptor. That descriptor belongs to the walk and is good until the next
 * ParentOf or MoveTo. The object changes on lookups too, so threads must not share one without a
 * lock.
 */
#include "platform/FolderWalk.h"

#include "platform/PathParts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace keldor {

namespace {

bool IsLinkAt(int dirFd, const std::string& name)
{
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

BelowResult Failure(int err, std::string reason)
{
    BelowResult r;
    r.error = err;
    r.reason = std::move(reason);
    return r;
}

// Both a link and a plain file make this open fail, and errno need not tell them apart, so
// ParentOf asks IsLinkAt afterwards.
int OpenFolderAt(int dirFd, const std::string& name)
{
    return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

FolderWalk::FolderWalk(std::string base)
{
    MoveTo(std::move(base));
}

void FolderWalk::MoveTo(std::string base)
{
    // The root keeps its "/"; no folder at all is the current one.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base.empty())
        base = ".";
    // Compared after trimming, so "out/" and "out" are the same base and the open folders survive.
    if (base == m_base)
        return;
    Forget();
    m_base = std::move(base);
}

void FolderWalk::Forget()
{
    m_deepest.Reset();
    m_open.clear();
    m_names.clear();
    m_root.Reset();
}

FolderWalk::Parent FolderWalk::ParentOf(const std::vector<std::string>& parts, bool create)
{
    Parent out;
    if (!m_root.Valid()) {
        // Created when missing, for writing; the checks before only find nothing there.
        m_root = create ? OpenDestinationFolder(m_base)
                        : UniqueFd(::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A base that cannot be opened counts as missing for a lookup. The root stays invalid, so
        // the next call tries again.
        if (!m_root.Valid()) {
            if (!create) {
                out.missing = true;
                return out;
            }
            out.error = errno;
            out.reason = "cannot open the destination folder: " + std::string(std::strerror(errno));
            return out;
        }
    }
    // The last component is the file itself and is not walked: "a/b/x" has two folders.
    const std::size_t folders = parts.empty() ? 0 : parts.size() - 1;
    std::size_t kept = 0;
    while (kept < m_names.size() && kept < folders && m_names[kept] == parts[kept])
        ++kept;
    // Same folder as last time, so nothing is opened: "a/b/y" after "a/b/x". For "a/y" the sizes
    // differ (1 against 2); the lists are cut to "a" below and the loop has nothing to do.
    if (kept == folders && kept == m_names.size()) {
        out.fd = Deepest();
        return out;
    }
    // Below the folders kept open, only the deepest one walked is.
    kept = std::min(kept, m_open.size());
    m_names.resize(kept);
    m_open.resize(kept);
    m_deepest.Reset();
    const auto fail = [this, &out](int error, std::string reason) {
        // Cuts the names back to the folders in m_open, so that Deepest again returns the folder
        // m_names names and the next walk starts from a consistent state.
        m_names.resize(m_open.size());
        m_deepest.Reset();
        out.error = error;
        out.reason = std::move(reason);
        out.fd = -1;
        return out;
    };
    for (std::size_t i = kept; i < folders; ++i) {
        const std::string& part = parts[i];
        const int at = Deepest();
        if (part == "..")
            return fail(EACCES, "the name leads out of the destination folder");
        UniqueFd next(OpenFolderAt(at, part));
        if (!next.Valid() && errno == ENOENT) {
            if (!create) {
                m_names.resize(m_open.size());
                m_deepest.Reset();
                out.missing = true;
                return out;
            }
            // Another process may make the folder between the two calls, so EEXIST is no failure;
            // the second open decides whether it is a real folder.
            if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST)
                return fail(errno, std::string("cannot create the folder \"") + Joined(parts, i + 1) + "\": " +
                                       std::strerror(errno));
            next = UniqueFd(OpenFolderAt(at, part));
        }
        if (!next.Valid()) {
            // Saved first, because the fstatat in IsLinkAt can overwrite errno.
            const int err = errno;
            if (IsLinkAt(at, part))
                return fail(ELOOP, "the path passes through the link \"" + Joined(parts, i + 1) + "\"");
            if (!create) {
                // A file where a folder would be: nothing below it exists.
                m_names.resize(m_open.size());
                m_deepest.Reset();
                out.missing = true;
                return out;
            }
            return fail(err, std::string("cannot open the folder \"") + Joined(parts, i + 1) + "\": " +
                                 std::strerror(err));
        }
        m_names.push_back(part);
        // The first 32 folders fill m_open without gaps; deeper ones replace each other in
        // m_deepest. With 40 folders, number 40 is in m_deepest, and a path that shares 39 of them
        // restarts from number 32.
        if (m_open.size() < kKeptOpen && m_names.size() == m_open.size() + 1)
            m_open.push_back(std::move(next));
        else
            m_deepest = std::move(next);
    }
    out.fd = Deepest();
    return out;
}

int FolderWalk::Deepest() const
{
    // m_deepest comes first because it is set when the walk went deeper than m_open; with neither,
    // the path has no folders and the root is the answer.
    if (m_deepest.Valid())
        return m_deepest.Get();
    return m_open.empty() ? m_root.Get() : m_open.back().Get();
}

std::string FolderWalk::LinkOnTheWay(const std::string& relative)
{
    // In a lookup ParentOf reports ELOOP just where IsLinkAt has confirmed a link, so the reason
    // handed back names it.
    const Parent parent = ParentOf(Components(relative), false);
    return parent.error == ELOOP ? parent.reason : std::string();
}

bool FolderWalk::Exists(const std::string& relative)
{
    const auto parts = Components(relative);
    if (parts.empty())
        return false;
    const Parent parent = ParentOf(parts, false);
    struct stat st {};
    return parent.fd >= 0 && ::fstatat(parent.fd, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

BelowResult FolderWalk::CreateFile(const std::string& relative, mode_t mode)
{
    const auto parts = Components(relative);
    if (parts.empty() || parts.back() == "..")
        return Failure(EINVAL, "the name leaves no file to create inside the destination folder");
    Parent parent = ParentOf(parts, true);
    if (parent.fd < 0)
        return Failure(parent.error, std::move(parent.reason));
    const std::string& leaf = parts.back();
    // Nothing there, the usual case: what O_EXCL creates is a new plain file, no link, no FIFO.
    UniqueFd file(::openat(parent.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.Valid()) {
        BelowResult r;
        r.fd = std::move(file);
        return r;
    }
    // Something has the name already. O_NOFOLLOW refuses a link, O_TRUNC empties a plain file, and
    // O_CREAT covers a file that vanished since the first open. An existing file keeps its own
    // permissions; mode applies to a new one.
    if (errno == EEXIST)
        file = UniqueFd(::openat(parent.fd, leaf.c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
    if (!file.Valid()) {
        const int err = errno;
        if (IsLinkAt(parent.fd, leaf))
            return Failure(ELOOP, "the file \"" + relative + "\" is a link");
        return Failure(err, "cannot create \"" + relative + "\": " + std::strerror(err));
    }
    // A device, or a FIFO with a reader, can still open. Checking the descriptor rather than the
    // name judges the very object that would be written.
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Failure(EINVAL, "\"" + relative + "\" is not a plain file");
    // Non-blocking only kept a FIFO from stalling the open; writes are ordinary again.
    const int flags = ::fcntl(file.Get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK);
    BelowResult r;
    r.fd = std::move(file);
    return r;
}

} // namespace keldor
