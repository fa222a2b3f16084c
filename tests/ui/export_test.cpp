// Export to Self-Extracting Zip File and Export to Regular Zip File: the dialog's controls,
// the command's enabling and text, and the files written, read back by unzip.

#include "UiHarness.h"

#include "support/PeerCheck.h"
#include "ui/ControlId.h"
#include "ui/ExportDialog.h"
#include "operations/SfxContainer.h"
#include "res/SpindrelImage.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

// unzip -l's exit code and listing.
std::pair<int, QString> UnzipList(const QString& path)
{
    // Standard output alone is read back, so anything unzip prints to standard error stays out of
    // the listing.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-l"), path});
    unzip.waitForFinished(30000);
    return {unzip.exitCode(), QString::fromLocal8Bit(unzip.readAllStandardOutput())};
}

// Runs the export command with the dialog driven by `drive`; returns what the dialog ended with.
int RunExport(UiRun& run, const std::function<void(CExportDlg&)>& drive)
{
    // Stays -1 when no dialog is run, when the dialog is of another class, or when the export is
    // still going after 30 seconds. QDialog's own codes are 0 and 1, so in those cases a
    // comparison with Accepted fails instead of passing on a stale value.
    int result = -1;
    run.View().SetDialogRunner([&](QDialog& dialog) {
        auto* exporter = qobject_cast<CExportDlg*>(&dialog);
        if (exporter == nullptr)
            return 0;
        drive(*exporter);
        // qWaitFor keeps the event loop turning while it polls, which the dialog needs in order to
        // notice that its worker has finished. A plain sleep here would block it until the time
        // ran out.
        if (!QTest::qWaitFor([exporter] { return !exporter->IsExporting(); }, 30000))
            return 0;
        QTest::qWait(100); // the dialog's next look at its worker closes it
        result = exporter->result();
        return result;
    });
    // The command brings up the dialog, so the runner has to be in place before this call. The
    // command returns after the runner has, which is why `result` can be read right below.
    run.Frame().OnCommand(cmd::ExportSfx);
    return result;
}

const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"readme.txt", "read me first\n"}, {"docs/", ""}, {"docs/guide.txt", "a guide\n"}};

} // namespace

