#include "ui/KeldorView.h"

#include "ui/Commands.h"
#include "ui/Dialogs.h"
#include "ui/DragAndDrop.h"
#include "ui/MainFrame.h"
#include "ui/PreviewWatcher.h"
#include "ui/QtUiPort.h"
#include "ui/RowSorting.h"
#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/Workers.h"
#include "operations/ZipDoc.h"

#include <QDir>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QMimeDatabase>
#include <QShortcut>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <chrono>
#include <set>
#include <utility>

namespace {

// Draws the view's empty-state text when the list has no rows.
void PaintEmptyText(QWidget* viewport, const QString& text)
{
    QPainter painter(viewport);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(QColor(0, 0, 0));
    const QRect area = viewport->rect().adjusted(80, 80, -80, -80);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

// Rows dragged out go through the view, which extracts them first; the model has no drag
// data of its own.
using DragStarter = std::function<void(QAbstractItemView*)>;

class EntryTable : public QTableView {
public:
    EntryTable(std::function<QString()> emptyText, DragStarter drag, QWidget* parent)
        : QTableView(parent), m_emptyText(std::move(emptyText)), m_drag(std::move(drag))
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QTableView::paintEvent(event);
        if (model() != nullptr && model()->rowCount() == 0)
            PaintEmptyText(viewport(), m_emptyText());
    }
    void startDrag(Qt::DropActions) override { m_drag(this); }

private:
    std::function<QString()> m_emptyText;
    DragStarter m_drag;
};

class EntryList : public QListView {
public:
    EntryList(std::function<QString()> emptyText, DragStarter drag, QWidget* parent)
        : QListView(parent), m_emptyText(std::move(emptyText)), m_drag(std::move(drag))
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QListView::paintEvent(event);
        if (model() != nullptr && model()->rowCount() == 0)
            PaintEmptyText(viewport(), m_emptyText());
    }
    void startDrag(Qt::DropActions) override { m_drag(this); }

private:
    std::function<QString()> m_emptyText;
    DragStarter m_drag;
};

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

void ConfigureListBackground(QAbstractItemView* view)
{
    // The list keeps its cream paper in every application look.
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, EntryListModel::Background());
    palette.setColor(QPalette::AlternateBase, EntryListModel::Background());
    palette.setColor(QPalette::Text, Qt::black);
    view->setPalette(palette);
}

QString ToQt(const String& text)
{
    return QString::fromUtf8(text.c_str(), text.Length());
}

// A page with the type's colour and its extension, for desktops without an icon theme (the
// style's one generic file icon would make every row look the same).
QIcon PaintedTypeIcon(const QMimeType& type, const QString& extension)
{
    const QString group = type.name().section(QLatin1Char('/'), 0, 0);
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
        const QRectF band(page.left() + 1, page.bottom() - size * 0.42, page.width() - 1, size * 0.3);
        painter.fillRect(band, colour);
        if (size >= 32 && !extension.isEmpty()) {
            QFont font;
            font.setPixelSize(9);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(band, Qt::AlignCenter, extension.left(4).toUpper());
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}


} // namespace

CKeldorView::CKeldorView(CZipDoc& doc, QtUiPort& port, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_port(port), m_damageBar(new QLabel(this)), m_stack(new QStackedWidget(this)),
      m_table(new EntryTable([this] { return EmptyText(); }, [this](QAbstractItemView* v) { StartDragOut(v); },
                             m_stack)),
      m_list(new EntryList([this] { return EmptyText(); }, [this](QAbstractItemView* v) { StartDragOut(v); },
                           m_stack)),
      m_nSortKey(theSettings.m_nSorting), m_filterBox(new QLineEdit(this)), m_previews(new PreviewWatcher(this))
{
    m_damageBar->setObjectName(QStringLiteral("damageBar"));
    m_damageBar->setWordWrap(true);
    m_damageBar->setMargin(6);
    m_damageBar->setStyleSheet(QStringLiteral(
        "QLabel#damageBar { background: #fff1c2; color: #3a2a00; border-bottom: 1px solid #d9b54a; }"));
    m_damageBar->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_damageBar);
    layout->addWidget(m_filterBox);
    layout->addWidget(m_stack, 1);
    m_stack->addWidget(m_table);
    m_stack->addWidget(m_list);

    m_filterBox->setObjectName(QStringLiteral("filterBox"));
    m_filterBox->setPlaceholderText(QStringLiteral("Filter by name (Ctrl+F)"));
    m_filterBox->setClearButtonEnabled(true);
    m_filterBox->installEventFilter(this);
    connect(m_filterBox, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model.SetFilter(text);
        m_table->viewport()->update();
        m_list->viewport()->update();
    });
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &CKeldorView::FocusFilter);

    connect(m_previews, &PreviewWatcher::previewChanged, this, &CKeldorView::OnPreviewChanged);
    connect(this, &CKeldorView::operationEnded, this, &CKeldorView::OnOperationEnded);
    setAcceptDrops(true);
}

