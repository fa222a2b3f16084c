#pragma once
// The one rule for turning a stored entry name into a path below an extraction folder:
// a drive prefix ("C:"), leading separators, empty and "." components and every ".."
// component are dropped, so that the result can never leave the folder it is joined to.
// Both '/' and '\' count as separators; the result uses '/'.

#include <string>
#include <string_view>

namespace keldor {

// The safe relative path of name; with fullPath false only its last component. Empty when
// nothing of the name is left (such as "../" or "C:/").
std::string SafeEntryPath(std::string_view name, bool fullPath = true);

} // namespace keldor
