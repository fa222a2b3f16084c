// The commands of the archive list: preview, extract, test, remove, add and repair.

#include "ui/KeldorView.h"

#include "ui/Commands.h"
#include "ui/DialogParts.h"
#include "ui/ExtractToDlg.h"
#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/ZipDoc.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace {

QString ToQt(const String& text)
{
    return QString::fromUtf8(text.c_str(), text.Length());
}

String FromQt(const QString& text)
{
    return String(text.toUtf8().toStdString());
}

// Where an entry extracted below `folder` lies.
QString ExtractedPath(const String& folder, const String& name)
{
    QString relative = ToQt(name);
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(QDir(ToQt(folder)).filePath(relative));
}

} // namespace

void CKeldorView::Preview()
{
    std::vector<String> names;
    GetSelectedEntryNames(names);
    if (names.size() != 1)
        return; // one file at a time: several would each open a program
    if (m_doc.StartExtract(names, theSettings.m_strTempFolder, false, true, true, false)) {
        // Only a file inside the temporary folder is ever watched (and offered back): a name
        // that climbs out of it was not extracted, and whatever lies there is not the preview.
        const QString temp = QDir::cleanPath(ToQt(theSettings.m_strTempFolder));
        const QString path = ExtractedPath(theSettings.m_strTempFolder, names.front());
        if (path.startsWith(temp + QLatin1Char('/'))) {
            m_previewName = names.front();
            m_previewPath = path;
        }
    }
}

QString CKeldorView::AskPath(const PathRequest& request)
{
    return m_askPath ? m_askPath(request) : AskWithFileDialog(this, request);
}

QString CKeldorView::AskZipFilePath(const QString& title, const QString& initial)
{
    PathRequest request;
    request.kind = PathRequest::SaveFile;
    request.title = title;
    request.initial = initial;
    request.filter = ZipFilters();
    // The file dialog would ask about the name as typed, not the one that gets written.
    request.confirmOverwrite = false;
    for (;;) {
        const QString path = WithZipExtension(AskPath(request));
        if (path.isEmpty())
            return {};
        const QFileInfo target(path);
        if (target.isDir()) {
            QMessageBox box(QMessageBox::Warning, title,
                            QStringLiteral("%1 is a folder.\nPlease choose another name.")
                                .arg(QDir::toNativeSeparators(path)),
                            QMessageBox::Ok, this);
            RunDialog(box);
        } else if (target.exists() || target.isSymLink()) {
            QMessageBox box(QMessageBox::Warning, title, ReplaceQuestion(QDir::toNativeSeparators(path)),
                            QMessageBox::Yes | QMessageBox::No, this);
            box.setDefaultButton(QMessageBox::No);
            if (RunDialog(box) == QMessageBox::Yes)
                return path;
        } else {
            return path;
        }
        request.initial = path;
    }
}

bool CKeldorView::CreateEmptyArchive(const String& target)
{
    if (m_doc.CreateArchive(target))
        return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), QStringLiteral("Can't create target Zip File"),
                    QMessageBox::Ok, this);
    RunDialog(box);
    return false;
}

void CKeldorView::ExtractSelected()
{
    std::vector<String> names;
    GetSelectedEntryNames(names);
    if (names.empty())
        return;
    if (names.size() == 1) {
        const String& name = names.front();
        PathRequest request;
        request.kind = PathRequest::SaveFile;
        request.title = QStringLiteral("Extract Selected");
        request.initial = ToQt(name.Token("/", name.TokenCount("/")));
        request.filter = AllFilesFilter();
        const QString path = AskPath(request);
        if (path.isEmpty())
            return;
        m_doc.StartExtract(names, FromQt(path), false, false, false, true);
        return;
    }
    ExtractBatch(names, QStringLiteral("Extract Selected"));
}

void CKeldorView::ExtractBatch(const std::vector<String>& names, const QString& title)
{
    CExtractToDlg dialog(title, ProposedExtractFolder(ToQt(m_doc.GetPathName()), names), this);
    if (RunDialog(dialog) != QDialog::Accepted || dialog.Folder().isEmpty())
        return;
    const QString folder = dialog.Folder();
    if (!QDir().mkpath(folder)) {
        QMessageBox box(QMessageBox::Warning, title,
                        QStringLiteral("The folder \"%1\" cannot be created.").arg(QDir::toNativeSeparators(folder)),
                        QMessageBox::Ok, this);
        RunDialog(box);
        return;
    }
    m_doc.StartExtract(names, FromQt(folder), theSettings.m_bSkipDamaged, false, false, false);
}

void CKeldorView::TestNames(const std::vector<String>& names)
{
    if (names.empty())
        return;
    // A new test judges afresh.
    m_model.ClearMarks();
    m_nCorruptFound = 0;
    UpdateDamageBar();
    m_doc.StartTest(names);
}

void CKeldorView::RemoveSelected()
{
    std::vector<String> names;
    GetSelectedEntryNames(names);
    if (names.empty())
        return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Remove Selected"),
                    QStringLiteral("Are you sure you want to remove the selected file(s) from the Zip File?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (RunDialog(box) != QMessageBox::Yes)
        return;
    m_doc.RemoveEntries(names);
}

bool CKeldorView::RefuseDamagedAdd()
{
    if (m_doc.CanAddFiles())
        return false;
    QMessageBox box(QMessageBox::Information, QStringLiteral("Can't add files"),
                    QStringLiteral("This Zip File is severly damaged and you can't add files to it. In order to add "
                                   "files, please use the Repair function, then add files to the repaired Zip File."),
                    QMessageBox::Ok, window());
    RunDialog(box);
    return true;
}

void CKeldorView::AddFileCommand()
{
    if (RefuseDamagedAdd())
        return;
    PathRequest request;
    request.kind = PathRequest::OpenFile;
    request.title = QStringLiteral("Add File");
    request.filter = AllFilesFilter();
    const QString path = AskPath(request);
    if (path.isEmpty())
        return;
    m_doc.AddFile(FromQt(path));
}

void CKeldorView::AddFolderCommand()
{
    if (RefuseDamagedAdd())
        return;
    PathRequest request;
    request.kind = PathRequest::Folder;
    request.title = QStringLiteral("Select folder where to extract");
    const QString folder = AskPath(request);
    if (folder.isEmpty())
        return;
    const String chosen = FromQt(QDir::cleanPath(folder));
    std::vector<String> files;
    CollectFilesAndEmptyFolders(chosen, files);
    String root = chosen;
    root.TrimTrailingBackslashes();
    root.RemoveLastComponent();
    std::vector<ZAT_DATA> jobs;
    jobs.reserve(files.size());
    for (const auto& file : files)
        jobs.push_back(ZAT_DATA{file, root});
    if (!jobs.empty())
        m_doc.StartAdd(jobs);
}

void CKeldorView::ExtractAll()
{
    std::vector<String> names;
    GetAllEntryNames(names);
    if (names.empty())
        return;
    ExtractBatch(names, QStringLiteral("Extract Zip File"));
}

void CKeldorView::RepairCommand()
{
    // The repaired copy is offered next to the original, under a name that says what it is.
    const QString original = ToQt(m_doc.GetPathName());
    QString suggestion = original;
    const qsizetype dot = suggestion.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = suggestion.lastIndexOf(QLatin1Char('/'));
    if (dot > slash)
        suggestion.truncate(dot);
    suggestion += QStringLiteral("-repaired.zip");
    const QString target = AskZipFilePath(QStringLiteral("Repair Zip File"), suggestion);
    if (target.isEmpty())
        return;
    m_doc.StartRepair(FromQt(target));
}
