#pragma once
// The table and the icon grid of the archive list are one widget over two Qt bases: both draw
// the empty-state text while the model has no rows, and both hand a drag out to the view, which
// extracts the rows first (the model has no drag data of its own).

#include <QListView>
#include <QTableView>

#include <functional>
#include <utility>

class EntryListModel;

// The text drawn while the list has no rows: what to do first, or that the filter hides all.
QString EmptyListText(bool archiveOpen, const EntryListModel& model);
void PaintEmptyText(QWidget* viewport, const QString& text);
// What both faces share: the cream paper, extended selection, no editing, a menu of our own.
void ConfigureEntryView(QAbstractItemView& view);

template <class Base>
class EntryItemView : public Base {
public:
    using TextSource = std::function<QString()>;
    using DragStarter = std::function<void(QAbstractItemView*)>;

    EntryItemView(TextSource emptyText, DragStarter drag, QWidget* parent)
        : Base(parent), m_emptyText(std::move(emptyText)), m_drag(std::move(drag))
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        Base::paintEvent(event);
        if (this->model() != nullptr && this->model()->rowCount() == 0)
            PaintEmptyText(this->viewport(), m_emptyText());
    }
    void startDrag(Qt::DropActions) override { m_drag(this); }

private:
    TextSource m_emptyText;
    DragStarter m_drag;
};

using EntryTable = EntryItemView<QTableView>;
using EntryList = EntryItemView<QListView>;
