#pragma once
// The line -v prints for one entry as soon as a worker is done with it, in the manner of
// unzip and zip: what was done, then the name.

#include "operations/EntryEvent.h"

#include <string>

// One line, ending in '\n'; empty for an event that shows nothing.
std::string EntryLine(const EntryEvent& event);