CKeldorView::~CKeldorView()
{
    // The mode and the key outlive the run; the direction does not.
    if (m_bInitialised) {
        theSettings.m_nView = m_nViewMode;
        theSettings.m_nSorting = m_nSortKey;
    }
}

void CKeldorView::OnInitialUpdate(CMainFrame* frame)
{
    m_model.Clear();
    if (!m_bInitialised) {
        m_pMainFrame = frame;
        m_model.SetIconSource([this](int index) { return IconOf(index); });

        m_table->setModel(&m_model);
        for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_table), static_cast<QAbstractItemView*>(m_list)}) {
            ConfigureListBackground(view);
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            view->setContextMenuPolicy(Qt::CustomContextMenu);
            view->setEditTriggers(QAbstractItemView::NoEditTriggers);
            view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            view->installEventFilter(this);
            view->viewport()->installEventFilter(this);
            view->viewport()->setAcceptDrops(true);
            view->setDragEnabled(true);
            view->setDragDropMode(QAbstractItemView::DragDrop);
            view->setDefaultDropAction(Qt::CopyAction);
            connect(view, &QWidget::customContextMenuRequested, this,
                    [this, view](const QPoint& pos) { ShowContextMenu(view->viewport(), pos); });
            connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
                // Only the Name column previews; the others are for reading.
                if (index.column() == 0 && IsCommandEnabled(cmd::PreviewSelected))
                    OnCommand(cmd::PreviewSelected);
            });
        }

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
        connect(header, &QHeaderView::sectionClicked, this, &CKeldorView::OnHeaderClick);

        m_list->setItemDelegate(new GridCellDelegate(m_list));
        m_list->setUniformItemSizes(true);
        m_list->setLayoutMode(QListView::Batched);
        m_list->setBatchSize(2000);
        m_list->setMovement(QListView::Static);
        m_list->setResizeMode(QListView::Adjust);

        SetViewMode(theSettings.m_nView);
        m_bInitialised = true;
    }
    ResortList();
    OnUpdate();
}

void CKeldorView::ConfigureTableHeader()
{
    // The table's header keeps its columns while the table has no model; set them whenever it
    // gets the model back.
    if (m_table->model() != &m_model)
        return;
    QHeaderView* header = m_table->horizontalHeader();
    for (int c = 0; c < EntryListModel::kColumnCount; ++c)
        header->resizeSection(c, m_columnWidths[static_cast<std::size_t>(c)]);
    header->resizeSection(EntryListModel::kStateColumn, 110);
    UpdateSortArrow();
}

void CKeldorView::OnUpdate()
{
    OnArchiveChanged();
    DropPendingRows();
    m_model.Clear();
    m_nCorruptFound = 0;
    if (m_doc.IsArchiveOpen())
        m_doc.StartList();
    UpdateDamageBar();
    m_table->viewport()->update();
    m_list->viewport()->update();
}

void CKeldorView::FlushRows(std::size_t limit)
{
    if (m_pendingPos >= m_pending.size()) {
        m_pending = m_port.TakeRows();
        m_pendingPos = 0;
    }
    const std::size_t count = std::min(limit, m_pending.size() - m_pendingPos);
    if (count == 0)
        return;
    const auto first = m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingPos);
    std::vector<EntryRow> batch(std::make_move_iterator(first),
                                std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
    m_pendingPos += count;
    if (m_pendingPos >= m_pending.size()) {
        m_pending.clear();
        m_pendingPos = 0;
    }
    m_model.Append(std::move(batch));
}

