#pragma once
// Checks an archive Keldor wrote with the three peers every written archive must satisfy:
// Info-ZIP `unzip -t`, `7zz t` and Python's zipfile.testzip(), then extracts it with each
// and compares what came out with what should be in it.

#include <map>
#include <string>

namespace keldor::test {

// Stored name (UTF-8, '/' separators) -> expected content. A folder is given by its name
// with a trailing '/' and no content.
using ExpectedEntries = std::map<std::string, std::string>;

// Empty when every peer tests the archive clean and extracts exactly the expected files
// and folders (nothing more); otherwise a description of what went wrong, peer by peer.
std::string PeerProblems(const std::string& archive, const ExpectedEntries& expected,
                         const std::string& password = {});

} // namespace keldor::test
