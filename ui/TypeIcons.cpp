/*
 * Resolves an icon-cache position to an icon on first request and keeps it in a vector indexed by
 * that position. At() tries the desktop theme first and paints a page itself when the theme has
 * neither the type's own icon nor its generic one. A null icon in the vector means "not resolved
 * yet".
 */
#include "ui/TypeIcons.h"
#include "ui/QtText.h"

#include "operations/IconCache.h"

#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

namespace {

// A page with the type's colour and its extension, for desktops without an icon theme (the
// style's one generic file icon would make every row look the same).
QIcon PaintedTypeIcon(const QMimeType& type, const QString& extension)
{
    // The part before the slash: "image/png" gives "image".
    const QString group = type.name().section(QLatin1Char('/'), 0, 0);
    // This grey stays for groups not matched below. Archives are tested before the general
    // "application" case, because application/zip belongs to that group too and would otherwise
    // get its colour.
    QColor colour(120, 130, 145);
    if (group == QLatin1String("text"))
        colour = QColor(52, 101, 164);
    else if (group == QLatin1String("image"))
        colour = QColor(78, 154, 6);
    else if (group == QLatin1String("audio"))
        colour = QColor(117, 80, 123);
    else if (group == QLatin1String("video"))
        colour = QColor(204, 0, 0);
    else if (type.inherits(QStringLiteral("application/zip")) || type.name().contains(QLatin1String("compressed")))
        colour = QColor(143, 89, 2);
    else if (group == QLatin1String("application"))
        colour = QColor(206, 92, 0);
    QIcon icon;
    for (const int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // At size 16 the margin is 2, the page 12 wide and 15 high, and the folded corner 4.
        const qreal margin = size / 8.0;
        const QRectF page(margin, 0.5, size - 2 * margin, size - 1.0);
        const qreal fold = size / 4.0;
        QPainterPath outline;
        outline.moveTo(page.topLeft());
        outline.lineTo(page.right() - fold, page.top());
        outline.lineTo(page.right(), page.top() + fold);
        outline.lineTo(page.bottomRight());
        outline.lineTo(page.bottomLeft());
        outline.closeSubpath();
        painter.fillPath(outline, Qt::white);
        painter.setPen(QPen(colour.darker(130), 1));
        painter.drawPath(outline);
        // At size 32 the page ends at 31.5, so the band starts at 18.06 and is 9.6 high, just
        // enough for the 9-pixel letters below. At size 16 it is only 4.8 high, so the extension
        // is left out.
        const QRectF band(page.left() + 1, page.bottom() - size * 0.42, page.width() - 1, size * 0.3);
        painter.fillRect(band, colour);
        if (size >= 32 && !extension.isEmpty()) {
            QFont font;
            font.setPixelSize(9);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(Qt::white);
            // At most four letters are drawn: "torrent" becomes "TORR".
            painter.drawText(band, Qt::AlignCenter, extension.left(4).toUpper());
        }
        // Painting has to end before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QIcon TypeIcons::At(int index)
{
    static const QIcon fallback = QFileIconProvider().icon(QFileIconProvider::File);
    if (index < 0)
        return fallback;
    // Growing the vector fills the gap with null icons, which are resolved when their own
    // positions are asked for. The reference below is taken after the resize, since a resize can
    // move the elements.
    if (index >= static_cast<int>(m_icons.size()))
        m_icons.resize(static_cast<std::size_t>(index) + 1);
    QIcon& icon = m_icons[static_cast<std::size_t>(index)];
    if (!icon.isNull())
        return icon;
    if (index == 0) {
        icon = QIcon::fromTheme(QStringLiteral("application-x-executable"), fallback);
    } else if (auto entry = m_cache.At(index)) {
        // Asked once per extension: the result stays in m_icons.
        const QMimeType type = QMimeDatabase().mimeTypeForName(ToQt(entry->iconName));
        // The second lookup supplies the fallback of the first, so the result is null only when
        // the theme offers neither name.
        icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        if (icon.isNull())
            icon = PaintedTypeIcon(type, ToQt(entry->extension));
    } else {
        icon = fallback;
    }
    return icon;
}
