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
    // arguments after the program's name). False when the program should not run.
    // scripted: message boxes are recorded and dialogs answered by the caller (tests).
    bool InitInstance(const QStringList& arguments, bool show = true, bool scripted = false);
    // Saves the settings; a failure is shown in the "Settings error" box.
    int ExitInstance();

    void OnFileOpen();
    void OnFileNew();
    void OnAppAbout();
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
};
