#include "ui/KeldorApp.h"
#include "ui/QtText.h"

#include "ui/Dialogs.h"
#include "ui/KeldorView.h"
#include "ui/MainFrame.h"
#include "ui/QtFrontend.h"
#include "ui/QtUiPort.h"
#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/Workers.h"
#include "operations/ZipDoc.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <utility>

CKeldorApp::CKeldorApp() = default;

CKeldorApp::~CKeldorApp()
{
    // The window goes first; the document then stops any worker before the port goes.
    m_frame.reset();
    m_doc.reset();
}

QStringList CKeldorApp::OpenFilters()
{
    // Keldor's own self-extractors are named .run: they open like the .exe ones.
    return {QStringLiteral("All Supported Files (*.zip, *.exe) (*.zip *.exe *.run *.z?\?)"),
            QStringLiteral("Zip Files (*.zip) (*.zip *.z?\?)"),
            QStringLiteral("Self-Extracting Zip Files (*.exe) (*.exe)"),
            QStringLiteral("Keldor Self-Extractors (*.run) (*.run)"), QStringLiteral("All Files (*.*) (*)")};
}

bool CKeldorApp::InitInstance(const QStringList& arguments, bool show, bool scripted)
{
    if (!theSettings.Load())
        theSettings.SetDefaults();
    CreateDirectoryChain(theSettings.m_strTempFolder);
    if (!PathExists(theSettings.m_strTempFolder, true)) {
        Settings defaults;
        defaults.SetDefaults();
        theSettings.m_strTempFolder = defaults.m_strTempFolder;
    }

    m_frontend = std::make_unique<QtFrontend>();
    m_frontend->SetScripted(scripted);
    m_port = std::make_unique<QtUiPort>();
    m_doc = std::make_unique<CZipDoc>(*m_frontend, m_frontend.get());
    m_doc->SetWaitForWriteLock(false);
    // The window may show an archive for hours: another program can change it meanwhile.
    m_doc->SetLockOnlyWhileWriting(true);
    m_doc->AttachUi(m_port.get());
    m_frame = std::make_unique<CMainFrame>(*this, *m_doc, *m_port);

    CMainFrame* frame = m_frame.get();
    m_frontend->SetOwner(frame);
    m_frontend->SetUpdateHandler([frame] { frame->View()->OnUpdate(); });
    m_frontend->SetRecentFileHandler([frame](const String& path) {
        frame->AddRecentFile(QString::fromUtf8(path.c_str()));
    });
    m_doc->SetOpenEndedHandler([this, frame](const String& path, CZipDoc::OpenEnd end) {
        frame->OnOpenEnded(ToQt(path), end == CZipDoc::OpenEnd::Failed);
        // The first open to end is the command line's (another asked for meanwhile ends it).
        if (!std::exchange(m_bStartOpening, false))
            return;
        // The program was started to show this archive: there is nothing else to show.
        if (end == CZipDoc::OpenEnd::Failed && !m_doc->IsArchiveOpen()) {
            m_bStartFailed = true;
            frame->close();
            QCoreApplication::exit(1);
        }
    });
    m_port->SetHandlers({
        .operationStarted = [frame] { frame->View()->OnWorkerStarted(); },
        .operationEnded = [frame] { frame->View()->OnWorkerEnded(); },
        .listCleared = [frame] { frame->View()->OnListCleared(); },
        .resortWanted = [frame] { frame->View()->OnResortWanted(); },
        .reportReady = [frame](WorkerReport& report) { frame->View()->OnReportReady(report); },
        .askOverwrite = [frame](const String& target) { return frame->View()->OnOverwriteQuestion(target); },
    });

    if (scripted)
        frame->View()->SetDialogRunner([](QDialog&) { return 0; });
    m_doc->OnNewDocument();
    frame->View()->OnInitialUpdate(frame);

    if (show)
        frame->RestorePlacementAndShow();

    if (!arguments.isEmpty()) {
        QString path = arguments.front();
        // Spindrel and the repair's open-when-done may quote the path.
        if (path.size() >= 2 && path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"')))
            path = path.mid(1, path.size() - 2);
        // Reports and the recent-file list name the archive by its full path.
        path = QFileInfo(path).absoluteFilePath();
        m_bStartOpening = true;
        if (!OpenDocument(path))
            return false;
    }
    return true;
}

int CKeldorApp::ExitInstance()
{
    // The view writes its mode and sort key into the settings as it goes.
    m_frame.reset();
    if (!theSettings.Save()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Settings error"),
                        QStringLiteral("Keldor is unable to save the program settings.\nPlease reboot before "
                                       "re-starting Keldor."),
                        QMessageBox::Ok);
        box.exec();
    }
    return 0;
}

bool CKeldorApp::OpenDocument(const QString& path)
{
    // Reading an archive costs the user nothing to stop: another one asked for meanwhile
    // replaces it, once the worker has let go (the window's timer opens it then).
    if (m_doc->IsOnlyOpeningOrListing()) {
        m_doc->CancelOperations();
        m_frame->View()->OpenWhenIdle(path);
        return true;
    }
    if (IsAnyOperationRunning())
        return false;
    // A file with no ZIP record at all is no archive: the worker looks before the open one goes.
    return m_doc->StartOpen(FromQt(path));
}

void CKeldorApp::OnFileOpen()
{
    const QStringList filters = OpenFilters();
    const QString path = QFileDialog::getOpenFileName(m_frame.get(), QStringLiteral("Open"), QString(),
                                                      filters.join(QStringLiteral(";;")));
    if (!path.isEmpty())
        OpenDocument(path);
}

void CKeldorApp::OnFileNew()
{
    const QString path = m_frame->View()->AskZipFilePath(QStringLiteral("New Zip File"));
    if (path.isEmpty())
        return;
    if (m_doc->IsArchiveOpen())
        m_doc->CloseArchive();
    m_doc->OnNewDocument();
    const String target = FromQt(path);
    if (!m_frame->View()->CreateEmptyArchive(target))
        return;
    m_doc->CloseArchive();
    m_doc->StartOpen(target);
}

void CKeldorApp::OnAppAbout()
{
    ShowAboutBox(m_frame.get());
}
