/*
 * Keeps the rows of the open archive on show and says what became of the work done on them.
 * OnUpdate empties the model and starts a listing; the rows that arrive wait in m_rows until
 * FlushRows moves them on to m_model, which the list faces draw from. BeginWork notes what the
 * user started, and SummariseWork turns that note and the port's step counts into a message when
 * the worker ends. OnInitialUpdate has to run once before the faces pass on keys, drags or header
 * clicks. The sort key and direction live here and go to the model with each sort.
 */
#include "ui/KeldorView.h"

#include "ui/Commands.h"
#include "ui/DamageBanner.h"
#include "ui/Dialogs.h"
#include "ui/EntryViews.h"
#include "ui/MainFrame.h"
#include "ui/NameFilterBox.h"
#include "ui/PreviewWatcher.h"
#include "ui/QtText.h"
#include "ui/QtUiPort.h"
#include "ui/RowSorting.h"
#include "app/Settings.h"
#include "operations/Workers.h"
#include "operations/ZipDoc.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QTimer>
#include <QVBoxLayout>

// m_model has to be declared before m_rows and m_views in the class, since both receive it while
// the members are being built. The child widgets are owned by this widget through Qt's parent
// link, so there is no delete for them in the destructor.
CKeldorView::CKeldorView(CZipDoc& doc, QtUiPort& port, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_port(port), m_rows(port, m_model), m_icons(doc.GetIconCache()),
      m_damageBar(new DamageBanner(this)),
      m_views(new EntryViews(
          m_model, [this] { return EmptyText(); }, [this](QAbstractItemView* v) { StartDragOut(v); }, this)),
      m_nSortKey(theSettings.m_nSorting), m_filterBox(new NameFilterBox([this] { ActiveView()->setFocus(); }, this)),
      m_previews(new PreviewWatcher(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_damageBar);
    layout->addWidget(m_filterBox);
    layout->addWidget(m_views, 1);

    connect(m_filterBox, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Forgetting the listed archive marks the typed text as meant for the next one: OnUpdate
        // clears the filter only when m_listedArchive is not empty.
        if (!m_doc.IsArchiveOpen())
            m_listedArchive = String();
        m_model.SetFilter(text);
        m_views->RepaintRows();
    });
    connect(m_damageBar, &QLabel::linkActivated, this, [this](const QString& link) {
        if (link == QLatin1String(kJoinVolumesLink))
            emit joinVolumesWanted();
    });
    connect(m_previews, &PreviewWatcher::previewChanged, this, &CKeldorView::OnPreviewChanged);
    connect(this, &CKeldorView::operationEnded, this, &CKeldorView::OnOperationEnded);
    setAcceptDrops(true);
}

CKeldorView::~CKeldorView()
{
    // The mode and the key outlive the run; the direction does not.
    if (m_bInitialised) {
        // The child widgets are deleted by the QWidget base after this body, so m_views can still
        // be asked for its mode. Without an initial update nothing is stored, and the settings
        // keep their values.
        theSettings.m_nView = m_views->Mode();
        theSettings.m_nSorting = m_nSortKey;
    }
}

void CKeldorView::OnInitialUpdate(CMainFrame* frame)
{
    m_model.Clear();
    // Later calls skip this block; running it twice would connect every signal again and double
    // the reactions to a click.
    if (!m_bInitialised) {
        m_pMainFrame = frame;
        m_model.SetIconSource([this](int index) { return m_icons.At(index); });
        m_views->Initialise();
        // Both the face and its viewport are filtered, because key events go to the focused view
        // while drag events arrive at its viewport.
        for (QAbstractItemView* view : m_views->Both()) {
            view->installEventFilter(this);
            view->viewport()->installEventFilter(this);
            EnableDragAndDrop(*view);
            connect(view, &QWidget::customContextMenuRequested, this,
                    [this, view](const QPoint& pos) { ShowContextMenu(view->viewport(), pos); });
            connect(view, &QAbstractItemView::doubleClicked, this, &CKeldorView::OnRowDoubleClicked);
        }
        // Counted once per burst of changes: a listing adds rows thousands at a time.
        auto* countTimer = new QTimer(this);
        countTimer->setSingleShot(true);
        countTimer->setInterval(50);
        connect(countTimer, &QTimer::timeout, this, &CKeldorView::countsChanged);
        // A running timer is left alone, not restarted. Changes at 0, 20 and 40 ms give one
        // countsChanged at about 50 ms, and a long listing still refreshes the counts as it goes
        // instead of only at its end.
        const auto due = [countTimer] {
            if (!countTimer->isActive())
                countTimer->start();
        };
        for (QAbstractItemView* view : m_views->Both())
            if (view->selectionModel() != nullptr)
                connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, due);
        connect(&m_model, &QAbstractItemModel::rowsInserted, this, due);
        connect(&m_model, &QAbstractItemModel::modelReset, this, due);
        connect(&m_model, &QAbstractItemModel::layoutChanged, this, due);
        connect(&m_model, &QAbstractItemModel::rowsRemoved, this, due);
        connect(m_views->Table()->horizontalHeader(), &QHeaderView::sectionClicked, this,
                &CKeldorView::OnHeaderClick);
        SetViewMode(theSettings.m_nView);
        m_bInitialised = true;
    }
    // The model is empty here, so this mainly sets the key and arrow before OnUpdate starts the
    // rows coming.
    ResortList();
    OnUpdate();
}

