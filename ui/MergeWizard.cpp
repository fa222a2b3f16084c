/*
 * Joins the volumes of a split Zip file by handing them one at a time to a worker thread, while
 * the dialog keeps the order and the user's answers. OnAddVolume takes the next listed volume or
 * asks for one, has PrepareFreshPart create the hidden file when a run begins, and starts a job.
 * The worker's news comes back through the port to the Apply methods, which set the controls and
 * m_bComplete. OnFinish then renames the hidden file to the destination; reject and the destructor
 * remove it, but only after the worker has stopped writing.
 */
#include "ui/MergeWizard.h"

#include "ui/ControlId.h"
#include "ui/DialogParts.h"
#include "ui/Label.h"
#include "ui/QtMergeDialogPort.h"
#include "operations/ArchiveProbe.h"
#include "operations/JoinedArchive.h"
#include "operations/MergeJob.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr const char* kCaption = "Merge Spanned Zip File";
// How often, in milliseconds, a cancelled wizard checks whether its worker has ended.
constexpr int kWaitIntervalMs = 30;

// Both colours are fixed together, so text stays readable when the desktop theme is dark. Without
// autoFillBackground a plain child widget would let the dialog's own background show instead of
// the white.
QWidget* WhiteBand(QWidget* parent)
{
    auto* band = new QWidget(parent);
    QPalette palette = band->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    band->setPalette(palette);
    band->setAutoFillBackground(true);
    return band;
}

// Black on white to match the band it is laid over; place() in the constructor puts it there.
CLabel* StepLabel(const QString& text, QWidget* parent)
{
    auto* label = new CLabel(text, parent);
    label->SetBackColor(Qt::white);
    label->SetForeColor(Qt::black);
    label->SetBold(true);
    label->SetTextAlignment(Qt::AlignLeft | Qt::AlignTop, false);
    return label;
}

// A new, empty file beside path that no one else has, so the rename at the end stays within
// one file system. Normal permissions (the umask applies): it becomes the user's archive.
QString CreateHiddenSibling(const QString& path)
{
    // For /data/a.zip the candidates read /data/.a.zip.merging- plus a random number below
    // 16777216 in base 36, so at most five characters, such as 9zldr. The leading dot hides the
    // file.
    const QFileInfo info(path);
    const QString stem = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".merging-");
    for (int attempt = 0; attempt < 64; ++attempt) {
        const QString candidate =
            stem + QString::number(QRandomGenerator::global()->generate() & 0xFFFFFFu, 36);
        const QByteArray native = QFile::encodeName(candidate);
        // O_EXCL makes the test for an existing name and the creation one step, so two wizards
        // can't end up with the same file. With a umask of 022 the mode 0666 becomes 0644.
        const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::close(fd);
            // The descriptor is closed already: the caller gets a name, and the empty file left on
            // disk keeps it reserved.
            return candidate;
        }
        // Only a name already in use is worth another try. A missing folder or a lack of
        // permission would fail the same way for each of the 64 attempts.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Forces the file's contents to disk and tells whether that worked. A read-only descriptor is
// enough, because fsync acts on the file and not just on what this descriptor wrote.
bool SyncFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

