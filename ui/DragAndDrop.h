#pragma once
// What a drop from the file manager means, and what a drag out of the list hands over.

#include "app/String.h"
#include "operations/Jobs.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <vector>

class QMimeData;

// The local paths among dropped URLs, in drop order (remote URLs are left out).
QStringList LocalPathsOf(const QMimeData& data);

// True when a single item was dropped and it is a file named *.zip or *.exe (any case) after
// links are followed: such a drop may mean "open this archive".
bool IsSingleArchiveDrop(const QStringList& paths);

// The add worker's job for dropped items, in drop order: a folder brings every file below it
// (empty folders too) stored under the folder's own name; a file is stored under its name.
std::vector<ZAT_DATA> AddJobsForDrop(const QStringList& paths);

// Where a dragged-out entry lands below the drag's extraction folder, as a file URL.
QList<QUrl> DragOutUrls(const QString& folder, const std::vector<String>& names);
