#pragma once
// The file and folder questions the commands ask. Each is described as data first, so the
// program shows a Qt dialog and a test reads what would have been offered and answers it.

#include <QString>

#include <functional>

class QWidget;

struct PathRequest {
    enum Kind { OpenFile, SaveFile, Folder };
    Kind kind = OpenFile;
    QString title;
    QString initial; // a full path or a bare file name
    QString filter;  // Qt's ";;"-separated filter list
};

// A chosen path, or an empty text when the user cancelled.
using PathAsker = std::function<QString(const PathRequest&)>;

QString AskWithFileDialog(QWidget* parent, const PathRequest& request);

// "Zip Files (*.zip)" first, then every file.
QString ZipFilters();
QString AllFilesFilter();

// A name typed without an extension becomes a .zip archive.
QString WithZipExtension(const QString& path);
