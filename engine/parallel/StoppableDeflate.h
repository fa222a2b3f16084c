#pragma once
// A whole-buffer deflate that a cancel does not have to wait for. libdeflate deflates a
// buffer in one call that nothing interrupts (seconds for tens of MiB at level 9), so the
// call runs on a thread of its own, over data that thread owns, while the caller keeps
// asking whether to stop. A stop leaves the thread to finish and free its data by itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace keldor {

struct StoppableDeflateResult {
    bool stopped = false;
    std::size_t made = 0;                  // 0: no compressor, or the output did not fit
    std::unique_ptr<std::uint8_t[]> out;   // the raw deflate stream, made bytes of it
    std::vector<std::uint8_t> input;       // the input, handed back unless stopped
};

// Deflates input at level (1..9); stop is asked every few milliseconds until it is done.
StoppableDeflateResult DeflateStoppable(int level, std::vector<std::uint8_t> input, const std::function<bool()>& stop);

} // namespace keldor
