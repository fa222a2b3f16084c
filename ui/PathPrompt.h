#pragma once
// The file and folder questions the commands ask. Each is described as data first, so the
// program shows a Qt dialog and a test reads what would have been offered and answers it.

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

struct PathRequest {
    // OpenMany: any number of files and folders at once; the answer holds one path a line.
    enum Kind { OpenFile, SaveFile, Folder, OpenMany };
    Kind kind = OpenFile;
    QString title;
    QString initial; // a full path or a bare file name
    QString filter;  // Qt's ";;"-separated filter list
    // Off where the caller completes the typed name first and asks about the final one itself.
    bool confirmOverwrite = true;
};

// A chosen path, or an empty text when the user cancelled.
using PathAsker = std::function<QString(const PathRequest&)>;

QString AskWithFileDialog(QWidget* parent, const PathRequest& request);
// The paths of an OpenMany answer.
QStringList SplitPaths(const QString& answer);

// "Zip Files (*.zip)" first, then every file.
QString ZipFilters();
QString AllFilesFilter();

// A name typed without an extension becomes a .zip archive, whichever filter was selected: a
// new archive named ".txt" helps nobody. An extension the user typed is kept. A trailing dot
// asks for the extension, a leading one only hides the file, and text after the last dot
// that holds a space is part of the name ("report v1.2 final"), not an extension.
QString WithZipExtension(const QString& path);