void CKeldorView::OnUpdate()
{
    OnArchiveChanged();
    // Waiting rows go before the model is cleared; otherwise a later flush would add rows of the
    // previous listing to the new one. A re-sort still owed to those rows is dropped with them.
    DropPendingRows();
    m_model.Clear();
    m_nCorruptFound = 0;
    m_bTestedWhole = m_bWholeTestRunning = false;
    m_split.reset();
    // A filter belongs to the archive it was typed for: another one opens with every row
    // shown. One typed while nothing is open is for the archive opened next.
    if (m_doc.IsArchiveOpen() && m_doc.GetPathName().View() != m_listedArchive.View()) {
        if (!m_listedArchive.IsEmpty())
            m_filterBox->clear();
        m_listedArchive = m_doc.GetPathName();
    }
    if (m_doc.IsArchiveOpen()) {
        m_split = m_doc.SplitVolume();
        m_doc.StartList();
    }
    // Comes after the counts and m_split are set afresh, as the notice is built from them.
    UpdateDamageBar();
    m_views->RepaintRows();
}

void CKeldorView::FlushRows(std::size_t limit)
{
    m_rows.Flush(limit);
}

bool CKeldorView::HasPendingRows() const
{
    return m_rows.HasPendingRows();
}

void CKeldorView::DropPendingRows()
{
    m_rows.Drop();
    m_bResortPending = false;
}

void CKeldorView::OnWorkerStarted()
{
    if (m_pMainFrame != nullptr)
        m_pMainFrame->ShowProgress();
    if (m_doc.IsOpening()) {
        // The list says what is being read; the window stays usable (Cancel, Close, Open).
        m_views->setCursor(Qt::BusyCursor);
        m_views->RepaintRows();
        emit countsChanged();
    }
    emit operationStarted();
}

void CKeldorView::OnOpenEnded()
{
    m_views->unsetCursor();
    m_views->RepaintRows();
    emit countsChanged();
}

void CKeldorView::OnWorkerEnded()
{
    if (m_pMainFrame != nullptr)
        m_pMainFrame->HideProgress();
    // What the open found is taken on a turn of the window's timer once the worker is gone;
    // one turn soon after it ends spares waiting for the next.
    if (m_doc.IsOpening() && m_pMainFrame != nullptr)
        QTimer::singleShot(1, m_pMainFrame, [frame = m_pMainFrame] { frame->OnIdle(); });
    // The summary is taken before operationEnded goes out, so a slot that begins new work there
    // does not have its own note consumed as the finished one.
    SummariseWork();
    emit operationEnded();
}

void CKeldorView::BeginWork(RunningWork::Kind kind, int files, const QString& folder)
{
    m_work = RunningWork{kind, files, folder};
    // A stop asked for during earlier work must not make this one count as stopped.
    m_bStopAsked = false;
}

