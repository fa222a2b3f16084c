#pragma once
// The five application looks, each Qt's Fusion style with a palette of its own. The stored
// values are the look commands' ids.

#include <QIcon>
#include <QPalette>

namespace looks {
constexpr int kDefaultLook = 215;
bool IsLook(int id);
QPalette PaletteOf(int id);
// Applies the look to the whole application.
void Apply(int id);
// Whether the look draws light text on dark ground.
bool IsDark(int id);
// The icon as it reads on the look's ground: on a dark one, its black and dark grey strokes
// turn light; coloured parts stay as they are.
QIcon ForLook(const QIcon& icon, int id, int size = 32);
} // namespace looks
