/*
 * Works out a default extraction folder from the archive's path and its stored names, then lets
 * the user edit it in a modal dialog. The proposal is plain text handed to the constructor, which
 * also notes its last component if that folder does not exist yet. Browsing reuses that component,
 * and the edit field holds the only copy of the current choice. Nothing here creates a folder.
 */
#include "ui/ExtractToDlg.h"
#include "ui/QtText.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The first component of a stored name, and whether there is more after it.
QString TopComponent(const QString& name, bool& nested)
{
    QString cleaned = name;
    cleaned.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (cleaned.startsWith(QLatin1Char('/')))
        cleaned.remove(0, 1);
    const qsizetype slash = cleaned.indexOf(QLatin1Char('/'));
    // A trailing slash alone does not count as nesting: "docs/" gives "docs" with nested false,
    // while "docs/a.txt" gives "docs" with nested true.
    nested = slash >= 0 && slash + 1 < cleaned.size();
    return slash < 0 ? cleaned : cleaned.left(slash);
}

} // namespace

QString ProposedExtractFolder(const QString& archivePath, const std::vector<String>& names)
{
    const QFileInfo archive(archivePath);
    const QString beside = archive.absolutePath();
    QString top;
    // An archive with no names gets a folder of its own.
    bool oneTopFolder = !names.empty();
    for (const String& name : names) {
        bool nested = false;
        const QString first = TopComponent(ToQt(name), nested);
        // A file at the top, or a second top folder, means the entries would spill out.
        const bool folderEntry = ToQt(name).endsWith(QLatin1Char('/')) || ToQt(name).endsWith(QLatin1Char('\\'));
        // A bare folder entry such as "docs/" is not nested but still fits the single top folder.
        // The comparison is case-sensitive, so "Docs" and "docs" count as two.
        if ((!nested && !folderEntry) || (!top.isEmpty() && first != top)) {
            oneTopFolder = false;
            break;
        }
        top = first;
    }
    if (oneTopFolder)
        return beside;
    QString leaf = archive.completeBaseName();
    // "photos.zip" gives "photos", but "photos" without a suffix would collide with the archive
    // file itself, so it becomes "photos files". A name like ".zip" has an empty base and becomes
    // ".zip files".
    if (leaf.isEmpty() || leaf == archive.fileName())
        leaf = archive.fileName() + QStringLiteral(" files");
    return QDir(beside).filePath(leaf);
}

CExtractToDlg::CExtractToDlg(const QString& title, const QString& proposed, QWidget* parent)
    : QDialog(parent), m_edit(new QLineEdit(proposed, this)), m_browse(new QPushButton(QStringLiteral("..."), this))
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("CExtractToDlg"));
    m_edit->setObjectName(QStringLiteral("folderEdit"));
    m_edit->setMinimumWidth(360);
    if (!QFileInfo(proposed).isDir())
        m_leaf = QFileInfo(proposed).fileName();

    auto* label = new QLabel(QStringLiteral("Extract the files into this folder (it is made if it does not exist):"),
                             this);
    auto* row = new QHBoxLayout;
    row->addWidget(m_edit, 1);
    row->addWidget(m_browse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(row);
    layout->addWidget(buttons);

    connect(m_browse, &QPushButton::clicked, this, &CExtractToDlg::Browse);
    // With a blank path, OK does nothing and the dialog stays open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!Folder().isEmpty())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString CExtractToDlg::Folder() const
{
    const QString text = m_edit->text().trimmed();
    return text.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(text));
}

void CExtractToDlg::SetFolder(const QString& folder)
{
    m_edit->setText(folder);
}

void CExtractToDlg::Browse()
{
    // Start at the nearest folder that exists; the proposed new folder's name follows the
    // chosen one, so browsing picks where it goes rather than dropping it.
    QString start = Folder();
    // At the root, absolutePath() returns the same path, so the last test keeps the climb from
    // looping forever.
    while (!start.isEmpty() && !QFileInfo(start).isDir() && start != QFileInfo(start).absolutePath())
        start = QFileInfo(start).absolutePath();
    const QString chosen = QFileDialog::getExistingDirectory(this, windowTitle(), start);
    if (chosen.isEmpty())
        return;
    SetFolder(m_leaf.isEmpty() ? chosen : QDir(chosen).filePath(m_leaf));
}
