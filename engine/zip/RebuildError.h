#pragma once
// Raised when an archive's directory is unusable and the file holds no local header to
// rebuild the entry list from: the archive is irreparable. Distinct from CZipException and
// keldor::FileError so that the document can tell "nothing to save" from other failures.

#include <stdexcept>
#include <string>

namespace keldor {

class RebuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace keldor