bool CKeldorView::HasPendingRows() const
{
    return m_pendingPos < m_pending.size() || m_port.HasRows();
}

void CKeldorView::DropPendingRows()
{
    m_port.DropRows();
    m_pending.clear();
    m_pendingPos = 0;
    m_bResortPending = false;
}

void CKeldorView::OnIdleWork()
{
    // A share per turn keeps each turn of the event loop short however fast rows arrive.
    constexpr std::size_t kRowsPerTurn = 4000;
    FlushRows(kRowsPerTurn);

    if (m_sortResult.valid() && m_sortResult.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        const std::vector<std::uint32_t> order = m_sortResult.get();
        m_model.ApplyOrder(*m_sortJob, order); // refused when the rows changed meanwhile
        m_sortJob.reset();
    }
    if (m_bResortPending && !HasPendingRows() && !m_sortResult.valid()) {
        m_bResortPending = false;
        if (!IsSortKey(m_nSortKey))
            return;
        UpdateSortArrow();
        m_sortJob = std::make_shared<const EntryListModel::SortJob>(m_model.PrepareSort(m_nSortKey, m_bSortDescending));
        m_sortResult = std::async(std::launch::async,
                                  [job = m_sortJob] { return EntryListModel::ComputeOrder(*job); });
    }

    // Work that had to wait until no worker uses the archive any more.
    if (IsAnyOperationRunning())
        return;
    if (!m_cutShortCheck.empty())
        MarkCutShort();
    if (!m_pendingOpen.isEmpty()) {
        const QString path = std::exchange(m_pendingOpen, QString());
        emit openArchiveWanted(path);
        return;
    }
    if (m_bRetryPending) {
        m_bRetryPending = false;
        const std::vector<String> names = std::exchange(m_retryNames, {});
        if (m_doc.RetryWithNewPassword(names)) {
            // The rows the password did not open are judged afresh (the report of the run
            // cannot have arrived yet: it is posted to this thread).
            for (const String& name : names)
                m_model.MarkDamage(name, RowDamage::None);
            UpdateDamageBar();
        }
        return;
    }
    if (!m_pendingAdd.empty() && !HasPendingRows()) {
        const std::vector<ZAT_DATA> jobs = std::exchange(m_pendingAdd, {});
        // Only into the archive it was meant for: a listing cancelled meanwhile closes it.
        if (m_doc.IsArchiveOpen() && m_doc.GetPathName().View() == m_pendingAddArchive.View())
            m_doc.StartAdd(jobs);
        return;
    }
    if (!m_updatesWanted.empty() && !HasPendingRows() && !m_sortResult.valid()) {
        const auto [name, path] = m_updatesWanted.front();
        m_updatesWanted.erase(m_updatesWanted.begin());
        OnPreviewChanged(name, path);
    }
}

bool CKeldorView::IsBusy() const
{
    return HasPendingRows() || m_bResortPending || m_sortResult.valid() || !m_pendingAdd.empty() ||
           !m_pendingOpen.isEmpty() || !m_cutShortCheck.empty() || m_bRetryPending;
}

void CKeldorView::OnWorkerStarted()
{
    if (m_pMainFrame != nullptr)
        m_pMainFrame->ShowProgress();
    emit operationStarted();
}

void CKeldorView::OnWorkerEnded()
{
    if (m_pMainFrame != nullptr)
        m_pMainFrame->HideProgress();
    emit operationEnded();
}

void CKeldorView::OnListCleared()
{
    DropPendingRows();
    m_model.Clear();
}

void CKeldorView::OnResortWanted()
{
    // The worker need not wait for the sort: it runs once every row is shown (OnIdleWork).
    m_bResortPending = true;
}

void CKeldorView::OnReportReady(WorkerReport& report)
{
    ApplyReport(report.data);
    if (report.show) {
        CReportDlg dialog(report.text, this);
        emit reportShown(dialog.ReportText());
        RunDialog(dialog);
    }
    if (report.askPasswordAgain)
        AskPasswordAgain(report.data);
    if (report.show && report.data.kind == ReportKind::Repair)
        OfferRepairedArchive(report.data);
}

