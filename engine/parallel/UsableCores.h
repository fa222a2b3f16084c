#pragma once
// How many cores a job may keep busy: the KELDOR_THREADS environment variable when it holds a
// number from 1 to 64 (1 does everything on the job's own thread), else the cores the
// machine has. Results never depend on it, only the time they take.

namespace keldor {

unsigned UsableCores();

} // namespace keldor
