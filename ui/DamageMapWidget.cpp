/*
 * Draws an archive as a strip of coloured segments with a legend below, and answers the mouse over
 * it. ColumnOf turns byte offsets into pixel columns; painting and hit testing both build on it
 * and on MapDrawOrder, and have to stay in step. SetMap replaces the map they read. Tooltips and
 * clicks look up their segment through SegmentAt.
 */
#include "ui/DamageMapWidget.h"

#include "ui/QtText.h"
#include "operations/ArchiveMapImage.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace {

QColor ToQColor(MapColour c)
{
    return QColor(c.r, c.g, c.b);
}

} // namespace

DamageMapWidget::DamageMapWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("damageMap"));
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DamageMapWidget::SetMap(ArchiveMap map)
{
    m_map = std::move(map);
    updateGeometry();
    update();
}

// Columns start at 1, since column 0 is the frame. With a strip of 100 columns and a file of 1000
// bytes, offset 250 gives 1 + 25 = 26, and offset 1000 gives 101, one past the last column, which
// suits a segment's exclusive end. Larger offsets are held to the file length, and a length of 0
// must not reach the division.
int DamageMapWidget::ColumnOf(std::uint64_t offset) const
{
    if (m_map.fileLength == 0)
        return 1;
    const long double share =
        static_cast<long double>(std::min(offset, m_map.fileLength)) / static_cast<long double>(m_map.fileLength);
    return 1 + static_cast<int>(share * StripWidth());
}

// The pointer leads into m_map and is good only until the next SetMap.
const MapSegment* DamageMapWidget::SegmentAt(int x) const
{
    if (m_map.IsEmpty() || x < 1 || x > StripWidth())
        return nullptr;
    // Every segment drawn in this column, whatever its size: the top one is what the user sees.
    const MapSegment* best = nullptr;
    for (const MapSegment& segment : m_map.segments) {
        const int x0 = ColumnOf(segment.start);
        // The end column is exclusive. A segment too small to fill a column still gets one, and
        // one without bytes gets two, so that it can be noticed.
        const int x1 = std::max(ColumnOf(segment.end), x0 + (segment.end == segment.start ? 2 : 1));
        if (x < x0 || x >= x1)
            continue;
        // On equal order the later segment wins, as the stable sort in paintEvent draws it last.
        if (best == nullptr || MapDrawOrder(segment.kind) >= MapDrawOrder(best->kind))
            best = &segment;
    }
    return best;
}

QString DamageMapWidget::ToolTipAt(int x) const
{
    const MapSegment* segment = SegmentAt(x);
    return segment == nullptr ? QString() : ToQt(DescribeSegment(*segment)).trimmed();
}

std::vector<MapKind> DamageMapWidget::ShownKinds() const
{
    std::vector<MapKind> kinds;
    for (const MapSegment& segment : m_map.segments) {
        kinds.push_back(segment.kind);
        if (segment.kind == MapKind::Salvaged && segment.recovered < segment.size)
            kinds.push_back(MapKind::Lost);
    }
    // Sorting comes first because unique drops only neighbouring duplicates; it also puts the
    // legend in the order of the MapKind values.
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    return kinds;
}

QSize DamageMapWidget::sizeHint() const
{
    return {480, kStripHeight + 6 + 2 * kLegendRow};
}

QSize DamageMapWidget::minimumSizeHint() const
{
    return {120, kStripHeight + 6 + 2 * kLegendRow};
}

bool DamageMapWidget::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = help->pos().y() <= kStripHeight + 1 ? ToolTipAt(help->pos().x()) : QString();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        // Tooltip requests end here even when there is nothing to show, so the base class does not
        // handle them.
        return true;
    }
    return QWidget::event(event);
}

void DamageMapWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->position().y() <= kStripHeight + 1) {
        const MapSegment* segment = SegmentAt(static_cast<int>(event->position().x()));
        if (segment != nullptr && segment->name.IsNotEmpty()) {
            emit entryClicked(ToQt(segment->name));
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void DamageMapWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(Qt::white);
    painter.drawRect(0, 0, StripWidth() + 1, kStripHeight + 1);
    painter.setPen(Qt::NoPen);

    std::vector<const MapSegment*> order;
    for (const MapSegment& segment : m_map.segments)
        order.push_back(&segment);
    std::stable_sort(order.begin(), order.end(), [](const MapSegment* a, const MapSegment* b) {
        return MapDrawOrder(a->kind) < MapDrawOrder(b->kind);
    });
    // Entries of one state stay apart by a thin line where each begins; drawn under the
    // damage, which must never be hidden by one.
    bool separated = false;
    auto separate = [&] {
        for (const MapSegment& segment : m_map.segments) {
            const int x0 = ColumnOf(segment.start);
            // A segment under four columns gets no line, which would cover too much of it.
            if (segment.name.IsNotEmpty() && x0 > 1 && ColumnOf(segment.end) - x0 >= 4)
                painter.fillRect(x0, 1, 1, kStripHeight, Qt::white);
        }
        separated = true;
    };
    for (const MapSegment* segment : order) {
        if (!separated && MapDrawOrder(segment->kind) >= MapDrawOrder(MapKind::NotChecked))
            separate();
        // A segment starting at the very end of the file would land on the frame (column 101 of
        // 100), so it is pulled back into the last column. The width is then cut to what is left
        // of the strip, and stays at least 1.
        const int x0 = std::min(ColumnOf(segment->start), StripWidth());
        const int x1 = std::max(ColumnOf(segment->end), x0 + (segment->end == segment->start ? 2 : 1));
        const int w = std::min(x1, StripWidth() + 1) - x0;
        // The whole segment is painted as lost, then its front over it: 250 of 1000 bytes
        // recovered in 40 columns colour 10 of them. At least one column shows as salvaged.
        if (segment->kind == MapKind::Salvaged && segment->size > 0) {
            painter.fillRect(x0, 1, w, kStripHeight, ToQColor(ColourOf(MapKind::Lost)));
            const long double part = static_cast<long double>(std::min(segment->recovered, segment->size)) /
                                     static_cast<long double>(segment->size);
            painter.fillRect(x0, 1, std::max(1, static_cast<int>(part * w)), kStripHeight,
                             ToQColor(ColourOf(MapKind::Salvaged)));
        } else {
            painter.fillRect(x0, 1, w, kStripHeight, ToQColor(ColourOf(segment->kind)));
        }
    }
    if (!separated)
        separate();

    // The legend, wrapped to the width.
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    int x = 0;
    int y = kStripHeight + 6;
    for (const MapKind kind : ShownKinds()) {
        const QString label = kind == MapKind::Salvaged ? QStringLiteral("salvaged part")
                                                        : QString::fromLatin1(MapKindLabel(kind));
        const int itemWidth = 12 + 4 + metrics.horizontalAdvance(label) + 14;
        // Testing x > 0 keeps a label wider than the widget from leaving an empty row above it.
        if (x > 0 && x + itemWidth > width()) {
            x = 0;
            y += kLegendRow;
        }
        painter.fillRect(x, y + 2, 12, 12, ToQColor(ColourOf(kind)));
        painter.drawText(QRect(x + 16, y, itemWidth, kLegendRow - 2), Qt::AlignLeft | Qt::AlignVCenter, label);
        x += itemWidth;
    }
}