OverwriteReply CKeldorView::OnOverwriteQuestion(const String& target)
{
    static_assert(OVERWRITE_YES == 1 && OVERWRITE_YES_TO_ALL == 2 && OVERWRITE_NO == 3 && OVERWRITE_CANCEL == 4 &&
                      OVERWRITE_NO_TO_ALL == 5,
                  "the dialog's choices are the answers");
    COverwriteDlg dialog(target, this);
    RunDialog(dialog);
    OverwriteReply reply;
    reply.answer = dialog.Choice() == 0 ? OVERWRITE_CANCEL : static_cast<OverwriteAnswer>(dialog.Choice());
    return reply;
}

int CKeldorView::RunDialog(QDialog& dialog)
{
    return m_runDialog ? m_runDialog(dialog) : dialog.exec();
}

std::vector<int> CKeldorView::SelectedRows() const
{
    std::set<int> rows;
    const auto* view = static_cast<const QAbstractItemView*>(ActiveView());
    if (view->model() != &m_model || view->selectionModel() == nullptr)
        return {};
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

void CKeldorView::GetSelectedEntryNames(std::vector<String>& names) const
{
    names.clear();
    for (const int row : SelectedRows())
        names.push_back(m_model.FullName(row));
}

void CKeldorView::GetAllEntryNames(std::vector<String>& names) const
{
    // The whole archive, whatever the filter shows.
    names = m_model.AllFullNames();
}

void CKeldorView::SortList(int key)
{
    m_nSortKey = key;
    UpdateSortArrow();
    m_model.Sort(key, m_bSortDescending);
}

void CKeldorView::ResortList()
{
    if (IsSortKey(m_nSortKey))
        SortList(m_nSortKey);
}

void CKeldorView::OnHeaderClick(int column)
{
    if (column < 0 || column >= EntryListModel::kColumnCount) {
        UpdateSortArrow(); // the state column is not a sort key: the arrow stays where it was
        return;
    }
    m_bSortDescending = (column + 1 == m_nSortKey) && !m_bSortDescending;
    SortList(column + 1);
}

void CKeldorView::UpdateSortArrow()
{
    if (!IsSortKey(m_nSortKey))
        return;
    // Qt draws its ascending indicator as a downward arrow, the arrow this list has always
    // shown for ascending order.
    m_table->horizontalHeader()->setSortIndicator(m_nSortKey - 1,
                                                  m_bSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CKeldorView::SetViewMode(int view)
{
    switch (view) {
    case 0:
        m_list->setViewMode(QListView::IconMode);
        m_list->setFlow(QListView::LeftToRight);
        m_list->setWrapping(true);
        m_list->setWordWrap(true);
        m_list->setIconSize(QSize(32, 32));
        m_list->setGridSize(QSize(100, 72));
        m_list->setSpacing(0);
        break;
    case 2:
        m_list->setViewMode(QListView::ListMode);
        m_list->setFlow(QListView::LeftToRight);
        m_list->setWrapping(true);
        m_list->setWordWrap(false);
        m_list->setIconSize(QSize(16, 16));
        m_list->setGridSize(QSize(170, 22));
        m_list->setSpacing(0);
        break;
    case 3:
        m_list->setViewMode(QListView::ListMode);
        m_list->setFlow(QListView::TopToBottom);
        m_list->setWrapping(true);
        m_list->setWordWrap(false);
        m_list->setIconSize(QSize(16, 16));
        m_list->setGridSize(QSize(200, 22));
        m_list->setSpacing(0);
        break;
    case 1:
        break;
    default:
        return; // not a mode: the list stays as it is
    }
    if (auto* cells = dynamic_cast<GridCellDelegate*>(m_list->itemDelegate()))
        cells->SetCell(m_list->gridSize() - QSize(4, 2));
    m_nViewMode = view;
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
    ConfigureTableHeader();
    m_stack->setCurrentWidget(view == 1 ? static_cast<QWidget*>(m_table) : static_cast<QWidget*>(m_list));
}

QWidget* CKeldorView::ActiveView() const
{
    return m_stack->currentWidget();
}

QString CKeldorView::EmptyText() const
{
    if (m_doc.IsArchiveOpen() && m_model.TotalRows() > 0)
        return QStringLiteral("No file of this Zip File matches the filter \"%1\".").arg(m_model.Filter());
    if (m_doc.IsArchiveOpen())
        return QStringLiteral("This Zip File is empty. You can add files to it by right-clicking here.");
    return QStringLiteral("Open a Zip File to view its contents here (and possibly repair it)");
}

QString CKeldorView::DamageNotice() const
{
    if (!m_doc.IsArchiveOpen())
        return {};
    QString notice;
    if (m_doc.IsHeaderDamaged())
        notice = QStringLiteral("This Zip File is damaged: its central directory could not be read, so Keldor "
                                "rebuilt the list of files from the local file headers. Test it to find the "
                                "corrupt files, or repair it to make a working copy.");
    if (m_nCorruptFound > 0) {
        if (!notice.isEmpty())
            notice += QLatin1Char(' ');
        notice += m_nCorruptFound == 1 ? QStringLiteral("1 file failed its test; it is marked in red.")
                                       : QStringLiteral("%1 files failed their test; they are marked in red.")
                                             .arg(m_nCorruptFound);
    }
    // What kinds of trouble, so the user knows at once whether a password or a repair helps.
    QStringList kinds;
    for (const RowDamage damage : {RowDamage::CorruptData, RowDamage::CutShort, RowDamage::WrongPassword,
                                   RowDamage::MissingPassword, RowDamage::Failed, RowDamage::NotChecked}) {
        const int count = m_model.CountOf(damage);
        if (count > 0)
            kinds.push_back(QStringLiteral("%1 %2").arg(count).arg(EntryListModel::DamageText(damage)));
    }
    if (!kinds.isEmpty() && (m_nCorruptFound > 0 || m_model.CountOf(RowDamage::Failed) > 0 ||
                             m_model.CountOf(RowDamage::WrongPassword) > 0 ||
                             m_model.CountOf(RowDamage::MissingPassword) > 0 ||
                             m_model.CountOf(RowDamage::NotChecked) > 0)) {
        if (!notice.isEmpty())
            notice += QLatin1Char(' ');
        notice += QStringLiteral("State: %1.").arg(kinds.join(QStringLiteral(", ")));
    }
    return notice;
}

void CKeldorView::UpdateDamageBar()
{
    const QString notice = DamageNotice();
    m_damageBar->setText(QStringLiteral("\u26a0  ") + notice);
    m_damageBar->setVisible(!notice.isEmpty());
    // The states with their salvaged figures are read whole, not cut off by the column.
    if (m_table->model() == &m_model && !notice.isEmpty()) {
        QHeaderView* header = m_table->horizontalHeader();
        const int before = header->sectionSize(EntryListModel::kStateColumn);
        m_table->resizeColumnToContents(EntryListModel::kStateColumn);
        if (header->sectionSize(EntryListModel::kStateColumn) < before)
            header->resizeSection(EntryListModel::kStateColumn, before);
    }
}

void CKeldorView::ShowContextMenu(QWidget* viewport, const QPoint& pos)
{
    if (!m_doc.IsArchiveOpen())
        return;
    const auto* view = static_cast<QAbstractItemView*>(viewport->parentWidget());
    const QModelIndex index = view->indexAt(pos);
    if (index.isValid() && !view->selectionModel()->isSelected(index))
        view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    emit contextMenuWanted(index.isValid(), viewport->mapToGlobal(pos));
}

QIcon CKeldorView::IconOf(int index)
{
    static const QIcon fallback = QFileIconProvider().icon(QFileIconProvider::File);
    if (index < 0)
        return fallback;
    if (index >= static_cast<int>(m_smallIcons.size()))
        m_smallIcons.resize(static_cast<std::size_t>(index) + 1);
    QIcon& icon = m_smallIcons[static_cast<std::size_t>(index)];
    if (!icon.isNull())
        return icon;
    if (index == 0) {
        icon = QIcon::fromTheme(QStringLiteral("application-x-executable"), fallback);
    } else if (auto entry = m_doc.GetIconCache().At(index)) {
        // Asked once per extension: the result stays in m_smallIcons.
        const QMimeType type = QMimeDatabase().mimeTypeForName(ToQt(entry->iconName));
        icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        if (icon.isNull())
            icon = PaintedTypeIcon(type, ToQt(entry->extension));
    } else {
        icon = fallback;
    }
    return icon;
}

bool CKeldorView::IsCommandEnabled(int id) const
{
    const bool idle = !IsAnyOperationRunning() && !IsBusy();
    const bool open = m_doc.IsArchiveOpen();
    switch (id) {
    case cmd::PreviewSelected:
    case cmd::ExtractSelected:
    case cmd::TestSelected:
    case cmd::RemoveSelected:
        return idle && open && !SelectedRows().empty();
    case cmd::AddFile:
    case cmd::AddFolder:
    case cmd::Refresh:
    case cmd::ExtractAll:
    case cmd::TestAll:
    case cmd::Repair:
        return idle && open;
    case cmd::ModeLargeIcons:
    case cmd::ModeSmallIcons:
    case cmd::ModeTable:
    case cmd::ModeList:
    case cmd::SortByName:
    case cmd::SortByType:
    case cmd::SortBySize:
    case cmd::SortByRate:
    case cmd::SortByPacked:
    case cmd::SortByPath:
        return true;
    default:
        return false;
    }
}

bool CKeldorView::IsCommandChecked(int id) const
{
    if (const int view = ViewOfModeCommand(id); view >= 0)
        return view == m_nViewMode;
    if (id >= cmd::SortByName && id <= cmd::SortByPath)
        return id - cmd::SortByName + 1 == m_nSortKey;
    return false;
}

bool CKeldorView::OnCommand(int id)
{
    if (const int view = ViewOfModeCommand(id); view >= 0) {
        SetViewMode(view);
        return true;
    }
    if (id >= cmd::SortByName && id <= cmd::SortByPath) {
        m_bSortDescending = false;
        SortList(id - cmd::SortByName + 1);
        return true;
    }
    if (!IsCommandEnabled(id))
        return false;
    switch (id) {
    case cmd::PreviewSelected:
        Preview();
        return true;
    case cmd::ExtractSelected:
        ExtractSelected();
        return true;
    case cmd::TestSelected: {
        std::vector<String> names;
        GetSelectedEntryNames(names);
        TestNames(names);
        return true;
    }
    case cmd::RemoveSelected:
        RemoveSelected();
        return true;
    case cmd::AddFile:
        AddFileCommand();
        return true;
    case cmd::AddFolder:
        AddFolderCommand();
        return true;
    case cmd::Refresh:
        OnUpdate();
        return true;
    case cmd::ExtractAll:
        ExtractAll();
        return true;
    case cmd::TestAll: {
        std::vector<String> names;
        GetAllEntryNames(names);
        TestNames(names);
        return true;
    }
    case cmd::Repair:
        RepairCommand();
        return true;
    default:
        return false;
    }
}

bool CKeldorView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_filterBox) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape || key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Escape gives up the filter; the others take the user on to the rows.
                if (key == Qt::Key_Escape)
                    m_filterBox->clear();
                ActiveView()->setFocus();
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete) {
            if (IsCommandEnabled(cmd::RemoveSelected))
                OnCommand(cmd::RemoveSelected);
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (IsCommandEnabled(cmd::PreviewSelected))
                OnCommand(cmd::PreviewSelected);
            return true;
        }
        break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        const bool ours = drag->source() == m_table || drag->source() == m_list;
        if (!ours && drag->mimeData()->hasUrls() && AcceptsDrops()) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const bool ours = drop->source() == m_table || drop->source() == m_list;
        if (ours || !drop->mimeData()->hasUrls()) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The drop has to finish before any question is asked: the file manager waits for it.
        const QStringList paths = LocalPathsOf(*drop->mimeData());
        QMetaObject::invokeMethod(this, [this, paths] { DropPaths(paths); }, Qt::QueuedConnection);
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void CKeldorView::FocusFilter()
{
    m_filterBox->setFocus(Qt::ShortcutFocusReason);
    m_filterBox->selectAll();
}
