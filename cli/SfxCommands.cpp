// keldor-cli sfx and unsfx: self-extracting archives built on the Spindrel stub that the
// program carries, and plain archives cut back out of them.

#include "cli/Commands.h"

#include "operations/SfxContainer.h"
#include "res/SpindrelImage.h"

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

} // namespace

int RunSfx(const CommonOptions& /*common*/, const std::string& archive, const std::string& target,
           const std::string& destination, const std::string& openAfter)
{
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

int RunUnsfx(const CommonOptions& /*common*/, const std::string& sfx, const std::string& target)
{
    std::string error;
    if (!keldor::ExportAppendedArchive(sfx, target, {}, &error)) {
        PrintError(sfx + ": " + error);
        return kExitFailure;
    }
    std::printf("%s: archive written\n", target.c_str());
    return kExitOk;
}
