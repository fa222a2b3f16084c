/*
 * Turns a described file or folder question into the matching static Qt dialog, and supplies the
 * filter texts and the extension rule.
 */
#include "ui/PathPrompt.h"

#include <QFileDialog>
#include <QFileInfo>

QString AskWithFileDialog(QWidget* parent, const PathRequest& request)
{
    switch (request.kind) {
    case PathRequest::OpenFile:
        return QFileDialog::getOpenFileName(parent, request.title, request.initial, request.filter);
    case PathRequest::SaveFile:
        // Qt asks before replacing an existing file.
        return QFileDialog::getSaveFileName(parent, request.title, request.initial, request.filter);
    case PathRequest::Folder:
        return QFileDialog::getExistingDirectory(parent, request.title, request.initial);
    }
    return {};
}

QString ZipFilters()
{
    return QStringLiteral("Zip Files (*.zip);;All Files (*)");
}

QString AllFilesFilter()
{
    return QStringLiteral("All Files (*)");
}

QString WithZipExtension(const QString& path)
{
    // An empty path stays empty, so a cancelled question does not become a file called ".zip".
    // "backup" becomes "backup.zip"; "backup.rar" already has a suffix and is kept.
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + QStringLiteral(".zip");
}
