/*
 * Supplies the empty-state wording, its painting and the common view setup that the table and the
 * icon grid share. The views ask for the text while their model shows no rows.
 */
#include "ui/EntryItemView.h"

#include "ui/EntryListModel.h"

#include <QPainter>

QString EmptyListText(bool archiveOpen, const EntryListModel& model)
{
    // Called when no row shows, so rows in the total mean that the filter hides them all.
    if (archiveOpen && model.TotalRows() > 0)
        return QStringLiteral("No file of this Zip File matches the filter \"%1\".").arg(model.Filter());
    if (archiveOpen)
        return QStringLiteral("This Zip File is empty. You can add files to it by right-clicking here.");
    return QStringLiteral("Open a Zip File to view its contents here (and possibly repair it)");
}

void PaintEmptyText(QWidget* viewport, const QString& text)
{
    QPainter painter(viewport);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(QColor(0, 0, 0));
    // An 80 pixel margin on each side: a 500 by 300 viewport leaves 340 by 140 for the wrapped
    // text.
    const QRect area = viewport->rect().adjusted(80, 80, -80, -80);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

void ConfigureEntryView(QAbstractItemView& view)
{
    // The list keeps its cream paper in every application look.
    QPalette palette = view.palette();
    palette.setColor(QPalette::Base, EntryListModel::Background());
    palette.setColor(QPalette::AlternateBase, EntryListModel::Background());
    // Black is fixed along with the paper, since a dark look's light text would be hard to read on
    // cream.
    palette.setColor(QPalette::Text, Qt::black);
    view.setPalette(palette);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setContextMenuPolicy(Qt::CustomContextMenu);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}
