#pragma once
// The five application looks, each Qt's Fusion style with a palette of its own. The stored
// values are the look commands' ids.

#include <QPalette>

namespace looks {
constexpr int kDefaultLook = 215;
bool IsLook(int id);
QPalette PaletteOf(int id);
// Applies the look to the whole application.
void Apply(int id);
} // namespace looks
