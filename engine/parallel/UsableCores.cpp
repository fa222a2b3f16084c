#include "engine/parallel/UsableCores.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace keldor {

unsigned UsableCores()
{
    if (const char* text = std::getenv("KELDOR_THREADS")) {
        unsigned n = 0;
        const char* end = text + std::strlen(text);
        const auto [at, error] = std::from_chars(text, end, n);
        if (error == std::errc() && at == end && n >= 1 && n <= 64)
            return n;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

} // namespace keldor
