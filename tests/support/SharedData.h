#pragma once
// The shared corpus and salvage generator live beside the project in the team's workspace
// only. Tests that use them as extra oracles skip, saying why, where they are missing; the
// project's own fixtures cover the same behaviours without them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace keldor::test {

// Path of a folder inside the shared data ("corpus", "salvage").
inline std::string SharedPath(const std::string& sub)
{
    return std::string(KELDOR_SHARED_DIR) + "/" + sub;
}

inline bool HaveShared(const std::string& sub)
{
    std::error_code ec;
    return std::filesystem::is_directory(SharedPath(sub), ec);
}

} // namespace keldor::test

// Ends the current test as skipped when the shared folder sub is absent.
#define KELDOR_SKIP_WITHOUT_SHARED(sub)                                                       \
    do {                                                                                      \
        if (!::keldor::test::HaveShared(sub))                                                 \
            GTEST_SKIP() << "optional shared data not found at "                              \
                         << ::keldor::test::SharedPath(sub)                                   \
                         << "; the project's own fixtures cover these behaviours";            \
    } while (false)
