#pragma once
// Where an entry lands on disk. The engine writes an entry below a folder under its stored
// name with any drive prefix, leading separators and "." / ".." pieces taken out, so that
// nothing is ever written outside that folder; the workers look at (and delete) exactly the
// path the engine will write, never a path the raw name would point at.

#include "app/String.h"

#include <string>

// The stored name as a relative path below the destination folder: pieces joined with '/',
// without a drive prefix, empty, "." or ".." pieces. Empty when nothing is left.
String SafeRelativeName(const String& name);

// Why name cannot be the new name of an entry renamed at the overwrite question: empty,
// absolute, with a ".." step, or leaving no file. Empty when it stays inside the destination.
std::string RenameRefusal(const String& name);

// folder + '/' (when missing) + SafeRelativeName(name).
String EntryTargetPath(const String& folder, const String& name);

// True when both paths name the same existing file (same device and inode), however they
// are spelled. False when either cannot be looked at.
bool IsSameFile(const String& a, const String& b);
