/*
 * Derives a destination from the program's path: "/a.b/setup.run" gives "/a.b/setup", while
 * "/a.b/setup" and "/a/.run" gain "-files".
 */
#include "sfx/DefaultDestination.h"

namespace spindrel {

std::string DefaultDestination(const std::string& selfPath)
{
    const std::size_t slash = selfPath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = selfPath.rfind('.');
    if (dot != std::string::npos && dot > nameStart)
        return selfPath.substr(0, dot);
    return selfPath + "-files";
}

} // namespace spindrel
