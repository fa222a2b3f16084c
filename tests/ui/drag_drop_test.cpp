// Drag and drop with the file manager, both ways: files, folders, links and archives dropped
// on the window (with the Open-or-add question for a single archive), and rows dragged out,
// extracted and handed over as file URLs.

#include "UiHarness.h"

#include "ui/DragAndDrop.h"
#include "ui/OpenOrAddDlg.h"
#include "app/Settings.h"
#include "operations/Workers.h"
#include "operations/ZipDoc.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// A fresh folder of things to drop: a.zip, notes.txt, the folder pics/ with two files and a
// folder named x.zip.
QString MakeDropFolder(const QString& name)
{
    // Starts from a removed folder so files left by an earlier run or data row can't join the
    // drop. The name also prefixes the scratch archive, so "kinds" gives kinds-a.zip beside the
    // folder kinds.
    const QString folder = ScratchPath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // QFile::copy neither creates folders nor overwrites, so the removal and mkpath have to come
    // first.
    QFile::copy(WriteArchive(name + QStringLiteral("-a.zip"), {{"inner.txt", "in"}}), folder + QStringLiteral("/a.zip"));
    WriteFile(folder + QStringLiteral("/notes.txt"), "notes");
    WriteFile(folder + QStringLiteral("/pics/one.png"), "1");
    WriteFile(folder + QStringLiteral("/pics/deep/two.png"), "2");
    // Makes x.zip a directory, which lets tests check that the suffix alone doesn't pass for an
    // archive.
    WriteFile(folder + QStringLiteral("/x.zip/inside.txt"), "x");
    return folder;
}

// What a test scripts and what it observes: the callbacks from Answer append each title to `asked`
// in order and take their replies from the other fields.
struct Script {
    QStringList asked;
    // An object name for findChild, not a caption.
    QString dropChoice = QStringLiteral("button2"); // Cancel
    QString newArchive;                             // the New Zip File answer
    // Returned as the result of a message box without clicking any of its buttons.
    int messageAnswer = QMessageBox::Ok;
};

