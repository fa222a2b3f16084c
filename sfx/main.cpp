// Spindrel: a self-extracting ZIP archive. The running file is this program followed by an
// archive and a trailer; it shows where it will extract to and extracts on request (or at
// once with "/s").

#include "app/RegKey.h"
#include "platform/SystemPaths.h"
#include "sfx/CommandLine.h"
#include "sfx/SpindrelText.h"
#include "sfx/SpindrelWindow.h"
#include "sfx/Trailer.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

// Keldor records its own path there at every start; empty when it never ran.
std::string ReadKeldorLocation()
{
    RegKey key;
    if (!key.Open(spindrel::kKeldorKey, false))
        return std::string();
    std::vector<char> buffer(PATH_MAX + 1, '\0');
    std::uint32_t type = REG_SZ;
    auto size = static_cast<std::uint32_t>(buffer.size() - 1);
    if (!key.QueryValue(spindrel::kKeldorLocationValue, &type, buffer.data(), &size))
        return std::string();
    return std::string(buffer.data(), strnlen(buffer.data(), size));
}

} // namespace

int main(int argc, char** argv)
{
    spindrel::StartOptions options;
    options.silent = spindrel::IsSilent(argc, argv);
    options.selfPath = keldor::ModulePath();
    options.keldorPath = ReadKeldorLocation();
    // The file is read through /proc/self/exe so that a renamed or moved file still finds
    // itself.
    options.archivePath = "/proc/self/exe";
    const spindrel::TrailerOptions trailer = spindrel::ReadTrailer(options.archivePath, options.selfPath);
    options.destination = trailer.destination;
    options.openAfter = trailer.openAfter;

    spindrel::SpindrelWindow window(std::move(options));
    return window.Run();
}
