// Shows the desktop program with one of its dialogs open on top, for the screenshots in
// docs/screenshots (scripts/dialog-screenshots.sh takes them under Xvfb). The dialog is shown
// without blocking, so the window behind it paints, and the program runs until it is killed.
//
//   keldor-dialog-shots ARCHIVE settings|report|overwrite|password|new-password|export
//   keldor-dialog-shots ARCHIVE merge DESTINATION VOLUME...
//   keldor-dialog-shots ARCHIVE extracted FOLDER   (no dialog: the list after extracting all)
//   keldor-dialog-shots ARCHIVE open               (no dialog: the archive as it opens)
//   keldor-dialog-shots ARCHIVE extract-to|repair-save (the command's own question)
//   keldor-dialog-shots ARCHIVE placed X Y WIDTH HEIGHT [ENTRY] (the window there, ENTRY's row selected)
//   keldor-dialog-shots ARCHIVE test-report        (Test Zip File run, its report shown)
//   keldor-dialog-shots ARCHIVE repair-report TARGET (Repair Zip File run into TARGET, its report shown)

#include "ui/ControlId.h"
#include "ui/Dialogs.h"
#include "ui/ExportDialog.h"
#include "ui/KeldorApp.h"
#include "ui/KeldorView.h"
#include "ui/MainFrame.h"
#include "ui/MergeWizard.h"
#include "ui/NewPasswordDlg.h"
#include "app/Settings.h"
#include "operations/ArchiveMap.h"
#include "operations/OperationReport.h"
#include "operations/ZipDoc.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: keldor-dialog-shots ARCHIVE DIALOG [DESTINATION VOLUME...]\n");
        return 2;
    }
    CKeldorApp app;
    if (!app.InitInstance({args[1]}))
        return 1;
    CMainFrame* frame = app.Frame();
    const QString which = args[2];
    std::unique_ptr<QDialog> dialog;
    if (which == QStringLiteral("settings")) {
        dialog = std::make_unique<CSettingsDlg>(frame);
    } else if (which == QStringLiteral("report")) {
        // The report a repair of the sample gives, in the program's own words.
        ReportData report;
        report.kind = ReportKind::Repair;
        report.archivePath = String(args[1].toStdString());
        report.headerDamaged = true;
        report.queued = 4;
        report.corrupt = {String("docs/notes.txt")};
        report.completed = 3;
        report.target = String((args[1].chopped(4) + QStringLiteral("-repaired.zip")).toStdString());
        report.damaged = {{String("docs/notes.txt"), 20000, 20000}};
        auto shown = std::make_unique<CReportDlg>(BuildReport(report), frame);
        shown->ShowMap(BuildArchiveMap(ReadArchiveLayout(app.Doc().m_zip), report), {});
        dialog = std::move(shown);
    } else if (which == QStringLiteral("overwrite")) {
        dialog = std::make_unique<COverwriteDlg>(String("/home/user/Documents/notes/todo.txt"), frame);
    } else if (which == QStringLiteral("password")) {
        dialog = std::make_unique<CPasswordDlg>(frame);
    } else if (which == QStringLiteral("new-password")) {
        auto ask = std::make_unique<CNewPasswordDlg>(CZipArchive::Encryption::Aes256, frame);
        ask->Fill(QStringLiteral("correct horse"), QStringLiteral("correct horse"), 0);
        dialog = std::move(ask);
    } else if (which == QStringLiteral("export")) {
        std::vector<String> names;
        frame->View()->GetAllEntryNames(names);
        QStringList files;
        for (const String& name : names)
            files << QString::fromUtf8(name.c_str());
        auto exporter = std::make_unique<CExportDlg>(CExportDlg::Kind::SelfExtracting, args[1], files, frame);
        FindControl<QLineEdit>(exporter.get(), 1017)
            ->setText(CExportDlg::ProposedTarget(CExportDlg::Kind::SelfExtracting, args[1]));
        dialog = std::move(exporter);
    } else if (which == QStringLiteral("merge") && args.size() > 3) {
        auto wizard = std::make_unique<CMergeDlg>(frame);
        FindControl<QLineEdit>(wizard.get(), 1034)->setText(args[3]);
        CMergeDlg* raw = wizard.get();
        const QStringList volumes = args.mid(4);
        // Adds the volumes one after another, as a user would.
        auto* timer = new QTimer(raw);
        auto next = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, raw, [raw, volumes, next, timer] {
            if (raw->IsMerging())
                return;
            if (*next >= volumes.size()) {
                timer->stop();
                return;
            }
            const QString volume = volumes[(*next)++];
            raw->SetVolumeChooser([volume] { return volume; });
            raw->OnAddVolume();
        });
        timer->start(300);
        dialog = std::move(wizard);
    } else if (which == QStringLiteral("extracted") && args.size() > 3) {
        // Extract Zip File as the command runs it, once the list is in; the rows then show
        // what came back of each damaged file.
        theSettings.m_bShowReport = false;
        const String folder(args[3].toStdString());
        QTimer::singleShot(1500, frame, [&app, folder] {
            std::vector<String> names;
            app.Frame()->View()->GetAllEntryNames(names);
            app.Doc().StartExtract(names, folder, false, false, true, false);
        });
        return QApplication::exec();
    } else if (which == QStringLiteral("open")) {
        return QApplication::exec();
    } else if (which == QStringLiteral("placed") && args.size() > 6) {
        // Two windows side by side, for a picture of a drag between them.
        frame->setGeometry(args[3].toInt(), args[4].toInt(), args[5].toInt(), args[6].toInt());
        if (args.size() > 7) {
            const String entry(args[7].toStdString());
            QTimer::singleShot(1500, frame, [frame, entry] { frame->View()->SelectEntry(entry); });
        }
        return QApplication::exec();
    } else if (which == QStringLiteral("extract-to") || which == QStringLiteral("repair-save")) {
        // Extract Zip File or Repair Zip File chosen by the user: the question it asks first.
        const int command = which == QStringLiteral("extract-to") ? 163 : 167;
        QTimer::singleShot(1500, frame, [frame, command] { frame->OnCommand(command); });
        return QApplication::exec();
    } else if (which == QStringLiteral("test-report") ||
               (which == QStringLiteral("repair-report") && args.size() > 3)) {
        // The command as the user runs it: the report, with its map, is the program's own.
        theSettings.m_bShowReport = true;
        theSettings.m_nOpenWhenDone = 3;
        const bool repair = which == QStringLiteral("repair-report");
        const String target(repair ? args[3].toStdString() : std::string());
        QTimer::singleShot(1500, frame, [&app, repair, target] {
            if (repair) {
                app.Doc().StartRepair(target);
                return;
            }
            std::vector<String> names;
            app.Frame()->View()->GetAllEntryNames(names);
            app.Doc().StartTest(names);
        });
        return QApplication::exec();
    } else if (which == QStringLiteral("tested")) {
        // Test Zip File once the list is in; the rows and the bar then show each verdict.
        theSettings.m_bShowReport = false;
        QTimer::singleShot(1500, frame, [&app] {
            std::vector<String> names;
            app.Frame()->View()->GetAllEntryNames(names);
            app.Doc().StartTest(names);
        });
        return QApplication::exec();
    } else {
        std::fprintf(stderr, "unknown dialog\n");
        return 2;
    }
    dialog->show();
    return QApplication::exec();
}
