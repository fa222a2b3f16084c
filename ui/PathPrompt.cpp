#include "ui/PathPrompt.h"

#include <QFileDialog>

QString AskWithFileDialog(QWidget* parent, const PathRequest& request)
{
    switch (request.kind) {
    case PathRequest::OpenFile:
        return QFileDialog::getOpenFileName(parent, request.title, request.initial, request.filter);
    case PathRequest::SaveFile:
        // Qt asks before replacing an existing file, unless the caller asks about the final name.
        return QFileDialog::getSaveFileName(parent, request.title, request.initial, request.filter, nullptr,
                                            request.confirmOverwrite ? QFileDialog::Options()
                                                                     : QFileDialog::DontConfirmOverwrite);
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
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    QString name = path.mid(nameStart);
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty())
        return path; // no file name at all ("", "dir/", ".."): nothing to complete
    const bool trailingDot = name.size() != path.size() - nameStart;
    if (name.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive))
        return trailingDot ? path.left(nameStart) + name : path;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (!trailingDot && dot > 0 && !name.mid(dot + 1).contains(QLatin1Char(' ')))
        return path;
    return path.left(nameStart) + name + QStringLiteral(".zip");
}
