#pragma once
// A message box owned by the dialog: modal, centred on it, with an information or warning
// icon and one "OK" button. FLTK's own boxes cannot be placed over their owner.

#include "sfx/ExtractionUi.h"

namespace spindrel {

// Runs on the FLTK thread; returns when the box is closed.
void ShowMessageBox(const MessageBox& box, int centreX, int centreY);

} // namespace spindrel
