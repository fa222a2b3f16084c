#pragma once
// Entry names come from the archive and may hold any byte. Before a name goes into a line of
// text (a report, a terminal row) its control characters are written out as escapes, so that
// no name can start a new line, rewrite the terminal or hide another name.

#include <string>
#include <string_view>

// "\r", "\n" and "\t" are written as those escapes; other C0 controls, DEL and the
// C1 controls (U+0080 to U+009F, which some terminals obey) become "\xHH" or "\u00HH".
// Every other byte passes unchanged, so printable names are shown as stored.
std::string VisibleName(std::string_view name);

// True when VisibleName would change the text.
bool NeedsEscaping(std::string_view name);
