#pragma once
// Creating files and folders below a chosen folder without ever leaving it: every component
// of the relative path is opened from its parent's descriptor with O_NOFOLLOW, so a link
// already sitting below the folder (planted, or left by an earlier archive) is never
// followed. The chosen folder itself is the user's and may be reached through links.

#include <ctime>
#include <string>
#include <sys/types.h>

namespace keldor {

// An owned file descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = other.Release();
        }
        return *this;
    }
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset();

private:
    int m_fd = -1;
};

// The outcome of a walk below the folder: a descriptor, or the errno and a sentence that
// says why not (naming the link when a component is one).
struct BelowResult {
    UniqueFd fd;
    int error = 0;
    std::string reason;
};

// The destination folder base, created when missing (links in it are the user's own choice).
UniqueFd OpenDestinationFolder(const std::string& base);

// Opens the folder relative names below base, creating base and every missing component
// (mode 0777 before the umask). An empty relative opens base itself.
BelowResult OpenFolderBelow(const std::string& base, const std::string& relative);

// Creates (or truncates) the file relative names below base, its folders included, for
// writing; the file itself is never a link. A new file gets mode before the umask.
BelowResult CreateFileBelow(const std::string& base, const std::string& relative, mode_t mode);

// Creates the symbolic link relative names below base, pointing at target, its folders
// included; whatever is not a folder in its place is replaced. The link (never what it points
// at) gets modified as its modification time. fd stays empty; error and reason say why not.
BelowResult CreateLinkBelow(const std::string& base, const std::string& relative, const std::string& target,
                            const timespec& modified);

// Sets the modification time of what relative names below base (a link's own time for a
// link), never through a link on the way; the access time becomes now. True on success.
bool SetModifiedTimeBelow(const std::string& base, const std::string& relative, const timespec& modified);

// Empty when no existing folder component of relative below base is a symbolic link
// (missing ones are fine; the last component, the file itself, is not looked at); else the
// reason, naming the link.
std::string LinkBelow(const std::string& base, const std::string& relative);

// Removes the file relative names below base, never through a link; true when it is gone.
bool RemoveFileBelow(const std::string& base, const std::string& relative);

// A new file in folder that has no name (O_TMPFILE; where the file system lacks it, a fresh
// file unlinked as soon as it is made), owner-only, open for reading and writing: whatever
// ends the program, its data goes with the descriptor. Invalid (errno set) on failure.
UniqueFd CreateUnlinkedFile(const std::string& folder);

} // namespace keldor
