#pragma once
// Work done by the search past damage, counted in steps of its inner loops: bytes decoded,
// candidate bits probed, positions weighed. A budget of such steps cuts the search at the same
// place on every run of the same data, whatever the machine's speed, its load or the number
// of threads, where a budget of seconds cut it wherever the clock happened to be.
//
// The count is kept per thread: one stream's recovery runs on one thread, and the functions
// that do the work need not carry a meter through every call.

#include <cstdint>

namespace keldor::recovery {

namespace detail {
inline thread_local std::uint64_t tWorkDone = 0;
}

// Adds steps of work done on this thread.
inline void CountWork(std::uint64_t steps)
{
    detail::tWorkDone += steps;
}

// The steps counted on this thread so far; only differences mean anything.
inline std::uint64_t WorkDone()
{
    return detail::tWorkDone;
}

} // namespace keldor::recovery
