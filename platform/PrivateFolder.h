#pragma once
// Folders for Keldor's own temporary files. They may hold decrypted entries, so each must be
// the user's alone: a real folder (not a link), owned by the user, with no access for
// anyone else. Checked after creating, since a folder of that name may already be there.

#include <string>

namespace keldor {

// Creates path (and missing parents) owner-only and checks it; a folder of ours with looser
// permissions is tightened. Empty when the folder is fit for use; else why it is not.
std::string EnsurePrivateFolder(const std::string& path);

// A new owner-only folder below parent, named prefix plus six random characters (mkdtemp).
// Empty when none can be made.
std::string MakeFreshPrivateFolder(const std::string& parent, const std::string& prefix);

// A file-size limit would otherwise end the program silently with SIGXFSZ; ignored, the
// write that crosses it fails with EFBIG and is reported like any failed write.
void IgnoreFileSizeSignal();

} // namespace keldor