// Replaces the view's dialogs and path prompts with scripted replies. Both lambdas hold the Script
// by reference, so it must outlive any question the view can still ask; fields changed after this
// call still take effect.
void Answer(CKeldorView& view, Script& script)
{
    view.SetDialogRunner([&script](QDialog& dialog) {
        // Logged before the kind is checked, so a dialog no test expected still shows up in
        // `asked`.
        script.asked << dialog.windowTitle();
        if (auto* dropped = qobject_cast<CDroppedDlg*>(&dialog)) {
            // Clicking goes through the dialog's own button wiring, and result() then holds what
            // that wiring set. The name must match one of its buttons, as the pointer is used
            // directly.
            dropped->findChild<QPushButton*>(script.dropChoice)->click();
            return dropped->result();
        }
        if (qobject_cast<QMessageBox*>(&dialog) != nullptr)
            return script.messageAnswer;
        // Other dialogs end with 0, the value of QDialog::Rejected.
        return 0;
    });
    view.SetPathAsker([&script](const PathRequest& request) {
        script.asked << request.title;
        return script.newArchive;
    });
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Most tests build a drop folder, start a UiRun, install a Script, drop, wait for idle
// and then compare the listing.
class DragDropTests : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before every test function and again for each data row.
    void init() { ResetProfile(); }

    void dialogTexts()
    {
        CDroppedDlg dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Open or add?"));
        QCOMPARE(dialog.OpenButton()->text(), QStringLiteral("Open Zip File"));
        QCOMPARE(dialog.AddButton()->text(), QStringLiteral("Add as file"));
        QCOMPARE(dialog.CancelButton()->text(), QStringLiteral("Cancel"));
        // No button has been pressed yet, so a dialog that is merely built must not count as a
        // go-ahead.
        QVERIFY(!dialog.Proceed());
    }

    void whichDropsAsk_data()
    {
        // Items are names inside the folder that whichDropsAsk builds, so a new row needs its file
        // made there too.
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("asks");
        QTest::newRow("one archive") << QStringList{"a.zip"} << true;
        QTest::newRow("upper case") << QStringList{"A.ZIP"} << true;
        QTest::newRow("self-extractor") << QStringList{"setup.exe"} << true;
        QTest::newRow("link to an archive") << QStringList{"link-to-a"} << true;
        QTest::newRow("a folder named x.zip") << QStringList{"x.zip"} << false;
        // Both items are archives; the count alone rules the question out.
        QTest::newRow("two archives") << QStringList{"a.zip", "A.ZIP"} << false;
        QTest::newRow("a text file") << QStringList{"notes.txt"} << false;
    }
    void whichDropsAsk()
    {
        QFETCH(QStringList, items);
        QFETCH(bool, asks);
        const QString folder = MakeDropFolder(QStringLiteral("kinds"));
        QFile::copy(folder + QStringLiteral("/a.zip"), folder + QStringLiteral("/A.ZIP"));
        // A plain copy of a.zip, so this row is about the .exe name and not about a real stub in
        // front of the archive.
        QFile::copy(folder + QStringLiteral("/a.zip"), folder + QStringLiteral("/setup.exe"));
        // The link's own name has no suffix, so the answer has to come from the file it points at.
        QFile::link(folder + QStringLiteral("/a.zip"), folder + QStringLiteral("/link-to-a"));
        QStringList paths;
        for (const QString& item : items)
            paths << folder + QLatin1Char('/') + item;
        QCOMPARE(IsSingleArchiveDrop(paths), asks);
    }

    void droppedArchiveOpensOrIsAdded_data()
    {
        // `button` is an object name, `opened` says whether the dropped archive replaces the
        // current one, and `names` is the whole listing afterwards.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("Open Zip File") << "button1022" << true << QStringList{"inner.txt"};
        // The archive goes in as one entry, a.zip; its content inner.txt must not appear.
        QTest::newRow("Add as file") << "button1021" << false << QStringList{"a.zip", "old.txt"};
        QTest::newRow("Cancel") << "button2" << false << QStringList{"old.txt"};
    }
    void droppedArchiveOpensOrIsAdded()
    {
        QFETCH(QString, button);
        QFETCH(bool, opened);
        QFETCH(QStringList, names);
        const QString folder = MakeDropFolder(QStringLiteral("choice"));
        const QString current = WriteArchive(QStringLiteral("current.zip"), {{"old.txt", "old"}});
        UiRun run({current});
        QVERIFY(run.WaitIdle());
        Script script;
        script.dropChoice = button;
        // Installed once the current archive has finished opening, so asked[0] belongs to the
        // drop.
        Answer(run.View(), script);
        run.View().DropPaths({folder + QStringLiteral("/a.zip")});
        QVERIFY(run.WaitIdle());
        QCOMPARE(script.asked.value(0), QStringLiteral("Open or add?"));
        // Only opening moves the document to the dropped path; adding and cancelling both stay on
        // current.zip.
        QCOMPARE(ToQt(run.App().Doc().GetPathName()), opened ? folder + QStringLiteral("/a.zip") : current);
        QCOMPARE(AllNames(run.View()), names);
        if (opened) {
            QCOMPARE(ToQt(run.App().Doc().GetTitle()), QStringLiteral("a.zip"));
            QCOMPARE(run.Frame().RecentFiles().value(0), folder + QStringLiteral("/a.zip"));
        }
    }

    void addAsFileWithNothingOpenAsksForANewArchive()
    {
        const QString folder = MakeDropFolder(QStringLiteral("fresh"));
        // Started without a path, so there is no archive for the drop to go into.
        UiRun run;
        QVERIFY(run.WaitIdle());
        Script script;
        script.dropChoice = QStringLiteral("button1021");
        script.newArchive = ScratchPath(QStringLiteral("made-by-drop")); // typed without .zip
        // The file created is made-by-drop.zip, so that name is cleared, not the one typed.
        QFile::remove(script.newArchive + QStringLiteral(".zip"));
        Answer(run.View(), script);
        run.View().DropPaths({folder + QStringLiteral("/a.zip")});
        // The drop returns at once: the add waits for the listing of the new archive on the
        // window's timer, not in a blocking wait.
        QVERIFY(run.View().IsBusy());
        QVERIFY(run.WaitIdle());
        // The order matters: the name of the new archive is asked for only after "Add as file" is
        // chosen.
        QCOMPARE(script.asked, (QStringList{"Open or add?", "New Zip File"}));
        QCOMPARE(ToQt(run.App().Doc().GetPathName()), script.newArchive + QStringLiteral(".zip"));
        QCOMPARE(AllNames(run.View()), QStringList{"a.zip"});
    }

    void cancelBeforeTheWaitingAddLeavesNothingStuck()
    {
        const QString folder = MakeDropFolder(QStringLiteral("cancelled"));
        UiRun run;
        QVERIFY(run.WaitIdle());
        Script script;
        // dropChoice can keep its default here, since a text file doesn't raise the Open-or-add
        // question.
        script.newArchive = ScratchPath(QStringLiteral("cancelled.zip"));
        QFile::remove(script.newArchive);
        Answer(run.View(), script);
        run.View().DropPaths({folder + QStringLiteral("/notes.txt")});
        // No events are processed between the drop's return and this call, so the waiting add
        // can't have been started by the timer in between.
        run.Frame().OnCancelOperation();
        QVERIFY(run.WaitIdle());
        // Whether the listing was stopped (and the archive closed) or had already ended, the
        // window takes drops again and nothing went anywhere but the new archive.
        QVERIFY(run.View().AcceptsDrops());
        // Both outcomes are legal, so the listing is compared only if the archive survived the
        // cancel.
        if (run.App().Doc().IsArchiveOpen())
            QCOMPARE(AllNames(run.View()), QStringList{"notes.txt"});
    }

    void droppedItemsAreAdded()
    {
        const QString folder = MakeDropFolder(QStringLiteral("items"));
        QFile::link(folder + QStringLiteral("/notes.txt"), folder + QStringLiteral("/notes-link"));
        const QString current = WriteArchive(QStringLiteral("items.zip"), {{"old.txt", "old"}});
        UiRun run({current});
        QVERIFY(run.WaitIdle());
        Script script;
        Answer(run.View(), script);
        // Mixes a folder, a folder with an archive's name, a real archive and a link. With four
        // items the single-archive question must stay away, even though a.zip is among them.
        run.View().DropPaths({folder + QStringLiteral("/pics"), folder + QStringLiteral("/x.zip"),
                              folder + QStringLiteral("/a.zip"), folder + QStringLiteral("/notes-link")});
        QVERIFY(run.WaitIdle());
        QVERIFY(script.asked.isEmpty());
        // A folder under its own name, a link as the file it points at.
        QCOMPARE(AllNames(run.View()), (QStringList{"a.zip", "notes.txt", "old.txt", "pics/deep/two.png",
                                                    "pics/one.png", "x.zip/inside.txt"}));
    }

    void realDropEventAddsFiles()
    {
        const QString folder = MakeDropFolder(QStringLiteral("event"));
        const QString current = WriteArchive(QStringLiteral("event.zip"), {{"old.txt", "old"}});
        UiRun run({current});
        QVERIFY(run.WaitIdle());
        Script script;
        Answer(run.View(), script);
        QMimeData mime;
        // One local and one remote URL: only notes.txt may reach the archive, and the remote one
        // must not spoil the drop.
        mime.setUrls({QUrl::fromLocalFile(folder + QStringLiteral("/notes.txt")),
                      QUrl(QStringLiteral("https://example.com/remote.txt"))});
        // An item view gets its drag and drop events through its viewport, so they are sent there
        // and not to the table.
        QWidget* viewport = run.View().Table()->viewport();
        const QPoint at = viewport->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        QVERIFY(drop.isAccepted());
        // Spins the event loop until the add has started. Calling WaitIdle straight away could
        // find the window still idle, and the listing would be compared too early.
        QTRY_VERIFY(run.View().IsBusy() || IsAnyOperationRunning());
        QVERIFY(run.WaitIdle());
        QCOMPARE(AllNames(run.View()), (QStringList{"notes.txt", "old.txt"}));
    }

    void dropWhileAWorkerRunsIsIgnored()
    {
        const QString folder = MakeDropFolder(QStringLiteral("busy"));
        const QString current = WriteLargeArchive(QStringLiteral("busy.zip"), 500);
        // Started empty so the signal can be connected before the archive begins to open.
        UiRun run;
        Script script;
        Answer(run.View(), script);
        // Unset means the handler never ran, which is different from a refused drag. It also
        // limits the handler to the first operation that starts.
        std::optional<bool> entered;
        QObject::connect(&run.View(), &CKeldorView::operationStarted, [&] {
            if (entered)
                return;
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(folder + QStringLiteral("/notes.txt"))});
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            // sendEvent is synchronous, so the answer is given while operationStarted is still
            // being handled.
            QCoreApplication::sendEvent(run.View().Table()->viewport(), &enter);
            entered = enter.isAccepted();
            // Calls the drop directly as well, since refusing the drag event alone wouldn't cover
            // this path.
            run.View().DropPaths({folder + QStringLiteral("/notes.txt")});
        });
        QVERIFY(run.App().OpenDocument(current));
        QVERIFY(run.WaitIdle());
        QVERIFY(entered.has_value());
        QVERIFY(!*entered);
        QVERIFY(script.asked.isEmpty());
        // An accepted drop would have made it 501.
        QCOMPARE(AllNames(run.View()).size(), 500);
    }

    void dropOnADamagedHeaderAddsNothing()
    {
        const QString folder = MakeDropFolder(QStringLiteral("damaged"));
        const QString path = ScratchPath(QStringLiteral("drop-damaged.zip"));
        // QFile::copy fails if the target exists, so a leftover from an earlier run has to go.
        QFile::remove(path);
        QVERIFY(QFile::copy(QStringLiteral(KELDOR_SAMPLES "/damaged-sample.zip"), path));
        // Taken before the window opens the file, so the final comparison covers opening as well
        // as the refused add.
        const QByteArray before = ReadAll(path);
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        Script script;
        Answer(run.View(), script);
        run.View().DropPaths({folder + QStringLiteral("/notes.txt")});
        QVERIFY(run.WaitIdle());
        // Exactly one dialog: the refusal is reported once and nothing else is asked.
        QCOMPARE(script.asked, QStringList{QStringLiteral("Can't add files")});
        QCOMPARE(ReadAll(path), before);
    }

    void rowsDraggedOutAreExtractedAndHandedOver()
    {
        const QString path = WriteArchive(QStringLiteral("out.zip"),
                                          {{"a.txt", "alpha"}, {"sub/b.txt", "bravo"}, {"sub/c.txt", "charlie"}});
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        QVERIFY(!run.View().PrepareDragOut()); // nothing selected, nothing to drag
        QVERIFY(run.View().Model().flags(run.View().Model().index(0, 0)) & Qt::ItemIsDragEnabled);

        QTableView* table = run.View().Table();
        EntryListModel& model = run.View().Model();
        // Selects by name and not by row number, so the test doesn't depend on the sort order. Two
        // of the three entries end up selected.
        for (int row = 0; row < model.rowCount(); ++row)
            if (ToQt(model.FullName(row)) != QLatin1String("sub/c.txt"))
                table->selectionModel()->select(model.index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        std::unique_ptr<QMimeData> first = run.View().PrepareDragOut();
        QVERIFY(first);
        // Extraction has to end before the next drag is prepared and before the files are read.
        QVERIFY(run.WaitIdle());
        std::unique_ptr<QMimeData> second = run.View().PrepareDragOut();
        QVERIFY(second);
        QVERIFY(run.WaitIdle());

        // Both sides are made canonical, so a temp folder reached through a link still matches.
        // The slash added below keeps a sibling with the same prefix from passing.
        const QString temp = QDir(ToQt(theSettings.m_strTempFolder)).canonicalPath();
        QStringList handed;
        for (const QUrl& url : first->urls()) {
            QVERIFY(url.isLocalFile());
            const QString file = url.toLocalFile();
            // canonicalFilePath is empty for a file that doesn't exist, so this also fails when
            // extraction wrote nothing.
            QVERIFY2(QFileInfo(file).canonicalFilePath().startsWith(temp + QLatin1Char('/')), qPrintable(file));
            // Only the last part of the path is kept: sub/b.txt becomes "b.txt=bravo".
            handed << QFileInfo(file).fileName() + QLatin1Char('=') + QString::fromUtf8(ReadAll(file));
        }
        handed.sort();
        QCOMPARE(handed, (QStringList{"a.txt=alpha", "b.txt=bravo"}));
        // Each drag has a folder of its own.
        QVERIFY(first->urls().front() != second->urls().front());
    }

    void dragOutNeverPointsOutsideItsFolder()
    {
        // Four names give three URLs, in order: "../escape.txt" is dropped, "/abs.txt" loses its
        // leading slash and lands inside the folder, and "dir/" loses its trailing one.
        const QList<QUrl> urls =
            DragOutUrls(QStringLiteral("/tmp/k/drag-1"),
                        {String("../escape.txt"), String("ok/x.txt"), String("/abs.txt"), String("dir/")});
        QCOMPARE(urls, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/k/drag-1/ok/x.txt")),
                                    QUrl::fromLocalFile(QStringLiteral("/tmp/k/drag-1/abs.txt")),
                                    QUrl::fromLocalFile(QStringLiteral("/tmp/k/drag-1/dir"))}));
    }
};

// Returns qExec's count of failed tests, 0 when all pass. dialogTexts builds a widget without a
// UiRun, so a QApplication must already exist.
int RunDragDropTests(int argc, char** argv)
{
    DragDropTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "drag_drop_test.moc"
