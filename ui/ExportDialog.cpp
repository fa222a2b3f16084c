/*
 * Asks where to write an exported archive, then builds it on a worker thread while the dialog
 * shows progress and offers Cancel. OnExport checks the target, packs copies of the inputs into a
 * callable, and hands it to the worker's StartWork, which resets the shared counters before Run
 * starts. The two threads share atomics and a mutex-guarded error text, and the worker doesn't
 * touch widgets. A timer calls PollWorker on the user-interface thread, which moves the bar and,
 * once the thread has ended, accepts, closes or unlocks the dialog. Cancelling a running export is
 * a request that PollWorker completes later.
 */
#include "ui/ExportDialog.h"

#include "ui/ControlId.h"
#include "ui/DialogParts.h"
#include "res/SpindrelImage.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kPollIntervalMs = 40;
constexpr int kBarRange = 1000;

QString Caption(CExportDlg::Kind kind)
{
    return kind == CExportDlg::Kind::SelfExtracting ? QStringLiteral("Export to Self-Extracting Zip File")
                                                    : QStringLiteral("Export to Regular Zip File");
}

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace

// Refuses while a run is under way, because the fields reset here are the ones Run reads and
// writes. m_work must be in place before Start, since the job object is empty and Run takes its
// work from the member.
bool ExportWorker::StartWork(Work work)
{
    if (IsRunning())
        return false;
    Wait();
    m_work = std::move(work);
    m_bStop.store(false);
    m_bOk.store(false);
    m_nDone.store(0);
    m_nTotal.store(0);
    {
        std::lock_guard lock(m_errorMutex);
        m_error.clear();
    }
    return Start(std::make_unique<ThreadJob>());
}

std::string ExportWorker::Error() const
{
    std::lock_guard lock(m_errorMutex);
    return m_error;
}

// The return value is 0 either way; success is told through m_bOk and the reason through m_error.
// The job is taken and dropped because it carries nothing.
int ExportWorker::Run()
{
    TakeJob();
    std::string error;
    const bool ok = m_work(
        [this](std::uint64_t done, std::uint64_t total) {
            // Two separate stores, so a reader can see a newer m_nDone beside an older m_nTotal;
            // PollWorker clamps for that. Returning false asks the work to give up.
            m_nDone.store(done);
            m_nTotal.store(total);
            return !m_bStop.load();
        },
        &error);
    {
        std::lock_guard lock(m_errorMutex);
        m_error = error;
    }
    m_bOk.store(ok);
    return 0;
}

// Drops the last suffix alone: "/a/photos.tar.zip" becomes "/a/photos.tar.run". A name such as
// ".zip" has an empty base, so the whole file name is kept, giving "/a/.zip.run".
QString CExportDlg::ProposedTarget(Kind kind, const QString& archivePath)
{
    const QFileInfo info(archivePath);
    const QString base = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    return info.absolutePath() + QLatin1Char('/') + base +
           (kind == Kind::SelfExtracting ? QStringLiteral(".run") : QStringLiteral(".zip"));
}

