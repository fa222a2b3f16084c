#pragma once
// File attributes and times in the form archive entries carry them. Attributes use the
// classic bit values: 0x01 read-only (the owner may not write), 0x10 folder, 0x20 plain file.

#include <cstdint>
#include <ctime>
#include <optional>

namespace keldor {

inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20; // a plain file
inline constexpr std::uint32_t kAttributeNormal = 0x80;  // "no special attributes" when setting

// The attributes of what path names (a symbolic link is followed); nullopt when the path
// cannot be examined.
std::optional<std::uint32_t> GetFileAttributes(const char* path);
// The same from a mode the caller already has (st_mode of a stat).
std::uint32_t FileAttributesOfMode(std::uint32_t mode);

// Applies the read-only bit: set, it clears every write permission; clear, it gives the owner
// write permission back and leaves the rest of the mode alone. Other bits are ignored.
// A symbolic link is followed. True on success.
bool SetFileAttributes(const char* path, std::uint32_t attributes);
// The same for the file open as fd: no path is walked again (it may be longer than any path
// the system takes, or have changed meanwhile).
bool SetFileAttributesOf(int fd, std::uint32_t attributes);

struct FileTimes {
    timespec accessed{};
    timespec modified{};
};

// Access and modification times (a symbolic link is followed).
std::optional<FileTimes> GetFileTimes(const char* path);
// Sets both times; with followLinks false a symbolic link's own times are set.
bool SetFileTimes(const char* path, const FileTimes& times, bool followLinks = true);
// Sets both times of the file open as fd.
bool SetFileTimesOf(int fd, const FileTimes& times);
// Sets the modification time and the access time to the same moment.
bool SetFileModifiedTime(const char* path, std::time_t when);

} // namespace keldor
