#include "ui/EntryViews.h"

#include "ui/RowSorting.h"

#include <QHeaderView>
#include <QStyledItemDelegate>

#include <set>

namespace {

// Every item of the icon and list modes takes one size, the cell of its grid: the list lays
// out 65,535 items without measuring each, and no name is cut to the first item's width.
class GridCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void SetCell(const QSize& cell) { m_cell = cell; }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return m_cell.isValid() ? m_cell : QStyledItemDelegate::sizeHint(option, index);
    }

private:
    QSize m_cell;
};

struct ListLayout {
    QListView::ViewMode mode;
    QListView::Flow flow;
    bool wordWrap;
    int iconSize;
    QSize grid;
};

} // namespace

EntryViews::EntryViews(EntryListModel& model, EntryTable::TextSource emptyText, EntryTable::DragStarter drag,
                       QWidget* parent)
    : QStackedWidget(parent), m_model(model), m_table(new EntryTable(emptyText, drag, this)),
      m_list(new EntryList(emptyText, drag, this))
{
    addWidget(m_table);
    addWidget(m_list);
}

void EntryViews::Initialise()
{
    m_table->setModel(&m_model);
    for (QAbstractItemView* view : Both())
        ConfigureEntryView(*view);

    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setIconSize(QSize(16, 16));
    m_table->verticalHeader()->hide();
    // Fixed row heights keep 65,535 rows cheap to lay out.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(false);
    for (int c = 0; c < EntryListModel::kColumnCount; ++c)
        m_columnWidths[static_cast<std::size_t>(c)] = EntryListModel::ColumnWidth(c);
    connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (m_table->model() == &m_model && section >= 0 && section < EntryListModel::kColumnCount)
            m_columnWidths[static_cast<std::size_t>(section)] = size;
    });

    m_list->setItemDelegate(new GridCellDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(2000);
    m_list->setMovement(QListView::Static);
    m_list->setResizeMode(QListView::Adjust);
}

bool EntryViews::SetMode(int view)
{
    if (view < 0 || view > 3)
        return false; // not a mode: the list stays as it is
    if (view != 1) {
        static const std::array<ListLayout, 4> kLayouts{{
            {QListView::IconMode, QListView::LeftToRight, true, 32, QSize(100, 72)},
            {},
            {QListView::ListMode, QListView::LeftToRight, false, 16, QSize(170, 22)},
            {QListView::ListMode, QListView::TopToBottom, false, 16, QSize(200, 22)},
        }};
        const ListLayout& layout = kLayouts[static_cast<std::size_t>(view)];
        m_list->setViewMode(layout.mode);
        m_list->setFlow(layout.flow);
        m_list->setWrapping(true);
        m_list->setWordWrap(layout.wordWrap);
        m_list->setIconSize(QSize(layout.iconSize, layout.iconSize));
        m_list->setGridSize(layout.grid);
        m_list->setSpacing(0);
    }
    if (auto* cells = dynamic_cast<GridCellDelegate*>(m_list->itemDelegate()))
        cells->SetCell(m_list->gridSize() - QSize(4, 2));
    m_nMode = view;
    // Only the view on screen follows the model: a hidden list would lay out every row
    // again for each batch that arrives.
    if (view == 1) {
        m_list->setModel(nullptr);
        m_table->setModel(&m_model);
    } else {
        m_table->setModel(nullptr);
        m_list->setModel(&m_model);
        m_list->setModelColumn(0);
    }
    RestoreColumnWidths();
    setCurrentWidget(view == 1 ? static_cast<QWidget*>(m_table) : static_cast<QWidget*>(m_list));
    return true;
}

void EntryViews::RestoreColumnWidths()
{
    // The table's header keeps its columns while the table has no model; set them whenever it
    // gets the model back.
    if (m_table->model() != &m_model)
        return;
    QHeaderView* header = m_table->horizontalHeader();
    for (int c = 0; c < EntryListModel::kColumnCount; ++c)
        header->resizeSection(c, m_columnWidths[static_cast<std::size_t>(c)]);
    header->resizeSection(EntryListModel::kStateColumn, 110);
}

QAbstractItemView* EntryViews::Active() const
{
    return static_cast<QAbstractItemView*>(currentWidget());
}

void EntryViews::ShowSortArrow(int key, bool descending)
{
    if (!IsSortKey(key))
        return;
    // Qt draws its ascending indicator as a downward arrow, the arrow this list has always
    // shown for ascending order.
    m_table->horizontalHeader()->setSortIndicator(key - 1, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void EntryViews::FitStateColumn()
{
    if (m_table->model() != &m_model)
        return;
    QHeaderView* header = m_table->horizontalHeader();
    const int before = header->sectionSize(EntryListModel::kStateColumn);
    m_table->resizeColumnToContents(EntryListModel::kStateColumn);
    if (header->sectionSize(EntryListModel::kStateColumn) < before)
        header->resizeSection(EntryListModel::kStateColumn, before);
}

std::vector<int> EntryViews::SelectedRows() const
{
    std::set<int> rows;
    const QAbstractItemView* view = Active();
    if (view->model() != &m_model || view->selectionModel() == nullptr)
        return {};
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

void EntryViews::RepaintRows()
{
    m_table->viewport()->update();
    m_list->viewport()->update();
}
