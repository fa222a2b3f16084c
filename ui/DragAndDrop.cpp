/*
 * Turns file-manager drops into local paths and add jobs, and turns list entries into file URLs
 * for a drag the other way. A drop passes through LocalPathsOf, then either counts as a single
 * archive to open or becomes jobs, with links resolved in both cases. Nothing here keeps state
 * between calls.
 */
#include "ui/DragAndDrop.h"
#include "ui/QtText.h"

#include "app/FileHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>

#include <set>

namespace {

QString Resolved(const QString& path)
{
    return ToQt(ResolveShortcut(FromQt(path)));
}

// The folder that holds `path`, without a trailing separator.
String ParentOf(const QString& path)
{
    String parent = FromQt(QDir::cleanPath(path));
    parent.TrimTrailingBackslashes();
    parent.RemoveLastComponent();
    return parent;
}

} // namespace

QStringList LocalPathsOf(const QMimeData& data)
{
    QStringList paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.push_back(url.toLocalFile());
    return paths;
}

bool IsSingleArchiveDrop(const QStringList& paths)
{
    if (paths.size() != 1)
        return false;
    const QString target = Resolved(paths.front());
    // A folder called backup.zip is turned away here, before its suffix is looked at.
    if (QFileInfo(target).isDir())
        return false;
    const QString extension = QFileInfo(target).suffix();
    return extension.compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0 ||
           extension.compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0;
}

std::vector<ZAT_DATA> AddJobsForDrop(const QStringList& paths)
{
    std::vector<ZAT_DATA> jobs;
    std::set<std::string> seen; // the same file dropped twice is added once
    // Paths are compared exactly, case included, and the first job for a path wins, so its root is
    // the one kept.
    const auto add = [&jobs, &seen](const String& path, const String& root) {
        if (seen.insert(path.ToStdString()).second)
            jobs.push_back(ZAT_DATA{path, root});
    };
    for (const QString& dropped : paths) {
        const QString path = QDir::cleanPath(Resolved(dropped));
        const QFileInfo info(path);
        if (!info.exists())
            continue; // gone since the drag began
        if (info.isDir()) {
            std::vector<String> files;
            CollectFilesAndEmptyFolders(FromQt(path), files);
            const String root = ParentOf(path);
            for (const String& file : files)
                add(file, root);
        } else {
            add(FromQt(path), ParentOf(path));
        }
    }
    return jobs;
}

QList<QUrl> DragOutUrls(const QString& folder, const std::vector<String>& names)
{
    QList<QUrl> urls;
    const QDir base(folder);
    for (const String& name : names) {
        QString relative = ToQt(name);
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // QDir::filePath returns an absolute name unchanged, so leading slashes must go for the
        // entry to land below the folder.
        while (relative.startsWith(QLatin1Char('/')))
            relative.remove(0, 1);
        while (relative.endsWith(QLatin1Char('/')))
            relative.chop(1);
        if (relative.isEmpty())
            continue;
        // A name that climbs out of the folder is never extracted, so it is never handed over.
        const QString target = QDir::cleanPath(base.filePath(relative));
        // With folder /tmp/x, the name ..\x2\a.txt cleans to /tmp/x2/a.txt; the slash added to the
        // prefix is what rejects it. Skipped names mean the result can be shorter than the input.
        if (!target.startsWith(QDir::cleanPath(folder) + QLatin1Char('/')))
            continue;
        urls.push_back(QUrl::fromLocalFile(target));
    }
    return urls;
}
