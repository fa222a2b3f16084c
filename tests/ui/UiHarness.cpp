/*
 * Runs the desktop application inside the test process and supplies the files it works on. UiRun
 * starts the program in its constructor, WaitIdle turns the event loop until the work is over, and
 * Exit shuts the program down once, from the test or from the destructor. Archives are built in
 * memory by ZipBuilder and reach the disk through WriteBytes and WriteFile, below the folder in
 * KELDOR_UI_SCRATCH. ResetProfile wipes the folder in XDG_CONFIG_HOME, so that variable has to
 * name a folder made for tests.
 */
#include "UiHarness.h"

#include "ZipBuilder.h"
#include "operations/Workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstdio>

UiRun::UiRun(const QStringList& arguments)
{
    m_started = m_app.InitInstance(arguments, true, true);
}

UiRun::~UiRun()
{
    Exit();
}

bool UiRun::WaitIdle(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const auto busy = [this] {
        return IsAnyOperationRunning() || (m_app.Frame() != nullptr && m_app.Frame()->View()->IsBusy());
    };
    // qWait handles events, which a worker waiting for an answer from the window needs to get on.
    // On timeout the loop just ends, and the last busy() call decides the result.
    while (busy() && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    QTest::qWait(60); // a turn of the window's timer brings the command states up to date
    return !busy();
}

void UiRun::Exit()
{
    if (m_exited)
        return;
    // Set first, so a nested or second call, such as the destructor's, does nothing.
    m_exited = true;
    if (m_app.Frame() != nullptr) {
        // Never leave a worker behind: it would wait forever on a window that is gone.
        CancelAllOperations();
        WaitIdle();
        m_app.Frame()->close();
    }
    m_app.ExitInstance();
}

QString ScratchPath(const QString& name)
{
    const QString folder = QString::fromLocal8Bit(qgetenv("KELDOR_UI_SCRATCH"));
    return folder + QLatin1Char('/') + name;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // On failure QVERIFY marks the test as failed and returns from this function only; the caller
    // carries on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString WriteBytes(const QString& fileName, const std::vector<std::uint8_t>& bytes)
{
    const QString path = ScratchPath(fileName);
    WriteFile(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    return path;
}

QStringList AllNames(CKeldorView& view)
{
    std::vector<String> names;
    view.GetAllEntryNames(names);
    QStringList out;
    for (const String& name : names)
        out << ToQt(name);
    out.sort();
    return out;
}

QString ToQt(const String& text)
{
    return QString::fromUtf8(text.c_str(), text.Length());
}

String FromQt(const QString& text)
{
    return String(text.toUtf8().toStdString());
}

QString WriteArchive(const QString& fileName, const std::vector<std::pair<std::string, std::string>>& entries)
{
    keldor::test::ZipBuilder builder;
    for (const auto& [name, data] : entries) {
        keldor::test::FixtureEntry entry;
        entry.name = name;
        entry.data = data;
        builder.AddEntry(entry);
    }
    return WriteBytes(fileName, builder.Finish());
}

QString WriteLargeArchive(const QString& fileName, int count)
{
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(static_cast<std::size_t>(count));
    char name[64];
    for (int i = 0; i < count; ++i) {
        // Seventeen folders take turns: i = 20 gives folder03/file00020.txt, since 20 % 17 is 3.
        std::snprintf(name, sizeof name, "folder%02d/file%05d.txt", i % 17, i);
        entries.emplace_back(name, "x");
    }
    return WriteArchive(fileName, entries);
}

void ResetProfile()
{
    // An empty or relative name would make QDir remove the working folder itself.
    const QString home = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (home.isEmpty() || QDir::isRelativePath(home))
        qFatal("XDG_CONFIG_HOME is not a folder of the tests: %s", qPrintable(home));
    QDir(home).removeRecursively();
    QDir().mkpath(home);
}
