// The questions the list's commands and drops ask: modal dialogs and file and folder paths
// (tests answer both without a user), the name of a Zip File to write, and the refusals.

#include "ui/KeldorView.h"

#include "ui/Commands.h"
#include "ui/DialogParts.h"
#include "operations/ZipDoc.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

int CKeldorView::RunDialog(QDialog& dialog)
{
    return m_runDialog ? m_runDialog(dialog) : dialog.exec();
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

bool CKeldorView::RefuseDamagedAdd()
{
    if (m_doc.CanAddFiles())
        return false;
    // Why, and the way on at once: the repaired copy is the archive that takes the files.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Can't add files"),
                    QStringLiteral("This Zip File is severly damaged and you can't add files to it. In order to add "
                                   "files, please use the Repair function, then add files to the repaired Zip File.") +
                        QStringLiteral("\n\nRepair it now?"),
                    QMessageBox::Yes | QMessageBox::No, window());
    box.setDefaultButton(QMessageBox::Yes);
    if (RunDialog(box) == QMessageBox::Yes && IsCommandEnabled(cmd::Repair))
        RepairCommand();
    return true;
}