// The widgets are children of the dialog, so Qt deletes them with it. The body builds the layout,
// connects the buttons and installs the default questions and message box, which the setters can
// replace afterwards.
CMergeDlg::CMergeDlg(QWidget* parent)
    : QDialog(parent), m_title(new CLabel(QStringLiteral("Spanned Zip File Merging Wizard"), this)),
      m_steps{StepLabel(QStringLiteral("Step 1:"), this), StepLabel(QStringLiteral("Step 2:"), this),
              StepLabel(QStringLiteral("Step 3:"), this)},
      m_target(new QLineEdit(this)), m_browse(new QPushButton(QStringLiteral("..."), this)),
      m_count(new QLineEdit(QStringLiteral("0"), this)), m_found(new QLabel(this)), m_setList(new QListWidget(this)),
      m_up(new QPushButton(QStringLiteral("Move &up"), this)), m_down(new QPushButton(QStringLiteral("Move d&own"), this)),
      m_remove(new QPushButton(QStringLiteral("Re&move"), this)), m_why(new QLabel(this)),
      m_addVolume(new QPushButton(QStringLiteral("Add volume..."), this)),
      m_openBox(new QCheckBox(QStringLiteral("Open the merged Zip File in Keldor when I press Finish"), this)),
      m_progress(new QProgressBar(this)), m_finish(new QPushButton(QStringLiteral("Finish"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)), m_waitTimer(new QTimer(this)),
      m_port(std::make_unique<QtMergeDialogPort>(*this))
{
    setWindowTitle(QString::fromLatin1(kCaption));
    SetControlId(m_title, 1040);
    SetControlId(m_steps[0], 1031);
    SetControlId(m_steps[1], 1032);
    SetControlId(m_steps[2], 1033);
    SetControlId(m_target, 1034);
    SetControlId(m_browse, 1035);
    SetControlId(m_progress, 1036);
    SetControlId(m_openBox, 1037);
    SetControlId(m_addVolume, 1038);
    SetControlId(m_count, 1039);
    SetControlId(m_finish, 1);
    SetControlId(m_cancel, 2);

    m_title->SetBackColor(Qt::white);
    m_title->SetForeColor(Qt::black);
    m_title->SetBold(true);
    m_title->SetPointSize(14);
    m_title->SetTextAlignment(Qt::AlignLeft | Qt::AlignVCenter, false);

    auto* outer = new QVBoxLayout(this);
    // No margins and no spacing here, so the white bands reach the window's edges; each band's
    // inner layout brings its own margins.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Top band: the wizard's icon and its title.
    QWidget* top = WhiteBand(this);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(8, 6, 8, 6);
    auto* icon = new QLabel(top);
    icon->setPixmap(QIcon::fromTheme(QStringLiteral("package-x-generic"),
                                     style()->standardIcon(QStyle::SP_DriveHDIcon))
                        .pixmap(32, 32));
    topRow->addWidget(icon);
    topRow->addSpacing(8);
    topRow->addWidget(m_title, 1);
    outer->addWidget(top);
    outer->addWidget(SeparatorLine(this));

    // The steps: their captions in a white band on the left, what to do on the right.
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 10, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    QWidget* leftBand = WhiteBand(this);
    // The band fills column 0 over rows 0 to 6 and the separator column 1. A step added below row
    // 6 needs both spans enlarged.
    grid->addWidget(leftBand, 0, 0, 7, 1);
    grid->addWidget(SeparatorLine(this, true), 0, 1, 7, 1);
    const auto place = [grid](CLabel* label, int row) {
        auto* cell = new QVBoxLayout;
        cell->setContentsMargins(4, 6, 4, 0);
        cell->addWidget(label);
        grid->addLayout(cell, row, 0, Qt::AlignTop);
        label->raise(); // above the white band that shares its cell
    };
    place(m_steps[0], 0);
    auto* selectLabel = new QLabel(QStringLiteral("Select destination Zip File:"), this);
    SetControlId(selectLabel, 1041);
    grid->addWidget(selectLabel, 0, 2, Qt::AlignBottom);
    auto* targetRow = new QHBoxLayout;
    targetRow->setSpacing(0);
    targetRow->addWidget(m_target, 1);
    m_browse->setMaximumWidth(m_browse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
    targetRow->addWidget(m_browse);
    grid->addLayout(targetRow, 1, 2);
    grid->setRowMinimumHeight(2, 10);

    place(m_steps[1], 3);
    auto* volumesText = new QLabel(QStringLiteral("Add volumes to the merged Zip File (beginning with the first "
                                                  "spanned volume (*.z01) and on, then add *.zip to finish):"),
                                   this);
    SetControlId(volumesText, 1042);
    volumesText->setWordWrap(true);
    grid->addWidget(volumesText, 3, 2);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("Total volumes merged: "), this));
    m_count->setReadOnly(true);
    m_count->setFrame(false);
    m_count->setFocusPolicy(Qt::NoFocus);
    m_count->setMaximumWidth(80);
    // The read-only field takes the window's colour as its background and has no frame, so the
    // count looks like plain text after its caption.
    m_count->setPalette([this] {
        QPalette p = m_count->palette();
        p.setColor(QPalette::Base, palette().color(QPalette::Window));
        return p;
    }());
    countRow->addWidget(m_count);
    countRow->addStretch();
    countRow->addWidget(m_addVolume);
    grid->addLayout(countRow, 4, 2);
    // A set found on disk: its volumes in the order they will be added, which the user may
    // change or shorten, and why Finish is not offered yet.
    auto* found = new QVBoxLayout;
    m_found->setWordWrap(true);
    m_found->hide();
    found->addWidget(m_found);
    auto* listRow = new QHBoxLayout;
    m_setList->setObjectName(QStringLiteral("volumeList"));
    m_setList->setMaximumHeight(m_setList->fontMetrics().height() * 7);
    m_setList->setMinimumHeight(m_setList->fontMetrics().height() * 5);
    m_setList->hide();
    listRow->addWidget(m_setList, 1);
    auto* listButtons = new QVBoxLayout;
    for (QPushButton* button : {m_up, m_down, m_remove}) {
        // Buttons in a dialog are auto-default unless told otherwise, and Enter would then press
        // whichever has the focus. Turning it off on the other buttons leaves Enter to Finish.
        button->setAutoDefault(false);
        button->hide();
        listButtons->addWidget(button);
    }
    listButtons->addStretch();
    listRow->addLayout(listButtons);
    found->addLayout(listRow);
    m_why->setObjectName(QStringLiteral("finishReason"));
    m_why->setWordWrap(true);
    found->addWidget(m_why);
    grid->addLayout(found, 5, 2);
    grid->setRowMinimumHeight(5, 10);

    place(m_steps[2], 6);
    grid->addWidget(m_openBox, 6, 2, Qt::AlignTop);
    grid->setRowStretch(6, 1);
    grid->setColumnStretch(2, 1);
    outer->addLayout(grid, 1);
    outer->addWidget(SeparatorLine(this));

    // Bottom band: progress while a volume is copied, Finish and Cancel.
    QWidget* bottom = WhiteBand(this);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(10, 8, 10, 8);
    m_progress->setTextVisible(false);
    m_progress->setMinimumWidth(200);
    bottomRow->addWidget(m_progress);
    bottomRow->addStretch();
    bottomRow->addWidget(m_finish);
    bottomRow->addWidget(m_cancel);
    outer->addWidget(bottom);
    // The bar's place stays reserved while it is hidden, so the buttons do not jump.
    QSizePolicy keep = m_progress->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(keep);

    m_openBox->setChecked(true);
    m_progress->hide();
    m_addVolume->setEnabled(false);
    m_addVolume->setAutoDefault(false);
    m_browse->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    m_finish->setEnabled(false);
    m_finish->setDefault(true);

    // Text set by the program raises this signal too, so OfferSet and OnBrowse enable the button
    // just as typing does.
    connect(m_target, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_addVolume->setEnabled(!text.isEmpty()); });
    connect(m_browse, &QPushButton::clicked, this, &CMergeDlg::OnBrowse);
    connect(m_addVolume, &QPushButton::clicked, this, &CMergeDlg::OnAddVolume);
    connect(m_finish, &QPushButton::clicked, this, &CMergeDlg::OnFinish);
    connect(m_up, &QPushButton::clicked, this, [this] { MoveVolume(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { MoveVolume(1); });
    connect(m_remove, &QPushButton::clicked, this, &CMergeDlg::RemoveVolume);
    connect(m_cancel, &QPushButton::clicked, this, &CMergeDlg::reject);
    // The timer isn't started here; reject starts it when it finds the worker still running.
    m_waitTimer->setInterval(kWaitIntervalMs);
    connect(m_waitTimer, &QTimer::timeout, this, &CMergeDlg::CloseWhenWorkerEnds);

    m_chooseTarget = [this](const QString& current) {
        return AskSavePath(this, QStringLiteral("Save As"), current, ZipFilterList());
    };
    m_chooseVolume = [this] {
        // Opens in the folder of the last volume used. The pattern is written as two adjacent
        // literals because two question marks before a closing parenthesis form a trigraph, which
        // some compilers would turn into a bracket.
        return QFileDialog::getOpenFileName(parentWidget(), QStringLiteral("Open"), m_volumeFolder,
                                            QStringLiteral("Spanned Zip Files (*.z?" "?);;All Files (*.*)"));
    };
    m_askReplace = [this](const QString& path) { return ConfirmReplace(this, QString::fromLatin1(kCaption), path); };
    m_showMessage = [this](const QString& text, const QString& caption, MessageIcon kind) {
        QMessageBox box(kind == MessageIcon::Information ? QMessageBox::Information : QMessageBox::Warning, caption,
                        text, QMessageBox::Ok, this);
        box.exec();
    };
    // Runs once all the widgets are in the layout, so the first size hint already counts the
    // reason's text.
    UpdateFinishReason();
    resize(sizeHint().expandedTo(QSize(520, 0)));
}

// The worker must have ended before the hidden file is removed, since it may still be writing to
// it. After a successful Finish the path is empty and nothing is deleted.
CMergeDlg::~CMergeDlg()
{
    // Normally the wizard has already waited; this covers a wizard torn down some other way.
    m_mergeWorker.SetCancel(true);
    m_mergeWorker.Wait();
    DiscardPart();
}

void CMergeDlg::OfferSet(const QString& destination, const QStringList& volumes)
{
    // The list is stored before the text is set and shown, and an empty one simply hides the list
    // controls. The first volume's folder is remembered for the file dialog, which is used once
    // the list has run out.
    m_volumesToCome = volumes;
    if (!volumes.isEmpty())
        m_volumeFolder = QFileInfo(volumes.front()).absolutePath();
    m_target->setText(destination);
    ShowVolumesToCome();
    // Room for the list of volumes.
    resize(sizeHint().expandedTo(size()));
}

void CMergeDlg::ShowVolumesToCome()
{
    // Read before clear(), which loses the selection.
    const int current = m_setList->currentRow();
    m_setList->clear();
    for (const QString& volume : m_volumesToCome)
        m_setList->addItem(QFileInfo(volume).fileName());
    const bool any = !m_volumesToCome.isEmpty();
    m_found->setText(QStringLiteral("Volumes found beside it; \"Add volume...\" adds them in this order:"));
    for (QWidget* part : {static_cast<QWidget*>(m_found), static_cast<QWidget*>(m_setList),
                          static_cast<QWidget*>(m_up), static_cast<QWidget*>(m_down), static_cast<QWidget*>(m_remove)})
        part->setVisible(any);
    // Removing the last of three rows gives current 2, clamped to 1; a list shown for the first
    // time gives -1, clamped to 0. An empty list must skip this, as the upper bound would be -1,
    // below the lower one.
    if (any)
        m_setList->setCurrentRow(std::clamp(current, 0, int(m_volumesToCome.size()) - 1));
    UpdateFinishReason();
}

void CMergeDlg::MoveVolume(int by)
{
    const int row = m_setList->currentRow();
    const int to = row + by;
    // Row is -1 when nothing is selected. A move past either end is ignored, so the first volume
    // can't go up nor the last one down.
    if (row < 0 || to < 0 || to >= m_volumesToCome.size())
        return;
    m_volumesToCome.move(row, to);
    ShowVolumesToCome();
    // ShowVolumesToCome restores the old row number, which now holds the neighbour. Moving row 2
    // up would leave row 2 selected, so the selection is set to row 1 to follow the volume.
    m_setList->setCurrentRow(to);
}

void CMergeDlg::RemoveVolume()
{
    const int row = m_setList->currentRow();
    if (row < 0 || row >= m_volumesToCome.size())
        return;
    // Takes the volume out of the list only; the file on disk stays.
    m_volumesToCome.removeAt(row);
    ShowVolumesToCome();
}

// Works the reason out afresh from the two lists on each call. An empty result means complete, and
// UpdateFinishReason then hides the label.
QString CMergeDlg::FinishReason() const
{
    if (m_bComplete)
        return {};
    // Volumes already merged come first, then those still listed, which is the order they take in
    // the joined file. Checking both together shows a wrong order or a gap while the list can
    // still be changed.
    const QStringList all = m_volumesMerged + m_volumesToCome;
    if (all.isEmpty())
        return QStringLiteral("Finish is offered once the last volume (*.zip) has been added.");
    std::vector<std::string> paths;
    for (const QString& volume : all)
        paths.push_back(QFile::encodeName(volume).toStdString());
    // Only reads the files: a few headers of each volume.
    const std::string wrong = CheckVolumeSet(paths);
    if (!wrong.empty()) {
        // A message naming /data/a.z01 is shown with just a.z01.
        QString text = QString::fromStdString(wrong);
        for (const QString& volume : all) // the names alone read better than full paths
            text.replace(volume, QFileInfo(volume).fileName());
        return QStringLiteral("Finish is not offered: %1.").arg(text);
    }
    return m_volumesToCome.size() == 1 ? QStringLiteral("Finish is offered once the last volume has been added.")
                                       : QStringLiteral("Finish is offered once the %1 volumes still listed have been "
                                                        "added.")
                                             .arg(m_volumesToCome.size());
}

void CMergeDlg::UpdateFinishReason()
{
    const QString why = FinishReason();
    m_why->setText(why);
    m_why->setVisible(!why.isEmpty());
    // A longer reason or the list coming in gets its room; the wizard never shrinks under the user.
    if (layout() != nullptr) {
        // Activating the layout makes the size hint take in the text just set; otherwise the
        // window could be sized for the old one.
        layout()->activate();
        resize(size().expandedTo(sizeHint()));
    }
}

void CMergeDlg::OnBrowse()
{
    // An empty answer means Cancel and keeps the destination as it was.
    const QString chosen = m_chooseTarget(m_target->text());
    if (chosen.isEmpty())
        return;
    // The save dialog has asked whether to replace an existing file.
    m_confirmedTarget = chosen;
    m_target->setText(chosen);
}

// Runs on the user-interface thread and returns as soon as the job has started; the copying goes
// on in the worker. Each early return leaves the hidden file and the list of merged volumes as
// they were, except where PrepareFreshPart has already dropped an old attempt.
void CMergeDlg::OnAddVolume()
{
    if (m_bClosing)
        return;
    // While volumes are listed the front one is taken without a question, so the chooser appears
    // only for an empty list.
    QString volume = m_volumesToCome.isEmpty() ? m_chooseVolume() : m_volumesToCome.front();
    if (volume.isEmpty())
        return;
    // The first pick of a set brings the set: its volumes beside it, from the first, which
    // the user then adds (and may reorder or leave out) without picking each.
    if (m_volumesToCome.isEmpty() && m_volumesMerged.isEmpty() && !m_mergeWorker.IsRunning()) {
        // A set with a single volume present isn't listed; that volume is added as picked.
        // Otherwise the front of the set replaces the pick: choosing a.z02 where the set starts
        // with a.z01 adds a.z01 now and leaves a.z02 in the list.
        if (const auto set = ProbeSplitVolume(QFile::encodeName(volume).toStdString()); set && set->present.size() > 1) {
            for (const std::string& found : set->present)
                m_volumesToCome << QFile::decodeName(QByteArray::fromStdString(found));
            ShowVolumesToCome();
            volume = m_volumesToCome.front();
        }
    }
    m_volumeFolder = QFileInfo(volume).absolutePath();
    if (m_mergeWorker.IsRunning())
        return; // one volume at a time; this one is not added
    const QString destination = m_target->text();
    // The worker's own count, not the field's: the field may not have caught up yet.
    const bool nothingMerged = m_port->GetMergedCountText() == String("0");
    // A fresh file is needed for the first volume, and also when no hidden file is held. Later
    // volumes go to the file already begun, without asking about the destination again.
    if ((nothingMerged || m_partPath.isEmpty()) && !PrepareFreshPart(destination))
        return;

    // The job writes to the hidden file, never to the destination. It holds a plain pointer to the
    // port, which has to outlive the worker; the order of the members in the class ensures that.
    auto job = std::make_unique<MergeJob>();
    job->volumePath = String(volume.toUtf8().toStdString());
    job->targetPath = String(m_partPath.toUtf8().toStdString());
    job->dialog = m_port.get();
    // The lists change only if the worker really started, so a failed start leaves the volume at
    // the front for another try. The volume counts as merged from the start of its copy, not from
    // the end.
    if (m_mergeWorker.Start(std::move(job))) {
        // A new run starts from an empty file, so volumes noted in an earlier attempt are no
        // longer part of it.
        if (nothingMerged)
            m_volumesMerged.clear();
        m_volumesMerged << volume;
        // A volume from the chooser may not be in the list, hence the comparison before the front
        // is dropped.
        if (!m_volumesToCome.isEmpty() && m_volumesToCome.front() == volume)
            m_volumesToCome.removeFirst();
        ShowVolumesToCome();
    }
}

// Returns true only when m_partPath names a newly created, empty file. On false the path is empty,
// the destination is untouched and the caller must not start a job.
bool CMergeDlg::PrepareFreshPart(const QString& destination)
{
    // Nothing merged yet: whatever an earlier attempt left is dropped, and the run starts
    // from an empty file for the destination as it reads now.
    DiscardPart();
    const QFileInfo info(destination);
    if (destination.isEmpty() || info.isDir()) {
        ShowMessage(QStringLiteral("Can't create target Zip File"), QStringLiteral("Error"), MessageIcon::Warning);
        return false;
    }
    // Asks only about an existing file that Browse hasn't already asked about. Comparing QFileInfo
    // objects compares the files meant, not the spelling of the paths; a different existing file
    // typed after Browse brings the question up again.
    if (info.exists() && QFileInfo(m_confirmedTarget) != info && !m_askReplace(destination))
        return false;
    m_partPath = CreateHiddenSibling(destination);
    if (m_partPath.isEmpty()) {
        ShowMessage(QStringLiteral("Can't create target Zip File"), QStringLiteral("Error"), MessageIcon::Warning);
        return false;
    }
    return true;
}

// Can be called at any time the worker isn't writing, and more than once: clearing the path makes
// the next call do nothing.
void CMergeDlg::DiscardPart()
{
    if (!m_partPath.isEmpty())
        QFile::remove(m_partPath);
    m_partPath.clear();
}

void CMergeDlg::OnFinish()
{
    // Checked here as well as through the button's state, because the method is public and can be
    // called without the button.
    if (m_mergeWorker.IsRunning() || !m_bComplete || m_partPath.isEmpty())
        return;
    // Kept in members for whoever ran the dialog, who reads them through OpenWhenDone and Target
    // after it closes.
    m_bOpenWhenDone = m_openBox->isChecked();
    const QString destination = m_target->text();
    m_strTarget = String(destination.toUtf8().toStdString());
    m_mergeWorker.ResetLastVolumeLength();
    // The finished archive takes the destination's name in one step: until here an existing
    // file of that name is untouched.
    const QByteArray from = QFile::encodeName(m_partPath);
    const QByteArray to = QFile::encodeName(destination);
    // The contents are flushed before the rename, so that after a crash the destination doesn't
    // name an archive whose data never reached the disk. If either step fails the wizard stays
    // open and keeps the hidden file, and Finish can be pressed again.
    if (!SyncFile(m_partPath) || ::rename(from.constData(), to.constData()) != 0) {
        ShowMessage(QStringLiteral("Can't create target Zip File"), QStringLiteral("Error"), MessageIcon::Warning);
        return;
    }
    // Forgotten before closing, since the file now belongs to the user and the destructor must
    // find nothing to discard.
    m_partPath.clear();
    accept();
}

void CMergeDlg::reject()
{
    // Cancel, Escape and the close box: stop the worker, then close once it has ended.
    m_mergeWorker.SetCancel(true);
    m_mergeWorker.ResetLastVolumeLength();
    if (m_mergeWorker.IsRunning()) {
        // The worker may still send news while it winds down. This flag keeps the Apply methods
        // from enabling the buttons switched off below.
        m_bClosing = true;
        for (QWidget* control : {static_cast<QWidget*>(m_addVolume), static_cast<QWidget*>(m_finish),
                                 static_cast<QWidget*>(m_browse), static_cast<QWidget*>(m_cancel)})
            control->setEnabled(false);
        // Waiting by timer leaves the event loop running, so the window keeps painting and the
        // worker's calls to it still arrive.
        m_waitTimer->start();
        return;
    }
    CloseWhenWorkerEnds();
}

// Does nothing on each tick until the worker is done: one that needs 100 ms more is passed over at
// about 30, 60 and 90 ms, and the dialog closes at about 120.
void CMergeDlg::CloseWhenWorkerEnds()
{
    if (m_mergeWorker.IsRunning())
        return;
    m_waitTimer->stop();
    m_mergeWorker.Wait();
    // Lowered only after the wait, as a worker still running could otherwise miss the request to
    // stop.
    m_mergeWorker.SetCancel(false);
    DiscardPart();
    m_bClosing = false;
    // Named with its class on purpose: a plain reject() would call the override above and start
    // over.
    QDialog::reject();
}

void CMergeDlg::ApplyProgressVisible(bool visible)
{
    m_progress->setVisible(visible);
}

void CMergeDlg::ApplyProgress(std::int64_t low, std::int64_t high, std::int64_t position)
{
    // The bar takes int while sizes are 64-bit, so a high of 3000000000 becomes 2147483647 instead
    // of wrapping to a negative number.
    const auto clamp = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -1, INT32_MAX)); };
    // A high below low is raised to low, so the range is never reversed.
    m_progress->setRange(clamp(low), std::max(clamp(low), clamp(high)));
    m_progress->setValue(clamp(position));
}

