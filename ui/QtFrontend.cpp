/*
 * Answers the program's requests for messages, passwords and view updates with Qt dialogs and
 * handlers, and looks up type names for files. Work that touches the window goes through
 * RunOnUiThread, which returns only when the call has run, so lambdas may refer to the caller's
 * locals. In scripted mode messages and program starts are noted in m_recorded, and the password
 * comes from a preset value.
 */
#include "ui/QtFrontend.h"

#include "ui/Dialogs.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProcess>
#include <QMimeDatabase>
#include <QThread>

QString DisplayText(const String& text)
{
    QString shown = QString::fromUtf8(text.c_str(), text.Length());
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

QtFrontend::QtFrontend(QObject* parent) : QObject(parent) {}

// The user-interface thread is the one this object lives in. A call from that thread runs
// directly, since a blocking queued call to one's own thread would deadlock. From other threads
// the wait keeps call alive while it is used, and needs that thread's event loop to be running.
void QtFrontend::RunOnUiThread(const std::function<void()>& call)
{
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

void QtFrontend::ShowMessage(const String& text, const String& caption, MessageIcon icon, bool ownerless)
{
    RunOnUiThread([&] {
        const QString body = DisplayText(text);
        const QString title = DisplayText(caption);
        if (m_scripted) {
            m_recorded.push_back(title + QStringLiteral(": ") + body);
            return;
        }
        // Warning is the fallback for icons other than Information and Error.
        QMessageBox::Icon kind = QMessageBox::Warning;
        if (icon == MessageIcon::Information)
            kind = QMessageBox::Information;
        else if (icon == MessageIcon::Error)
            kind = QMessageBox::Critical;
        // The owner is a QPointer, so a window already destroyed reads as null and the box opens
        // without a parent.
        QMessageBox box(kind, title, body, QMessageBox::Ok, ownerless ? nullptr : m_owner.data());
        box.exec();
    });
}

std::optional<String> QtFrontend::AskPassword()
{
    // Filled in on the user-interface thread and read only after the wait is over. In scripted
    // mode it stays empty unless a password was set.
    std::optional<String> answer;
    RunOnUiThread([&] {
        if (m_scripted) {
            answer = m_scriptedPassword;
            return;
        }
        answer = AskForPassword(m_owner.data());
    });
    return answer;
}

void QtFrontend::UpdateAllViews()
{
    RunOnUiThread([&] {
        if (m_onUpdate)
            m_onUpdate();
    });
}

void QtFrontend::AddToRecentFiles(const String& path)
{
    RunOnUiThread([&] {
        if (m_onRecent)
            m_onRecent(path);
    });
}

bool QtFrontend::OpenWithDefaultApp(const String& path)
{
    // A scripted run starts no program of the desktop's; it notes what would have opened.
    if (m_scripted) {
        // Recording is carried over so that the list is appended to on one thread only.
        RunOnUiThread([&] { m_recorded.push_back(QStringLiteral("open: ") + DisplayText(path)); });
        return true;
    }
    return Frontend::OpenWithDefaultApp(path);
}

bool QtFrontend::StartKeldorOn(const String& archivePath)
{
    if (m_scripted) {
        RunOnUiThread([&] { m_recorded.push_back(QStringLiteral("keldor: ") + DisplayText(archivePath)); });
        return true;
    }
    // Qt knows this program's own path and detaches the new run from this one.
    return QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                   {QString::fromUtf8(archivePath.c_str(), archivePath.Length())});
}

std::optional<ShellTypeAnswer> QtFrontend::Query(const String& path)
{
    // The MIME database is safe to use from the list worker's thread; icons are made from the
    // answer later, on the user-interface thread.
    static const QMimeDatabase database;
    // MatchExtension judges by the name alone, so the file's content is not read and it need not
    // exist on disk.
    const QString file = QString::fromUtf8(path.c_str(), path.Length());
    const QMimeType type = database.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    ShellTypeAnswer answer;
    // The default type is application/octet-stream, which says too little to show; such files are
    // named by extension instead.
    if (type.isValid() && !type.isDefault()) {
        answer.typeName = String(type.comment().toUtf8().toStdString());
        answer.iconName = String(type.name().toUtf8().toStdString());
    } else {
        // No desktop type for it: name the extension, as file managers do.
        const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
        // An unknown "data.qqq" gives "QQQ File"; a name with no dot, or nothing after it, gives
        // just "File".
        const QString ext = dot >= 0 ? file.mid(dot + 1).toUpper() : QString();
        answer.typeName = String((ext.isEmpty() ? QStringLiteral("File") : ext + QStringLiteral(" File")).toUtf8().toStdString());
        answer.iconName = String("application/octet-stream");
    }
    return answer;
}
