#pragma once
// The report's picture of the damage: the archive file as a strip from its first byte to its
// last, each entry a segment in the colour of its state (a salvaged one's recovered front in
// its own colour), with a legend of the states shown. Pointing at a segment shows its
// tooltip (name, offsets, bytes recovered); clicking an entry asks for its row.

#include "operations/ArchiveMap.h"

#include <QWidget>

class DamageMapWidget : public QWidget {
    Q_OBJECT
public:
    explicit DamageMapWidget(QWidget* parent = nullptr);

    void SetMap(ArchiveMap map);
    const ArchiveMap& Map() const { return m_map; }

    // The segment under column x of the strip: of those sharing the column, the one drawn on
    // top (damage before intact bytes). nullptr outside the strip.
    const MapSegment* SegmentAt(int x) const;
    // The column where byte offset is drawn.
    int ColumnOf(std::uint64_t offset) const;
    QString ToolTipAt(int x) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // An entry's segment was clicked: its full stored name.
    void entryClicked(const QString& name);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The states on the strip, in legend order; a salvaged entry's lost rest counts as lost.
    std::vector<MapKind> ShownKinds() const;
    int StripWidth() const { return std::max(width() - 2, 1); }

    ArchiveMap m_map;
    static constexpr int kStripHeight = 22;
    static constexpr int kLegendRow = 18;
};