void CMergeDlg::ApplyTargetReadOnly(bool readOnly)
{
    m_target->setReadOnly(readOnly);
}

void CMergeDlg::ApplyBrowseEnabled(bool enable)
{
    m_browse->setEnabled(enable && !m_bClosing);
}

// Depends on order: m_bComplete is set in ApplyAddVolumeEnabled, which doesn't touch Finish
// itself. The call that enables Finish must therefore come after the one that disables Add volume.
void CMergeDlg::ApplyFinishEnabled(bool enable)
{
    // Finish is offered once the archive is whole: a part of a split set is not an archive.
    m_finish->setEnabled(enable && m_bComplete && !m_bClosing);
}

void CMergeDlg::ApplyAddVolumeEnabled(bool enable)
{
    // Disabling Add volume is how the worker tells that the last volume is in, so it also marks
    // the archive complete. Calling this with false for any other reason would offer Finish too
    // early.
    if (!enable)
        m_bComplete = true;
    m_addVolume->setEnabled(enable && !m_bClosing);
    UpdateFinishReason();
}

void CMergeDlg::ApplyMergedCount(const QString& text)
{
    m_count->setText(text);
}

// Used for the worker's messages and the wizard's own errors alike. The default box is modal and
// returns only when the user has closed it.
void CMergeDlg::ShowMessage(const QString& text, const QString& caption, MessageIcon icon)
{
    m_showMessage(text, caption, icon);
}
