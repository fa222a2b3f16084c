#pragma once
// Creating an extracted file below the destination folder without ever passing through a
// symbolic link. The destination itself is the user's choice and may be a link; everything
// below it is walked one component at a time with O_NOFOLLOW, and the file is created with
// O_NOFOLLOW too, so a link planted in the destination cannot redirect a write.

#include <ctime>
#include <string>

namespace spindrel {

enum class TargetState {
    Free,        // nothing named like that exists yet
    Exists,      // a file (or anything but a link) exists there
    ThroughLink, // a component below the destination, or the name itself, is a symbolic link
};

// Looks at dest/relative without creating anything.
TargetState InspectTarget(const std::string& dest, const std::string& relative);

enum class OpenOutcome { Opened, Failed, ThroughLink };

struct OpenedTarget {
    OpenOutcome outcome = OpenOutcome::Failed;
    int error = 0;    // errno of the step that failed, when Failed
    int fd = -1;      // the new file, when Opened
    int folderFd = -1; // the folder holding it, kept to remove a cancelled file by name
    std::string leaf;
};

// Creates (or truncates) dest/relative for writing. The folders must exist already.
OpenedTarget OpenTarget(const std::string& dest, const std::string& relative);
// Closes what OpenTarget opened; with remove, the file is deleted as well. Returns 0, or the
// errno of a close that failed (data that never reached the disk).
int CloseTarget(OpenedTarget& target, bool remove);
// Closes the file only, keeping its folder to remove it by name; 0 or the errno of the close.
int CloseTargetFile(OpenedTarget& target);

// Why a link at relative pointing at target is not created, as Keldor decides it: a target
// that is absolute, climbs above the destination from the link's folder, or goes up after a
// name (which may be a link itself). Empty when the link may be made.
std::string LinkRefusal(const std::string& relative, const std::string& target);
// Creates the link dest/relative (its folders must exist), replacing what is not a folder
// there, and dates the link itself. False when it cannot be made or a link is on the way.
bool CreateLinkTarget(const std::string& dest, const std::string& relative, const std::string& target,
                      const timespec& modified);
// Dates dest/relative itself (a link's own time for a link), never through a link on the way.
void SetTargetTime(const std::string& dest, const std::string& relative, const timespec& modified);

} // namespace spindrel
