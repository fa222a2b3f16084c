#include "ui/WindowPlacement.h"

#include <array>
#include <cstdint>

namespace {

void Put(QByteArray& out, int value)
{
    // Unsigned, so -1 is written as four 0xFF bytes.
    const auto v = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((v >> shift) & 0xFF));
}

// Counts fields, not bytes, and checks no bounds; Decode verifies the size first.
int Get(const QByteArray& in, int field)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[field * 4 + i]);
    return static_cast<int>(v);
}

} // namespace

QByteArray WindowPlacement::Encode() const
{
    QByteArray out;
    out.reserve(kSize);
    Put(out, kSize);
    Put(out, flags);
    Put(out, showCmd);
    Put(out, -1); // minimised position: left to the window manager
    Put(out, -1);
    Put(out, -1); // maximised position: likewise
    Put(out, -1);
    Put(out, normal.left());
    Put(out, normal.top());
    // QRect's right() is the last column inside: left 10 and width 100 give 109, stored as 110.
    // Decode subtracts the 1 again.
    Put(out, normal.right() + 1);
    Put(out, normal.bottom() + 1);
    return out;
}

std::optional<WindowPlacement> WindowPlacement::Decode(const QByteArray& bytes)
{
    if (bytes.size() != kSize || Get(bytes, 0) != kSize)
        return std::nullopt;
    WindowPlacement placement;
    placement.flags = Get(bytes, 1);
    placement.showCmd = Get(bytes, 2);
    const int left = Get(bytes, 7);
    const int top = Get(bytes, 8);
    const int right = Get(bytes, 9);
    const int bottom = Get(bytes, 10);
    // An empty or inverted rectangle rejects the whole record.
    if (right <= left || bottom <= top)
        return std::nullopt;
    placement.normal = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    return placement;
}

QRect FitOnScreen(const QRect& wanted, const QRect& available)
{
    if (available.isEmpty())
        return wanted;
    QRect fitted(wanted.topLeft(), wanted.size().boundedTo(available.size()));
    if (fitted.right() > available.right())
        fitted.moveRight(available.right());
    if (fitted.bottom() > available.bottom())
        fitted.moveBottom(available.bottom());
    if (fitted.left() < available.left())
        fitted.moveLeft(available.left());
    if (fitted.top() < available.top())
        fitted.moveTop(available.top());
    return fitted;
}
