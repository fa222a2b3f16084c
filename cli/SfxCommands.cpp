// keldor-cli sfx and unsfx: self-extracting archives built on the Spindrel stub that the
// program carries, and plain archives cut back out of them.

#include "cli/Commands.h"

#include "operations/SfxContainer.h"
#include "res/SpindrelImage.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

void PrintError(const std::string& text)
{
    std::fprintf(stderr, "keldor-cli: %s\n", text.c_str());
}

// A quick check that the file is an archive at all, before a copy of it is made executable.
bool LooksLikeZip(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(in.tellg());
    const std::streamoff tail = std::min<std::streamoff>(size, 65557);
    std::string bytes(static_cast<std::size_t>(tail), '\0');
    in.seekg(size - tail);
    in.read(bytes.data(), tail);
    return bytes.find("PK\x05\x06") != std::string::npos;
}

// Why target may not be written, or empty when it may: the source is never replaced (its
// copy would be cut off while it is read), another existing file only with force.
std::string TargetRefusal(const std::string& source, const std::string& target, bool force)
{
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) != 0)
        return {};
    struct stat from {};
    struct stat followed {};
    const auto same = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    };
    if (::stat(source.c_str(), &from) == 0 &&
        (same(existing, from) || (::stat(target.c_str(), &followed) == 0 && same(followed, from))))
        return "this is the file being read; choose another target";
    if (!force)
        return "the target exists; use --force to replace it";
    if (S_ISDIR(existing.st_mode))
        return "the target is a folder";
    return {};
}

} // namespace

int RunSfx(const CommonOptions& /*common*/, const std::string& archive, const std::string& target,
           const std::string& destination, const std::string& openAfter, bool force)
{
    if (const std::string refusal = TargetRefusal(archive, target, force); !refusal.empty()) {
        PrintError(target + ": " + refusal);
        return kExitFailure;
    }
    if (!LooksLikeZip(archive)) {
        PrintError(archive + ": not a Zip File (or its end record is damaged: repair it first)");
        return kExitFailure;
    }
    keldor::SfxOptions options;
    options.customDestination = !destination.empty();
    options.destination = destination;
    options.openAfter = openAfter;
    std::string error;
    if (!keldor::WriteSelfExtractor(SpindrelImage(), archive, target, options, {}, &error)) {
        PrintError(target + ": " + error);
        return kExitFailure;
    }
    std::printf("%s: self-extracting archive written\n", target.c_str());
    return kExitOk;
}

int RunUnsfx(const CommonOptions& /*common*/, const std::string& sfx, const std::string& target, bool force)
{
    if (const std::string refusal = TargetRefusal(sfx, target, force); !refusal.empty()) {
        PrintError(target + ": " + refusal);
        return kExitFailure;
    }
    std::string error;
    if (!keldor::ExportAppendedArchive(sfx, target, {}, &error)) {
        PrintError(sfx + ": " + error);
        return kExitFailure;
    }
    std::printf("%s: archive written\n", target.c_str());
    return kExitOk;
}
