#pragma once
// One run of the desktop program inside a test: the application started (scripted, so no
// box waits for a user) and ended again, with helpers to build archives and wait for workers.

#include "ui/KeldorApp.h"
#include "ui/KeldorView.h"
#include "ui/MainFrame.h"
#include "ui/QtFrontend.h"

#include <QTableView>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class UiRun {
public:
    explicit UiRun(const QStringList& arguments = {});
    ~UiRun();
    UiRun(const UiRun&) = delete;
    UiRun& operator=(const UiRun&) = delete;

    CKeldorApp& App() { return m_app; }
    CMainFrame& Frame() { return *m_app.Frame(); }
    CKeldorView& View() { return *m_app.Frame()->View(); }
    bool Started() const { return m_started; }
    // Waits until no worker runs and every row is shown.
    bool WaitIdle(int timeoutMs = 60000);
    // Ends the run (settings saved) before the object goes.
    void Exit();

private:
    CKeldorApp m_app;
    bool m_started = false;
    bool m_exited = false;
};

// A folder for this test's files, below the test run's own temporary folder.
QString ScratchPath(const QString& name);
// Files of the tests: read whole (empty when unreadable), written with their folders.
QByteArray ReadAll(const QString& path);
void WriteFile(const QString& path, const QByteArray& bytes);
// Bytes written to a scratch file; returns its path.
QString WriteBytes(const QString& fileName, const std::vector<std::uint8_t>& bytes);
QString ToQt(const String& text);
// Every entry name of the open archive, sorted.
QStringList AllNames(CKeldorView& view);
String FromQt(const QString& text);
// A stored archive with these entries (name, content); returns its path.
QString WriteArchive(const QString& fileName, const std::vector<std::pair<std::string, std::string>>& entries);
// An archive of `count` small stored entries spread over a few folders.
QString WriteLargeArchive(const QString& fileName, int count);
// Forgets every stored setting and window state.
void ResetProfile();