// The radio buttons, destination field and file list are made just for the self-extracting kind,
// so other methods test the pointer or m_kind before using them.
CExportDlg::CExportDlg(Kind kind, const QString& archivePath, const QStringList& files, QWidget* parent)
    : QDialog(parent), m_kind(kind), m_archivePath(archivePath), m_target(new QLineEdit(this)),
      m_browse(new QPushButton(QStringLiteral("..."), this)), m_progress(new QProgressBar(this)),
      m_export(new QPushButton(QStringLiteral("Export"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)), m_pollTimer(new QTimer(this))
{
    const bool sfx = kind == Kind::SelfExtracting;
    setWindowTitle(Caption(kind));
    SetControlId(m_target, 1017);
    SetControlId(m_browse, 1044);
    SetControlId(m_progress, 1036);
    SetControlId(m_export, 1);
    SetControlId(m_cancel, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(sfx ? QStringLiteral("Where to create the Self-Extracting Zip File:")
                                     : QStringLiteral("Where to create the Zip File:"),
                                 this));
    auto* targetRow = new QHBoxLayout;
    targetRow->setSpacing(0);
    targetRow->addWidget(m_target, 1);
    m_browse->setMaximumWidth(m_browse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
    // Push buttons in a dialog are auto-default, so Enter would press this one when it has the
    // focus; switching that off here and on Cancel leaves Enter to Export.
    m_browse->setAutoDefault(false);
    targetRow->addWidget(m_browse);
    layout->addLayout(targetRow);
    m_target->setMinimumWidth(360);

    if (sfx) {
        layout->addWidget(SeparatorLine(this));
        layout->addWidget(new QLabel(QStringLiteral("The default destination directory should be:"), this));
        m_whereOpened = new QRadioButton(QStringLiteral("Where the file is opened from"), this);
        m_custom = new QRadioButton(QStringLiteral("Custom:"), this);
        m_destination = new QLineEdit(this);
        SetControlId(m_whereOpened, 1045);
        SetControlId(m_custom, 1046);
        SetControlId(m_destination, 1034);
        auto* group = new QButtonGroup(this);
        group->addButton(m_whereOpened);
        group->addButton(m_custom);
        m_whereOpened->setChecked(true);
        m_destination->setEnabled(false);
        layout->addWidget(m_whereOpened);
        auto* customRow = new QHBoxLayout;
        customRow->addWidget(m_custom);
        customRow->addWidget(m_destination, 1);
        layout->addLayout(customRow);
        layout->addSpacing(6);
        layout->addWidget(new QLabel(QStringLiteral("Upon extraction, open the following file:"), this));
        m_openAfter = new QComboBox(this);
        SetControlId(m_openAfter, 1047);
        // The first item added becomes the current one, so opening no file is the choice until the
        // user picks another.
        m_openAfter->addItem(QString::fromLatin1(keldor::kSfxNoFile));
        m_openAfter->addItems(files);
        layout->addWidget(m_openAfter);
        // The group is exclusive, so this one signal covers both choices: picking the other radio
        // button switches m_custom off.
        connect(m_custom, &QRadioButton::toggled, this, [this](bool on) {
            m_destination->setEnabled(on);
            if (on)
                m_destination->setFocus();
            UpdateControls();
        });
        connect(m_destination, &QLineEdit::textChanged, this, &CExportDlg::UpdateControls);
    }

    layout->addWidget(SeparatorLine(this));
    auto* bottom = new QHBoxLayout;
    m_progress->setRange(0, kBarRange);
    m_progress->setTextVisible(false);
    QSizePolicy keep = m_progress->sizePolicy();
    // Keeps the bar's space while it is hidden, so the buttons don't shift when an export starts
    // or ends.
    keep.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(keep);
    m_progress->hide();
    bottom->addWidget(m_progress, 1);
    bottom->addSpacing(8);
    bottom->addWidget(m_export);
    bottom->addWidget(m_cancel);
    layout->addLayout(bottom);

    m_export->setDefault(true);
    m_export->setEnabled(false);
    m_cancel->setAutoDefault(false);
    connect(m_target, &QLineEdit::textChanged, this, &CExportDlg::UpdateControls);
    connect(m_browse, &QPushButton::clicked, this, &CExportDlg::OnBrowse);
    connect(m_export, &QPushButton::clicked, this, &CExportDlg::OnExport);
    connect(m_cancel, &QPushButton::clicked, this, &CExportDlg::reject);
    m_pollTimer->setInterval(kPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &CExportDlg::PollWorker);

    m_chooseTarget = [this](const QString& proposed) {
        const QStringList filters = m_kind == Kind::SelfExtracting
                                        ? QStringList{QStringLiteral("Self-Extracting Zip Files (*.run)"),
                                                      QStringLiteral("All Files (*.*)")}
                                        : ZipFilterList();
        return AskSavePath(this, windowTitle(), proposed, filters);
    };
    m_askReplace = [this](const QString& path) { return ConfirmReplace(this, windowTitle(), path); };
    m_showMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
        box.exec();
    };
}

CExportDlg::~CExportDlg()
{
    // Stop comes before Wait, so that closing doesn't sit through the rest of the export. Both
    // must finish before the members the thread uses are destroyed.
    m_worker.Stop();
    m_worker.Wait();
}

// Export needs a non-blank target, a non-blank destination when Custom is chosen, and an idle
// worker.
void CExportDlg::UpdateControls()
{
    const bool busy = m_worker.IsRunning();
    bool ready = !m_target->text().trimmed().isEmpty();
    if (m_custom != nullptr && m_custom->isChecked())
        ready = ready && !m_destination->text().trimmed().isEmpty();
    m_export->setEnabled(ready && !busy);
}

void CExportDlg::OnBrowse()
{
    const QString current = m_target->text().trimmed();
    const QString chosen = m_chooseTarget(current.isEmpty() ? ProposedTarget(m_kind, m_archivePath) : current);
    if (chosen.isEmpty())
        return;
    m_confirmedTarget = chosen; // the save dialog asked about replacing it
    // Fires textChanged, which runs UpdateControls and so enables Export.
    m_target->setText(chosen);
}

void CExportDlg::OnExport()
{
    if (m_worker.IsRunning() || !m_export->isEnabled())
        return;
    const QString target = m_target->text().trimmed();
    const QFileInfo targetInfo(target);
    // A folder also counts as existing, so it is turned away before the replace question could
    // come up.
    if (targetInfo.isDir()) {
        m_showMessage(target + QStringLiteral(" is a folder."));
        return;
    }
    // The archive is read while the new file is written: it must never be the target.
    if (targetInfo.exists() && targetInfo == QFileInfo(m_archivePath)) {
        m_showMessage(QStringLiteral("The exported file can't replace the Zip File it is made from."));
        return;
    }
    // Compares files, not text, so another spelling of the path picked in the save dialog isn't
    // asked about twice. A path typed by hand over an existing file does get the question.
    if (targetInfo.exists() && QFileInfo(m_confirmedTarget) != targetInfo && !m_askReplace(target))
        return;

    ExportWorker::Work work;
    // Everything the worker needs is copied out of the widgets here and captured by value, since
    // widgets may be read on the user-interface thread only.
    const std::string archive = Utf8(m_archivePath);
    const std::string out = Utf8(target);
    if (m_kind == Kind::SelfExtracting) {
        keldor::SfxOptions options;
        options.customDestination = m_custom->isChecked();
        options.destination = Utf8(m_destination->text().trimmed());
        options.openAfter = Utf8(m_openAfter->currentText());
        work = [archive, out, options](const keldor::SfxProgress& progress, std::string* error) {
            return keldor::WriteSelfExtractor(SpindrelImage(), archive, out, options, progress, error);
        };
    } else {
        work = [archive, out](const keldor::SfxProgress& progress, std::string* error) {
            return keldor::ExportAppendedArchive(archive, out, progress, error);
        };
    }
    // Kept apart from the text field, as PollWorker needs the path this run was started with for
    // m_written and for the failure message.
    m_pendingTarget = target;
    if (!m_worker.StartWork(std::move(work)))
        return;
    // Locks the controls after a successful start, because the unlocking is done by PollWorker,
    // which runs off the timer started next.
    SetBusy(true);
    m_pollTimer->start();
}

// Finds the input controls by widget type, so a newly added field of these types is locked too.
// Cancel stays usable during the export.
void CExportDlg::SetBusy(bool busy)
{
    m_progress->setValue(0);
    m_progress->setVisible(busy);
    for (QWidget* control : findChildren<QWidget*>()) {
        if (control != m_cancel && control != m_progress && (qobject_cast<QLineEdit*>(control) != nullptr ||
                                                             qobject_cast<QPushButton*>(control) != nullptr ||
                                                             qobject_cast<QRadioButton*>(control) != nullptr ||
                                                             qobject_cast<QComboBox*>(control) != nullptr))
            control->setEnabled(!busy);
    }
    if (!busy) {
        // The loop has just enabled everything, so the two controls with rules of their own are
        // set again from the current input.
        if (m_destination != nullptr)
            m_destination->setEnabled(m_custom->isChecked());
        UpdateControls();
    }
}

void CExportDlg::PollWorker()
{
    const std::uint64_t total = m_worker.Total();
    // A total of 0 means nothing has been reported yet, and dividing by it must be avoided. The
    // bar counts in thousandths, which fit an int however large the totals: 512 of 2048 gives 512
    // * 1000 / 2048 = 250.
    if (total > 0)
        m_progress->setValue(static_cast<int>(std::min<std::uint64_t>(m_worker.Done(), total) * kBarRange / total));
    if (m_worker.IsRunning())
        return;
    // Must stop before the message box below, whose own event loop would let the timer fire and
    // enter this method again.
    m_pollTimer->stop();
    m_worker.Wait();
    // Tested before success, so a run that ends well just after Cancel was pressed still closes as
    // rejected and leaves m_written alone.
    if (m_bCancelWanted) {
        QDialog::reject(); // the writer removes its unfinished file
        return;
    }
    if (m_worker.Succeeded()) {
        m_progress->setValue(kBarRange);
        // Set before accept(), so the path is there by the time the dialog reports its result.
        m_written = m_pendingTarget;
        accept();
        return;
    }
    // A failure leaves the dialog open with its input intact, ready for another try.
    SetBusy(false);
    m_showMessage(QStringLiteral("Can't export to ") + m_pendingTarget + QStringLiteral(": ") +
                  QString::fromUtf8(m_worker.Error().c_str()));
}

// Escape and the window's close button come through here as well as Cancel. During an export the
// dialog stays open, and PollWorker closes it once it sees m_bCancelWanted; Cancel is disabled
// meanwhile because the request has been made.
void CExportDlg::reject()
{
    if (m_worker.IsRunning()) {
        // Stop the copy; the dialog closes once the worker has ended.
        m_bCancelWanted = true;
        m_worker.Stop();
        m_cancel->setEnabled(false);
        return;
    }
    QDialog::reject();
}

// The command offers the opposite kind: a self-extracting archive gets the regular export, and the
// other way round.
QString ExportCommandText(bool selfExtracting)
{
    return selfExtracting ? QStringLiteral("Export to &Regular Zip File")
                          : QStringLiteral("Export to &Self-Extracting Zip File");
}

// Either sign is enough, and the suffix matches in any case, so "Photos.RUN" counts even when
// documentSays is false.
bool IsSelfExtractingArchive(bool documentSays, const QString& path)
{
    return documentSays || path.endsWith(QStringLiteral(".run"), Qt::CaseInsensitive);
}
