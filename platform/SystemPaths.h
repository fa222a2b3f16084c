#pragma once
// Where the system keeps things for us: the temporary folder, the running executable and the
// per-user configuration folder.

#include <string>

namespace keldor {

// $TMPDIR when set and not empty, else "/tmp"; always ends with '/'.
std::string SystemTempPath();

// Full path of the running executable (/proc/self/exe), or empty when it cannot be read.
std::string ModulePath();

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the password database's
// home folder when HOME is unset). No trailing '/'. Empty when no home folder is known.
std::string UserConfigFolder();

} // namespace keldor
