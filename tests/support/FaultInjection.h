#pragma once
// Real faults for tests: a file-size limit in a forked child stands for a full disk (writes
// past it fail with EFBIG), and a child can be killed at a chosen moment.

#include <cstdint>
#include <functional>
#include <string>

namespace keldor::test {

// Runs body in a forked child whose files may not grow past limit bytes (SIGXFSZ ignored, so
// a write past the limit fails with EFBIG). Returns what body returned, or "<died>" when the
// child did not finish.
std::string InChildWithFileSizeLimit(std::uint64_t limit, const std::function<std::string()>& body);

// Runs body in a forked child; body may kill the child (raise(SIGKILL)) at any moment.
// Returns true when the child was killed by SIGKILL, false when it ended any other way.
bool ChildKilled(const std::function<void()>& body);

} // namespace keldor::test
