#include "sfx/CommandLine.h"

#include <string>

namespace spindrel {

bool IsSilent(int argc, const char* const* argv)
{
    // The arguments as one line, the way the command line reads: "/s" may span none of them
    // but may sit inside one ("x/s").
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line.find("/s") != std::string::npos;
}

} // namespace spindrel
