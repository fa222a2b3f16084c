#pragma once
// Keeps an eye on the files opened by Preview: when the user saves one in the program it was
// opened in, the view asks whether the entry in the archive should be updated.

#include "app/String.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <map>

class QFileSystemWatcher;
class QTimer;

class PreviewWatcher : public QObject {
    Q_OBJECT
public:
    explicit PreviewWatcher(QObject* parent = nullptr);

    // Watches `path`, the preview of entry `entryName`, from its present state on.
    void Watch(const String& entryName, const QString& path);
    // Forgets every file (the archive they came from is no longer open).
    void Clear();
    // Takes the present state of `path` as the new baseline (after the entry was updated, or
    // the user said no).
    void Accept(const QString& path);
    bool IsWatching(const QString& path) const { return m_files.count(path) != 0; }
    // Compares every watched file with its baseline now (the watcher's notices are only hints).
    void CheckNow();

signals:
    // The preview of entryName at path differs from what was extracted or last accepted.
    void previewChanged(const String& entryName, const QString& path);

private:
    struct Seen {
        String entryName;
        QDateTime modified;
        qint64 size = -1;
    };
    void OnNotice(const QString& path);

    QFileSystemWatcher* m_watcher;
    QTimer* m_settle; // editors save in several steps; look once they are done
    std::map<QString, Seen> m_files;
};