void CKeldorView::SummariseWork()
{
    // Both notes are taken out and reset before any signal is sent. A second call then finds kind
    // None and says nothing, and a slot of workSummary may call BeginWork without its note being
    // wiped.
    const RunningWork work = std::exchange(m_work, RunningWork{});
    const bool stopped = std::exchange(m_bStopAsked, false);
    if (work.kind == RunningWork::Kind::None)
        return;
    const auto count = [this](std::initializer_list<EntryStep> steps) {
        int total = 0;
        for (const EntryStep step : steps)
            total += m_port.StepCount(step);
        return total;
    };
    int done = 0;
    switch (work.kind) {
    case RunningWork::Kind::Extract:
        done = count({EntryStep::Written, EntryStep::Damaged});
        break;
    case RunningWork::Kind::Test:
        done = count({EntryStep::TestedOk, EntryStep::Corrupt, EntryStep::Failed, EntryStep::NotChecked});
        break;
    case RunningWork::Kind::Repair:
        done = count({EntryStep::Written, EntryStep::Damaged, EntryStep::KeptUnchecked});
        break;
    default:
        break;
    }
    // A stop asked for when the last file was already done changes nothing.
    if (stopped && !(work.files > 0 && done >= work.files)) {
        emit workSummary(StoppedText(work, done), work.kind == RunningWork::Kind::Extract ? work.folder : QString(),
                         true);
        return;
    }
    const QString finished = FinishedText(work, done);
    if (!finished.isEmpty())
        emit workSummary(finished,
                         work.kind == RunningWork::Kind::Repair ? QFileInfo(work.folder).absolutePath() : work.folder,
                         false);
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
        dialog.ShowMap(report.map, [this](const String& name) { SelectEntry(name); });
        // Sent before RunDialog, which holds this method until the dialog is closed; listeners get
        // the text while the report is still up.
        emit reportShown(dialog.ReportText());
        RunDialog(dialog);
    }
    if (report.askPasswordAgain)
        AskPasswordAgain(report.data);
    // The repaired copy is opened (or not) as the settings say, by the repair itself.
}

OverwriteReply CKeldorView::OnOverwriteQuestion(const String& target)
{
    static_assert(OVERWRITE_YES == 1 && OVERWRITE_YES_TO_ALL == 2 && OVERWRITE_NO == 3 && OVERWRITE_CANCEL == 4 &&
                      OVERWRITE_NO_TO_ALL == 5,
                  "the dialog's choices are the answers");
    COverwriteDlg dialog(target, this);
    RunDialog(dialog);
    OverwriteReply reply;
    // A choice of 0 is none of the five answers and is taken as cancel. The others are cast
    // unchanged, so 3 becomes OVERWRITE_NO; the assertion above stops the build if the numbers
    // drift apart.
    reply.answer = dialog.Choice() == 0 ? OVERWRITE_CANCEL : static_cast<OverwriteAnswer>(dialog.Choice());
    return reply;
}

QTableView* CKeldorView::Table() const
{
    return m_views->Table();
}

QListView* CKeldorView::List() const
{
    return m_views->List();
}

QWidget* CKeldorView::ActiveView() const
{
    return m_views->Active();
}

QLabel* CKeldorView::DamageBar() const
{
    return m_damageBar;
}

QLineEdit* CKeldorView::FilterBox() const
{
    return m_filterBox;
}

void CKeldorView::FocusFilter()
{
    m_filterBox->TakeFocus();
}

int CKeldorView::ViewMode() const
{
    return m_views->Mode();
}

void CKeldorView::SetViewMode(int view)
{
    if (m_views->SetMode(view))
        UpdateSortArrow();
}

std::vector<int> CKeldorView::SelectedRows() const
{
    return m_views->SelectedRows();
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
    // The key is stored first because UpdateSortArrow reads it from the member. The direction is
    // left as it was; only OnHeaderClick changes it in this file.
    m_nSortKey = key;
    UpdateSortArrow();
    m_model.Sort(key, m_bSortDescending);
}

void CKeldorView::ResortList()
{
    // A key that IsSortKey rejects, such as an unusable one from the settings, leaves the rows in
    // the order they have.
    if (IsSortKey(m_nSortKey))
        SortList(m_nSortKey);
}

void CKeldorView::OnHeaderClick(int column)
{
    if (column < 0 || column >= EntryListModel::kColumnCount) {
        UpdateSortArrow(); // the state column is not a sort key: the arrow stays where it was
        return;
    }
    // Keys are column numbers plus one. Clicking column 2 while another key is active sorts by key
    // 3 ascending; a second click finds key 3 already set and turns to descending, a third turns
    // back. A different column starts ascending again.
    m_bSortDescending = (column + 1 == m_nSortKey) && !m_bSortDescending;
    SortList(column + 1);
}

