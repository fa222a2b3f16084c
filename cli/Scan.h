#pragma once
// keldor-cli scan: finds every ZIP archive below folders (by content, whatever the name) and
// tests each one, several at once, for a user who wants to know which need repair.

#include "cli/Commands.h"

#include <string>
#include <vector>

// Exit status: 0 all archives good (entries that could not be checked are not damage), 1 some
// damaged or unreadable, 2 the scan itself failed (a folder that does not exist or cannot be
// read, a cancelled run).
int RunScan(const CommonOptions& common, const std::vector<std::string>& folders, bool json);