// The dialog is reached in two ways. Where only its controls or a refusal matter, it is built
// directly with no parent; where a file is to be written, RunExport goes through the main window's
// command, so that the command, the dialog, the worker and the closing note are covered together.
class ExportTests : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this before each test function and again before each data row, so the profile is
    // reset per case and not once per class.
    void init() { ResetProfile(); }

    void dialogOpensWithItsControls()
    {
        // The archive path only feeds the window's texts and the proposed target. No such file is
        // created, since Export is not pressed in this test.
        CExportDlg dialog(CExportDlg::Kind::SelfExtracting, QStringLiteral("/data/photos.zip"),
                          {QStringLiteral("readme.txt"), QStringLiteral("docs/guide.txt")}, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Export to Self-Extracting Zip File"));
        QStringList statics;
        // findChildren goes through the children in their order, so the list checks the sequence
        // of the labels as well as their wording, and one more label in the dialog makes it fail.
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            statics << label->text();
        QCOMPARE(statics, (QStringList{"Where to create the Self-Extracting Zip File:",
                                       "The default destination directory should be:",
                                       "Upon extraction, open the following file:"}));
        // Controls are looked up by number: 1017 is the target, 1044 its "..." button, 1045 and
        // 1046 the two folder choices, 1034 the custom folder, 1047 the file to open, 1036 the
        // progress bar, 1 Export and 2 Cancel.
        QVERIFY(FindControl<QLineEdit>(&dialog, 1017)->text().isEmpty());
        QCOMPARE(FindControl<QPushButton>(&dialog, 1044)->text(), QStringLiteral("..."));
        auto* whereOpened = FindControl<QRadioButton>(&dialog, 1045);
        auto* custom = FindControl<QRadioButton>(&dialog, 1046);
        auto* destination = FindControl<QLineEdit>(&dialog, 1034);
        QCOMPARE(whereOpened->text(), QStringLiteral("Where the file is opened from"));
        QCOMPARE(custom->text(), QStringLiteral("Custom:"));
        QVERIFY(whereOpened->isChecked());
        QVERIFY(!destination->isEnabled());
        auto* combo = FindControl<QComboBox>(&dialog, 1047);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QCOMPARE(items, (QStringList{"<none>", "readme.txt", "docs/guide.txt"}));
        QCOMPARE(combo->currentIndex(), 0);
        // The dialog is not shown in this test, so isVisible would be false for any control in it.
        // isHidden tells a bar that was hidden on its own account from one that merely sits in an
        // unshown window.
        QVERIFY(FindControl<QProgressBar>(&dialog, 1036)->isHidden());
        auto* exportButton = FindControl<QPushButton>(&dialog, 1);
        QCOMPARE(exportButton->text(), QStringLiteral("Export"));
        QVERIFY(exportButton->isDefault());
        QVERIFY(!exportButton->isEnabled());
        QCOMPARE(FindControl<QPushButton>(&dialog, 2)->text(), QStringLiteral("Cancel"));

        // Export needs a target, and a folder when Custom is chosen; Custom enables its field.
        FindControl<QLineEdit>(&dialog, 1017)->setText(QStringLiteral("/data/photos.run"));
        QVERIFY(exportButton->isEnabled());
        // The target is still filled in from the step above, so Export going grey here can come
        // from the empty custom folder alone.
        custom->setChecked(true);
        QVERIFY(destination->isEnabled());
        QVERIFY(!exportButton->isEnabled());
        destination->setText(QStringLiteral("/home/me/photos"));
        QVERIFY(exportButton->isEnabled());
        whereOpened->setChecked(true);
        QVERIFY(!destination->isEnabled());

        // "..." proposes a .run file beside the archive.
        QString proposed;
        // Stands in for the file chooser. It notes the path it is offered and returns an empty
        // string, as a cancelled chooser does, so the target field must be left as it was.
        dialog.SetTargetChooser([&](const QString& p) {
            proposed = p;
            return QString();
        });
        // Without this the field would still hold /data/photos.run, and the last check could not
        // tell a cancelled choice from an accepted one.
        FindControl<QLineEdit>(&dialog, 1017)->clear();
        FindControl<QPushButton>(&dialog, 1044)->click();
        QCOMPARE(proposed, QStringLiteral("/data/photos.run"));
        QVERIFY(FindControl<QLineEdit>(&dialog, 1017)->text().isEmpty());
    }

    void commandFollowsTheArchive()
    {
        UiRun none;
        QVERIFY(none.WaitIdle());
        QVERIFY(!none.Frame().IsCommandEnabled(cmd::ExportSfx));
        // `none` stays in scope to the end of the function, so it is ended by hand before the
        // second window is made.
        none.Exit();
        const QString path = WriteArchive(QStringLiteral("export-enable.zip"), kEntries);
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        QVERIFY(run.Frame().IsCommandEnabled(cmd::ExportSfx));
        QCOMPARE(run.Frame().Action(cmd::ExportSfx)->text(), QStringLiteral("Export to &Self-Extracting Zip File"));
    }

    // The self-extractor: the stub, the archive unchanged, then the trailer with the choices.
    void exportWritesASelfExtractor_data()
    {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<int>("openIndex");
        QTest::newRow("default folder, nothing opened") << false << 0;
        QTest::newRow("custom folder, opens a file") << true << 2;
    }
    void exportWritesASelfExtractor()
    {
        QFETCH(bool, custom);
        QFETCH(int, openIndex);
        const QString archive = WriteArchive(QStringLiteral("export-sfx.zip"), kEntries);
        const QString target = ScratchPath(QStringLiteral("export-sfx.run"));
        // Both data rows write to the same path. A file left by an earlier row would bring up the
        // replace question, and could be taken for the output of this one.
        QFile::remove(target);
        UiRun run({archive});
        QVERIFY(run.WaitIdle());
        QString openName;
        const int result = RunExport(run, [&](CExportDlg& dialog) {
            FindControl<QLineEdit>(&dialog, 1017)->setText(target);
            if (custom) {
                FindControl<QRadioButton>(&dialog, 1046)->setChecked(true);
                FindControl<QLineEdit>(&dialog, 1034)->setText(QStringLiteral("/home/me/unpacked"));
            }
            FindControl<QComboBox>(&dialog, 1047)->setCurrentIndex(openIndex);
            // Read while the dialog still exists, because the expected trailer is built from this
            // text after the dialog has gone.
            openName = FindControl<QComboBox>(&dialog, 1047)->currentText();
            FindControl<QPushButton>(&dialog, 1)->click();
        });
        QCOMPARE(result, int(QDialog::Accepted));
        // Done, and said so where the user looks next.
        QCOMPARE(run.Frame().WorkNote()->toolTip(), QStringLiteral("Exported to %1").arg(target));
        QVERIFY(run.Frame().WorkNote()->isVisibleTo(&run.Frame()));
        QCOMPARE(openName, openIndex == 0 ? QStringLiteral("<none>") : QStringLiteral("docs/guide.txt"));
        // The exported file is itself a program, so its owner needs the execute permission.
        QVERIFY(QFileInfo(target).permissions() & QFile::ExeOwner);

        const QByteArray written = ReadAll(target);
        // The length is passed along because the stub is binary: without it, QByteArray would stop
        // at the first zero byte.
        const QByteArray stub(SpindrelImage().data(), static_cast<qsizetype>(SpindrelImage().size()));
        const QByteArray zip = ReadAll(archive);
        QVERIFY(written.startsWith(stub));
        // The three parts lie end to end. With a stub of 1,000 bytes and an archive of 300, the
        // archive fills offsets 1000 to 1299 and the trailer begins at 1300, which is also the
        // number handed to SfxTrailerBytes.
        QCOMPARE(written.mid(stub.size(), zip.size()), zip);
        keldor::SfxOptions options;
        options.customDestination = custom;
        options.destination = custom ? "/home/me/unpacked" : "";
        options.openAfter = openName.toStdString();
        const std::string trailer =
            keldor::SfxTrailerBytes(options, static_cast<std::uint32_t>(stub.size() + zip.size()));
        // mid without a length takes everything to the end, so stray bytes after the trailer would
        // fail this comparison too.
        QCOMPARE(written.mid(stub.size() + zip.size()), QByteArray(trailer.data(), qsizetype(trailer.size())));

        const auto [code, listing] = UnzipList(target);
        QVERIFY2(code == 0 || code == 1, qPrintable(listing)); // 1: a warning about the stub before the archive
        QVERIFY(listing.contains(QStringLiteral("readme.txt")));
        QVERIFY(listing.contains(QStringLiteral("docs/guide.txt")));
        QCOMPARE(ReadAll(archive), zip); // the source is only read
    }

    // An open self-extractor: the command becomes Regular and writes the archive alone.
    void regularExportCutsTheArchiveOut()
    {
        const QString archive = WriteArchive(QStringLiteral("export-inner.zip"), kEntries);
        const QString sfx = ScratchPath(QStringLiteral("export-outer.run"));
        std::string error;
        // Made by calling the library directly, so this test does not depend on the dialog's own
        // export to produce its input.
        QVERIFY(keldor::WriteSelfExtractor(SpindrelImage(), archive.toStdString(), sfx.toStdString(), {}, {},
                                           &error));
        const QString target = ScratchPath(QStringLiteral("export-regular.zip"));
        QFile::remove(target);
        UiRun run({sfx});
        QVERIFY(run.WaitIdle());
        run.Frame().UpdateCommandUi();
        QCOMPARE(run.Frame().Action(cmd::ExportSfx)->text(), QStringLiteral("Export to &Regular Zip File"));
        const int result = RunExport(run, [&](CExportDlg& dialog) {
            // A failed check in here returns from the lambda, not from the test. Export is then
            // not pressed, the dialog's result stays 0, and the comparison with Accepted below
            // fails as well.
            QCOMPARE(dialog.ExportKind(), CExportDlg::Kind::Regular);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Export to Regular Zip File"));
            QVERIFY(FindControl(&dialog, 1047) == nullptr);
            FindControl<QLineEdit>(&dialog, 1017)->setText(target);
            FindControl<QPushButton>(&dialog, 1)->click();
        });
        QCOMPARE(result, int(QDialog::Accepted));
        // Equal byte for byte, so neither the stub in front nor the trailer behind has come along.
        QCOMPARE(ReadAll(target), ReadAll(archive));
        const std::string problems = keldor::test::PeerProblems(
            target.toStdString(), {{"readme.txt", "read me first\n"}, {"docs/", ""}, {"docs/guide.txt", "a guide\n"}});
        QVERIFY2(problems.empty(), problems.c_str());
    }

    // Targets that must not be written: the archive itself, a folder, and an existing file
    // the user does not want replaced. Each leaves everything as it was.
    void refusedTargets_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("asked");
        QTest::newRow("the archive itself") << "archive" << false;
        QTest::newRow("a folder") << "folder" << false;
        QTest::newRow("existing, declined") << "existing" << true;
    }
    void refusedTargets()
    {
        QFETCH(QString, which);
        QFETCH(bool, asked);
        const QString archive = WriteArchive(QStringLiteral("export-refuse.zip"), kEntries);
        const QString existing = ScratchPath(QStringLiteral("export-existing.run"));
        {
            // The block closes the file, and so flushes it, before the dialog looks at the path.
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("keep me");
        }
        const QString target = which == QStringLiteral("archive")  ? archive
                               : which == QStringLiteral("folder") ? ScratchPath(QString())
                                                                    : existing;
        const QByteArray before = ReadAll(archive);
        CExportDlg dialog(CExportDlg::Kind::SelfExtracting, archive, {}, nullptr);
        QStringList messages;
        bool wasAsked = false;
        // Both callbacks answer at once in place of message boxes, which would wait for a click.
        // The question is always answered with no.
        dialog.SetMessageShower([&](const QString& text) { messages << text; });
        dialog.SetReplaceQuestion([&](const QString&) {
            wasAsked = true;
            return false;
        });
        FindControl<QLineEdit>(&dialog, 1017)->setText(target);
        FindControl<QPushButton>(&dialog, 1)->click();
        // Checked straight after the click, with no waiting: a refusal has to happen before any
        // worker is started.
        QVERIFY(!dialog.IsExporting());
        QCOMPARE(wasAsked, asked);
        // Each case speaks to the user once, through a message or through the question. Declining
        // the replacement brings no further message.
        QCOMPARE(messages.size(), asked ? 0 : 1);
        QCOMPARE(ReadAll(archive), before);
        QCOMPARE(ReadAll(existing), QByteArray("keep me"));
        QCOMPARE(dialog.result(), 0);
    }
};

int RunExportTests(int argc, char** argv)
{
    ExportTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "export_test.moc"
