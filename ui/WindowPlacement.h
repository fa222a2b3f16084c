#pragma once
// The 44-byte window placement record kept as "wstatus": length, flags, show state, minimised
// position (x, y), maximised position (x, y), normal rectangle (left, top, right, bottom),
// all 32-bit little-endian.

#include <QByteArray>
#include <QRect>

#include <optional>

struct WindowPlacement {
    static constexpr int kSize = 44;
    static constexpr int kShowNormal = 1;
    static constexpr int kShowMinimized = 2;
    static constexpr int kShowMaximized = 3;

    int flags = 0;
    int showCmd = kShowNormal;
    QRect normal;

    QByteArray Encode() const;
    // Nothing unless the record is exactly 44 bytes and names its own length.
    static std::optional<WindowPlacement> Decode(const QByteArray& bytes);
};

// The window rectangle moved (and, when it is larger, shrunk) so that all of it lies on the
// screen's free area: a placement saved on a larger or another screen never opens off it.
QRect FitOnScreen(const QRect& wanted, const QRect& available);
