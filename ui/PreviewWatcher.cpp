/*
 * Detects saved previews by comparing each file's modification time and size with a stored
 * baseline. Notices from the file system watcher carry no verdict of their own: they only start a
 * timer, and its timeout runs CheckNow over all the files. Watch sets a baseline, Accept renews
 * it, and CheckNow moves it forward whenever it reports a change.
 */
#include "ui/PreviewWatcher.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <vector>

PreviewWatcher::PreviewWatcher(QObject* parent)
    : QObject(parent), m_watcher(new QFileSystemWatcher(this)), m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(400);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &PreviewWatcher::OnNotice);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &PreviewWatcher::OnNotice);
    connect(m_settle, &QTimer::timeout, this, &PreviewWatcher::CheckNow);
}

void PreviewWatcher::Watch(const String& entryName, const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return;
    // Watching a path again replaces its entry name and baseline.
    m_files[path] = Seen{entryName, info.lastModified(), info.size()};
    if (!m_watcher->files().contains(path))
        m_watcher->addPath(path);
    // Editors that save through a new file and a rename drop the file's watch; the folder's
    // notice still comes.
    if (!m_watcher->directories().contains(info.absolutePath()))
        m_watcher->addPath(info.absolutePath());
}

void PreviewWatcher::Clear()
{
    m_settle->stop();
    // Qt warns when removePaths gets an empty list, hence the checks.
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    m_files.clear();
}

void PreviewWatcher::Accept(const QString& path)
{
    const auto found = m_files.find(path);
    if (found == m_files.end())
        return;
    const QFileInfo info(path);
    found->second.modified = info.lastModified();
    found->second.size = info.size();
}

void PreviewWatcher::OnNotice(const QString&)
{
    // Starting a running timer restarts it, so a burst of notices leads to one check, 400 ms after
    // the last of them.
    m_settle->start();
}

void PreviewWatcher::CheckNow()
{
    // Changes are collected first and signalled after the loop, because a handler may call Clear
    // or Watch and alter m_files while it is being walked.
    std::vector<std::pair<String, QString>> changed;
    for (auto& [path, seen] : m_files) {
        const QFileInfo info(path);
        if (!info.isFile())
            continue; // mid-save (written elsewhere, then renamed): the next notice finds it
        // Saving through a new file and a rename drops the watch; take it up again.
        if (!m_watcher->files().contains(path))
            m_watcher->addPath(path);
        if (info.lastModified() != seen.modified || info.size() != seen.size) {
            // The new state becomes the baseline at once, so one save is reported once even if
            // nobody calls Accept.
            seen.modified = info.lastModified();
            seen.size = info.size();
            changed.emplace_back(seen.entryName, path);
        }
    }
    for (const auto& [name, path] : changed)
        emit previewChanged(name, path);
}
