#pragma once
// The "Confirm overwrite" question: the existing file's full path and four answers.

#include <string>

namespace spindrel {

// Modal; runs on the FLTK thread. Returns 1 (Yes), 2 (Yes to all), 3 (No) or 4 (Cancel);
// closing the window counts as Cancel. The dialog is centred on (centreX, centreY), the
// middle of the window that owns it.
int AskOverwrite(const std::string& target, int centreX, int centreY);

} // namespace spindrel
