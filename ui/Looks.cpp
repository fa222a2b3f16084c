/*
 * Turns a look's command id into a palette and applies it to the whole application. PaletteOf
 * picks the colours, building the light looks through Tinted and the black one through Dark, and
 * Apply sets them together with the Fusion style. ForLook adapts icons separately: callers pass
 * each icon through it, and it changes them only for the dark look.
 */
#include "ui/Looks.h"

#include "ui/Commands.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QStyleFactory>

namespace looks {

bool IsLook(int id)
{
    // The range test relies on the ids from LookBlue to LookAqua being consecutive; LookClassic is
    // tested by itself.
    return id == cmd::LookClassic || (id >= cmd::LookBlue && id <= cmd::LookAqua);
}

namespace {

QPalette Tinted(const QColor& window, const QColor& button, const QColor& highlight)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::Base, Qt::white);
    // Alternate rows are the window colour with its brightness raised by 5 percent: a value of 212
    // becomes about 222.
    palette.setColor(QPalette::AlternateBase, window.lighter(105));
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    // The calls without a group set the colour for all groups, disabled included, so these greys
    // must come after them or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(128, 128, 128));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
    return palette;
}

QPalette Dark()
{
    QPalette palette;
    const QColor window(45, 45, 48);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Button, QColor(60, 60, 64));
    palette.setColor(QPalette::Base, QColor(30, 30, 30));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
    palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    palette.setColor(QPalette::Text, QColor(230, 230, 230));
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(90, 110, 140));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    palette.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    // Qt's own placeholder is dimmed from the text for a light ground: too dark here.
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    palette.setColor(QPalette::Link, QColor(120, 170, 255));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    return palette;
}

} // namespace

QPalette PaletteOf(int id)
{
    switch (id) {
    case cmd::LookClassic:
        return Tinted(QColor(212, 208, 200), QColor(212, 208, 200), QColor(10, 36, 106));
    case cmd::LookBlack:
        return Dark();
    case cmd::LookSilver:
        return Tinted(QColor(226, 228, 232), QColor(236, 238, 242), QColor(110, 120, 140));
    case cmd::LookAqua:
        return Tinted(QColor(208, 232, 236), QColor(222, 242, 244), QColor(0, 128, 150));
    case cmd::LookBlue:
    // An unknown id gets the blue look, so a caller need not check with IsLook first to receive a
    // full palette.
    default:
        return Tinted(QColor(214, 226, 244), QColor(228, 236, 250), QColor(51, 102, 187));
    }
}

bool IsDark(int id)
{
    return id == cmd::LookBlack;
}

QIcon ForLook(const QIcon& icon, int id, int size)
{
    if (!IsDark(id) || icon.isNull())
        return icon;
    // ARGB32 stores plain, not premultiplied, colour in four bytes a pixel, which is what the QRgb
    // access below needs. The icon is rendered for one size, so the result carries just that
    // picture.
    QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = QColor::fromRgba(line[x]);
            // Transparent, coloured and brighter pixels stay as they are; only dark greys and
            // black go on.
            if (colour.alpha() == 0 || colour.hsvSaturation() > 60 || colour.value() > 110)
                continue;
            // Dark and without colour: the stroke of a symbol, drawn light instead.
            const int light = 235 - colour.value() / 2;
            line[x] = qRgba(light, light, light, colour.alpha());
        }
    }
    return QIcon(QPixmap::fromImage(image));
}

void Apply(int id)
{
    // If the style cannot be created, the current one stays and the palette is still set.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion); // the application takes ownership
    QApplication::setPalette(PaletteOf(id));
}

} // namespace looks
