#pragma once
// The self-extracting container Keldor writes and reads back:
//
//   stub | archive | trailer | trailer offset (u32 LE, from the file's start)
//   trailer: kind (0 = a destination path follows, 1 = the extractor's default)
//            [L1 (u32 LE), destination]  when the kind is 0
//            L2 (u32 LE), the name to open after extraction ("<none>" for nothing)
//
// The archive is appended unchanged, so its stored offsets count from its own first byte and
// it can be cut out again as a plain ZIP file. Files are written to a temporary file beside
// the target and renamed into place, so a failed export never leaves half a file under the
// target's name. No toolkit here: the desktop and the terminal front ends both call it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace keldor {

// The extractor keeps each text in a 256-byte buffer and seeks with a signed 32-bit offset.
inline constexpr std::size_t kSfxMaxText = 255;
inline constexpr std::uint64_t kSfxMaxContainer = 0x7FFFFFFFu;
inline constexpr const char* kSfxNoFile = "<none>";
inline constexpr unsigned char kSfxKindCustom = 0;
inline constexpr unsigned char kSfxKindDefault = 1;

struct SfxOptions {
    bool customDestination = false; // false: the extractor's default (its own name)
    std::string destination;        // used when customDestination
    std::string openAfter;          // relative to the destination; empty or "<none>": nothing
};

// Progress over the bytes copied: (done, total). Returning false stops the copy.
using SfxProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// The trailer and its 4-byte offset for an archive that ends at trailerOffset.
std::string SfxTrailerBytes(const SfxOptions& options, std::uint32_t trailerOffset);

// Writes stub + the archive file's bytes + trailer to target, mode 0755 less the umask. False with a reason
// in *error (texts too long, container too large, I/O failure, stopped by progress).
bool WriteSelfExtractor(std::string_view stub, const std::string& archivePath, const std::string& target,
                        const SfxOptions& options, const SfxProgress& progress, std::string* error);

// Where the appended archive lies in a self-extractor: from its first byte (found through the
// end record: where the directory really is, minus where the archive says it is) up to the
// trailer. A file without a valid trailer is taken to end with its archive.
struct SfxArchiveRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
std::optional<SfxArchiveRange> FindAppendedArchive(const std::string& path);

// Writes the appended archive alone to target as a plain ZIP file (mode 0644 less the umask).
bool ExportAppendedArchive(const std::string& sfxPath, const std::string& target, const SfxProgress& progress,
                           std::string* error);

} // namespace keldor
