#pragma once
// The application: start-up and shutdown, and the commands that belong to no window (Open
// Zip File, New Zip File, About). It owns the front end, the Qt port, the document and the
// main window, and destroys them in the order that lets the window stop the workers first.

#include <QString>
#include <QStringList>

#include <memory>

class CMainFrame;
class CZipDoc;
class QtFrontend;
class QtUiPort;

class CKeldorApp {
public:
    CKeldorApp();
    ~CKeldorApp();
    CKeldorApp(const CKeldorApp&) = delete;
    CKeldorApp& operator=(const CKeldorApp&) = delete;

    // Settings, temporary folder, main window, the archive named on the command line (the
    // arguments after the program's name). False when the program should not run. The
    // archive opens on a worker once the window is up; when it cannot be opened the program
    // ends after saying why (StartFailed).
    // scripted: message boxes are recorded and dialogs answered by the caller (tests).
    bool InitInstance(const QStringList& arguments, bool show = true, bool scripted = false);
    bool StartFailed() const { return m_bStartFailed; }
    // Saves the settings; a failure is shown in the "Settings error" box.
    int ExitInstance();

    void OnFileOpen();
    void OnFileNew();
    void OnAppAbout();
    // Starts opening the archive (on a worker; the window shows how it ends). An open or a
    // listing still running is stopped first and the new archive opens once it has. False when
    // nothing was started: other work runs.
    bool OpenDocument(const QString& path);

    CMainFrame* Frame() const { return m_frame.get(); }
    CZipDoc& Doc() const { return *m_doc; }
    QtFrontend& Frontend() const { return *m_frontend; }
    QtUiPort& Port() const { return *m_port; }

    // The Open dialog's filter list, in its order.
    static QStringList OpenFilters();

private:
    std::unique_ptr<QtFrontend> m_frontend;
    std::unique_ptr<QtUiPort> m_port;
    std::unique_ptr<CZipDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;
    bool m_bStartOpening = false; // the archive of the command line is being opened
    bool m_bStartFailed = false;
};
