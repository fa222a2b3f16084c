#pragma once
// A relative path taken apart into its names and put back together, for the walks that open
// one folder at a time from the one above.

#include <cstddef>
#include <string>
#include <vector>

namespace keldor {

// The names of relative in order; empty names and "." are left out.
std::vector<std::string> Components(const std::string& relative);
// The first count of parts joined by '/'.
std::string Joined(const std::vector<std::string>& parts, std::size_t count);

} // namespace keldor