void CKeldorView::UpdateSortArrow()
{
    m_views->ShowSortArrow(m_nSortKey, m_bSortDescending);
}

QString CKeldorView::TotalFilesText() const
{
    // The order of these checks matters: a cancelled open is named before a running one, and both
    // hide the counts of an archive that is still open meanwhile.
    if (m_doc.IsOpenCancelled())
        return QStringLiteral("Stopping...");
    if (m_doc.IsOpening())
        return QStringLiteral("Opening %1...").arg(QFileInfo(ToQt(m_doc.GetOpeningPath())).fileName());
    if (!m_doc.IsArchiveOpen())
        return {};
    const auto total = static_cast<long long>(m_model.TotalRows());
    QString text = QStringLiteral("Total files: %1").arg(CountText(total));
    // The second figure appears only when the filter hides something: 120 entries with 7 matching
    // read "Total files: 120 (7 shown)".
    if (m_model.rowCount() != total)
        text += QStringLiteral(" (%1 shown)").arg(CountText(m_model.rowCount()));
    return text;
}

QString CKeldorView::SelectedFilesText() const
{
    if (!m_doc.IsArchiveOpen())
        return {};
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return QStringLiteral("Selected files: 0");
    long long bytes = 0;
    // The model holds sizes as text, so each is read back into a number before adding. Sizes of
    // 100 and 250 give "Selected files: 2 (350 bytes)".
    for (const int row : rows)
        bytes += ReadListNumber(m_model.At(row).entry.size.View());
    return QStringLiteral("Selected files: %1 (%2 bytes)").arg(CountText(static_cast<long long>(rows.size())), CountText(bytes));
}

QString CKeldorView::EmptyText() const
{
    // Unlike TotalFilesText, this names the opening file only while no archive is open. An open
    // archive with no rows to show keeps its own message even as another is being read.
    if (m_doc.IsOpening() && !m_doc.IsArchiveOpen())
        return QStringLiteral("Opening %1...").arg(QDir::toNativeSeparators(ToQt(m_doc.GetOpeningPath())));
    return EmptyListText(m_doc.IsArchiveOpen(), m_model);
}

QString CKeldorView::DamageNotice() const
{
    if (!m_doc.IsArchiveOpen())
        return {};
    if (m_doc.IsTextModeRestored()) {
        // What is listed is a restored copy: that comes first, and the way to keep it.
        QString notice = ToQt(m_doc.TextModeNote()) + QStringLiteral(" Repair it to make a working copy.");
        const QString found = DamageNoticeText(false, m_nCorruptFound, m_model);
        if (!found.isEmpty())
            notice += QLatin1Char(' ') + found;
        return notice;
    }
    // This is the only case that passes on the header's state. The restored copy above and the
    // split volume below pass false, because their opening sentence already explains the archive's
    // condition, and add just what else was found.
    if (!m_split)
        return DamageNoticeText(m_doc.IsHeaderDamaged(), m_nCorruptFound, m_model, m_bTestedWhole);
    // A volume alone reads as a damaged archive; what it is comes first, instead of damage.
    QString notice = SplitVolumeNoticeText(ToQt(m_doc.GetTitle()), *m_split);
    const QString found = DamageNoticeText(false, m_nCorruptFound, m_model);
    if (!found.isEmpty())
        notice += QLatin1Char(' ') + found;
    return notice;
}

void CKeldorView::UpdateDamageBar()
{
    const QString notice = DamageNotice();
    // The second argument is true only for a split volume whose missing list is empty.
    m_damageBar->ShowNotice(notice, m_split && m_split->missing.empty());
    // The states with their salvaged figures are read whole, not cut off by the column.
    if (!notice.isEmpty())
        m_views->FitStateColumn();
}

bool CKeldorView::eventFilter(QObject* watched, QEvent* event)
{
    // The faces of the list and their viewports: keys go to the commands, drags to the drop rules.
    if (OnRowKey(event) || OnDragEvent(event))
        return true;
    return QWidget::eventFilter(watched, event);
}
