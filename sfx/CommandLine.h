#pragma once
// Reading the stub's command line.

namespace spindrel {

// True when the two characters "/s" occur in the arguments (case matters). The program's own
// path is not looked at: on Linux it is full of "/" and a folder named "s..." would make
// every run silent.
bool IsSilent(int argc, const char* const* argv);

} // namespace spindrel
