// Operations seen from the window: command states while a worker runs, Cancel during a
// listing, closing under a running worker, corrupt rows after a test, the overwrite question
// and a repair.

#include "UiHarness.h"

#include "ZipBuilder.h"
#include "ui/DamageMapWidget.h"
#include "ui/Dialogs.h"
#include "ui/QtUiPort.h"
#include "app/Settings.h"
#include "operations/Workers.h"
#include "operations/ZipDoc.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

#include <map>
#include <thread>
#include <utility>

namespace {

// good.txt intact, bad.txt with one byte of its data changed after its CRC was taken.
QString WriteCorruptArchive(const QString& fileName)
{
    // The two entries are added in this order, and the tests rely on it: the intact file comes
    // first, the damaged one second. The damaged one sits in a folder, so its full name
    // "sub/bad.txt" differs from the "bad.txt" that the tests look up in the list's first column.
    keldor::test::ZipBuilder builder;
    keldor::test::FixtureEntry good;
    good.name = "good.txt";
    good.data = "all is well";
    builder.AddEntry(good);
    keldor::test::FixtureEntry bad;
    bad.name = "sub/bad.txt";
    bad.data = "this will not pass";
    const std::size_t offset = builder.AddEntry(bad);
    // The builder returned where the entry's local header begins. That header is 30 fixed bytes
    // followed by the name, here 11 characters, so the data starts at offset + 41 and the + 2
    // picks its third byte, offset + 43. This counts on there being no extra field between name
    // and data. XOR with a nonzero value is sure to change the byte, while every length stays as
    // it was.
    builder.Bytes()[offset + 30 + bad.name.size() + 2] ^= 0x55;
    return WriteBytes(fileName, builder.Finish());
}

// Compares the text of column 0, which is the bare file name without its folder. The first match
// wins, and -1 means no such row. Callers hand the result straight to At() or index(), so they
// must ask for a name known to be listed.
int RowOf(EntryListModel& model, const QString& name)
{
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.data(model.index(row, 0)).toString() == name)
            return row;
    return -1;
}

} // namespace

// Most tests reach into a running operation through operationStarted: the handler runs on the
// window's thread while the worker is held in its start message, so a command given there meets
// the worker at a known point. The handlers write into the test's locals by reference. A QVERIFY
// that fails inside a handler leaves only the handler, which is why the test bodies check flags
// such as "pressed" or "stopped" afterwards.
class OperationTests : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function and again before each data row, so rows of
    // one table don't share a profile either.
    void init() { ResetProfile(); }

    // "idle" is the state expected once the archive is open and listed, "running" the state while
    // a worker is at it. The id is also in the row name, because a failure report shows only that
    // name.
    void commandsWaitForTheRunningOperation_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("idle");
        QTest::addColumn<bool>("running");
        QTest::newRow("57600 new") << 57600 << true << false;
        // Reading an archive gives way to another one asked for: Open stays offered.
        QTest::newRow("57601 open") << 57601 << true << true;
        QTest::newRow("57602 close") << 57602 << true << true;
        QTest::newRow("161 add file") << 161 << true << false;
        QTest::newRow("162 add folder") << 162 << true << false;
        QTest::newRow("163 extract") << 163 << true << false;
        QTest::newRow("164 test") << 164 << true << false;
        QTest::newRow("167 repair") << 167 << true << false;
        QTest::newRow("169 refresh") << 169 << true << false;
        QTest::newRow("154 settings") << 154 << true << false;
        QTest::newRow("170 clear temporary folder") << 170 << true << false;
        // Cancel is the one row that goes the other way: off when idle, on while something runs.
        QTest::newRow("138 cancel") << 138 << false << true;
        QTest::newRow("131 help") << 131 << true << true;
        QTest::newRow("57664 about") << 57664 << true << true;
        QTest::newRow("57665 exit") << 57665 << true << true;
        QTest::newRow("150 by size") << 150 << true << true;
        QTest::newRow("146 table") << 146 << true << true;
    }
    void commandsWaitForTheRunningOperation()
    {
        QFETCH(int, id);
        QFETCH(bool, idle);
        QFETCH(bool, running);
        const QString path = WriteLargeArchive(QStringLiteral("states.zip"), 500);
        UiRun run;
        // Stays empty if no operation ever starts, which a plain bool could not tell from
        // "disabled". Opening an archive starts more than one operation, reading and then listing,
        // and each start overwrites the value, so the comparison after WaitIdle() sees the last
        // one.
        std::optional<bool> whileRunning;
        // The worker waits in its start message while the window answers it: a running operation.
        QObject::connect(&run.View(), &CKeldorView::operationStarted, [&] {
            QVERIFY(IsAnyOperationRunning());
            // The states are brought up to date by hand here, so that the QAction compared just
            // below reflects this moment. An id without a QAction is checked through
            // IsCommandEnabled() alone.
            run.Frame().UpdateCommandUi();
            whileRunning = run.Frame().IsCommandEnabled(id);
            if (QAction* action = run.Frame().Action(id))
                QCOMPARE(action->isEnabled(), *whileRunning);
        });
        QVERIFY(run.App().OpenDocument(path));
        QVERIFY(run.WaitIdle());
        QVERIFY(whileRunning.has_value());
        QCOMPARE(*whileRunning, running);
        // The operation has ended since the last update, so the states are refreshed once more
        // before the idle column is compared.
        run.Frame().UpdateCommandUi();
        QCOMPARE(run.Frame().IsCommandEnabled(id), idle);
    }

    void cancelDuringListingClosesTheArchive()
    {
        const QString path = WriteLargeArchive(QStringLiteral("big.zip"), 65535);
        UiRun run;
        CMainFrame& frame = run.Frame();
        bool pressed = false;
        QObject::connect(&run.View(), &CKeldorView::operationStarted, [&] {
            // The archive is read first; the listing starts once it is open.
            if (pressed || run.App().Doc().IsOpening())
                return;
            // Set before the click, so that a further start, should one arrive, finds the flag and
            // does not click again.
            pressed = true;
            QVERIFY(frame.IsProgressShown());
            frame.CancelButton()->click();
        });
        QVERIFY(run.App().OpenDocument(path));
        // The order of the two waits matters. The document is not open before the read has
        // finished either, so waiting for "not open" first would succeed at once, before Cancel
        // had been pressed at all.
        QTRY_VERIFY_WITH_TIMEOUT(pressed, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!run.App().Doc().IsArchiveOpen(), 30000);
        QVERIFY(!IsAnyOperationRunning());
        // Leaves the event loop running for a moment, so that anything the stopped worker had
        // already sent is handled before the list is checked for stray rows.
        QTest::qWait(100);
        QCOMPARE(run.View().Model().rowCount(), 0);
        QVERIFY(!frame.IsProgressShown());
        QCOMPARE(frame.windowTitle(), QStringLiteral("No Zip File - Trevanne Keldor 3.0"));
        // Stopping on the user's own request is not an error, so no message may have been
        // recorded.
        QVERIFY(run.App().Frontend().RecordedMessages().isEmpty());
    }

    // Open returns before the archive is read: the worker reads it while the window says so.
    void aLargeArchiveOpensWhileTheWindowGoesOn()
    {
        const QString path = WriteLargeArchive(QStringLiteral("opening.zip"), 65535);
        UiRun run;
        CMainFrame& frame = run.Frame();
        QStringList seen; // the first pane each time a worker started while opening
        // Gathers the answers of all starts with &&, so a single refusal makes it false for good.
        // As it begins as true it would also pass if the handler never ran; the comparison of
        // "seen" rules that out.
        bool listCommandsOffered = true;
        QObject::connect(&run.View(), &CKeldorView::operationStarted, [&] {
            if (!run.App().Doc().IsOpening())
                return;
            seen << frame.Pane(0)->text();
            QVERIFY(frame.IsProgressShown());
            listCommandsOffered = listCommandsOffered && frame.IsCommandEnabled(cmd::FileOpen) &&
                                  frame.IsCommandEnabled(cmd::FileClose) && frame.IsCommandEnabled(cmd::CancelOperation);
            QVERIFY(!frame.IsCommandEnabled(cmd::TestAll));
        });
        // A true result means only that the open has begun. The checks that follow depend on being
        // made before WaitIdle(): the document is "opening" but not yet "open", and the empty list
        // shows the opening text.
        QVERIFY(run.App().OpenDocument(path));
        QVERIFY(!run.App().Doc().IsArchiveOpen());
        QVERIFY(run.App().Doc().IsOpening());
        QCOMPARE(run.View().EmptyText(), QStringLiteral("Opening %1...").arg(QDir::toNativeSeparators(path)));
        QVERIFY(run.WaitIdle());
        // With nothing open before, one start both looks at the file and reads it.
        QCOMPARE(seen, QStringList{QStringLiteral("Opening opening.zip...")});
        QVERIFY(listCommandsOffered);
        QCOMPARE(run.View().Model().rowCount(), 65535);
        // Waited for rather than compared once, as the pane may get its final text a little after
        // the operation has ended.
        QTRY_COMPARE(frame.Pane(0)->text(), QStringLiteral("Total files: 65,535"));
        QCOMPARE(frame.windowTitle(), QStringLiteral("opening.zip - Trevanne Keldor 3.0"));
        QVERIFY(!frame.IsProgressShown());
        QVERIFY(run.App().Frontend().RecordedMessages().isEmpty());
    }

    // Cancel or Close while the file is looked at (start 1) or read (start 2, when another
    // archive was open; with none the first start does both): nothing is left half open, and an
    // archive already open is kept until the new one is known to be a ZIP.
    void stoppingAnOpenLeavesNothingHalfOpen_data()
    {
        // "start" is the number of the operationStarted signal at which the command is given,
        // counted from 1. With kept.zip open, signal 1 is the look at the new file and signal 2
        // its reading. By signal 2 kept.zip has been closed, so that row expects nothing to be
        // open afterwards, whereas Cancel at signal 1 leaves kept.zip in place.
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("oneOpenBefore");
        QTest::addColumn<bool>("keptOpen");
        QTest::newRow("cancel, nothing open") << int(cmd::CancelOperation) << 1 << false << false;
        QTest::newRow("close, nothing open") << int(cmd::FileClose) << 1 << false << false;
        QTest::newRow("cancel while looking keeps the open one") << int(cmd::CancelOperation) << 1 << true << true;
        QTest::newRow("close while looking closes the open one") << int(cmd::FileClose) << 1 << true << false;
        QTest::newRow("cancel while reading, the open one is gone") << int(cmd::CancelOperation) << 2 << true << false;
    }
    void stoppingAnOpenLeavesNothingHalfOpen()
    {
        QFETCH(int, command);
        QFETCH(int, start);
        QFETCH(bool, oneOpenBefore);
        QFETCH(bool, keptOpen);
        const QString kept = WriteArchive(QStringLiteral("kept.zip"), {{"a.txt", "a"}});
        const QString path = WriteLargeArchive(QStringLiteral("stopped.zip"), 5000);
        UiRun run(oneOpenBefore ? QStringList{kept} : QStringList{});
        QVERIFY(run.WaitIdle());
        CMainFrame& frame = run.Frame();
        // Counting begins only after the WaitIdle() above, so the starts that opened kept.zip are
        // not included.
        int starts = 0;
        bool stopped = false;
        QObject::connect(&run.View(), &CKeldorView::operationStarted, [&] {
            if (++starts != start)
                return;
            QVERIFY(run.App().Doc().IsOpening());
            QVERIFY(frame.IsCommandEnabled(command));
            // Given while the worker is still held in its start message, so the stop is in place
            // before the worker goes on.
            frame.OnCommand(command);
            stopped = true;
        });
        QVERIFY(run.App().OpenDocument(path));
        QVERIFY(run.WaitIdle());
        QVERIFY(stopped);
        QCOMPARE(starts, start); // nothing started after the stop: no listing of the stopped archive
        QVERIFY(!run.App().Doc().IsOpening());
        QCOMPARE(run.App().Doc().IsArchiveOpen(), keptOpen);
        // kept.zip has a single entry, so one row means its listing is back or untouched, and no
        // row of the 5000 has slipped in.
        QCOMPARE(run.View().Model().rowCount(), keptOpen ? 1 : 0);
        QCOMPARE(frame.windowTitle(), keptOpen ? QStringLiteral("kept.zip - Trevanne Keldor 3.0")
                                               : QStringLiteral("No Zip File - Trevanne Keldor 3.0"));
        QVERIFY(!frame.IsProgressShown());
        QVERIFY(run.App().Frontend().RecordedMessages().isEmpty());
        // What the stopped worker had read is let go: the file opens again at once.
        QVERIFY(run.App().OpenDocument(path));
        // The handler is still connected during this second open, but the counter has already
        // passed "start", so it returns early and nothing is stopped this time.
        QVERIFY(run.WaitIdle());
        QCOMPARE(run.View().Model().rowCount(), 5000);
    }

    // A file of no ZIP record is searched to its end before the open archive goes; Cancel is
    // heard during that search (a terabyte of it would take minutes to read).
    void cancelIsHeardWhileAHugeFileIsSearched()
    {
        const QString kept = WriteArchive(QStringLiteral("kept.zip"), {{"a.txt", "a"}});
        const QString huge = ScratchPath(QStringLiteral("huge.bin"));
        {
            // The inner block closes the file before the window opens it. The cast to qint64 is
            // needed for the size: 1 << 40 does not fit an int, while qint64(1) << 40 is
            // 1,099,511,627,776 bytes.
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(file.resize(qint64(1) << 40)); // sparse: nothing is written
        }
        UiRun run({kept});
        QVERIFY(run.WaitIdle());
        CMainFrame& frame = run.Frame();
        bool pressed = false;
        QObject::connect(&run.View(), &CKeldorView::operationStarted, [&] {
            if (pressed)
                return;
            pressed = true;
            frame.CancelButton()->click();
        });
        QVERIFY(run.App().OpenDocument(huge));
        QVERIFY(run.WaitIdle());
        QVERIFY(pressed);
        // The search had not finished, so the file was never found to be a ZIP or not, and
        // kept.zip with its one row must still be the open archive.
        QCOMPARE(ToQt(run.App().Doc().GetPathName()), kept);
        QCOMPARE(run.View().Model().rowCount(), 1);
        QVERIFY(run.App().Frontend().RecordedMessages().isEmpty());
        QFile::remove(huge);
    }

    // The engine's read of an archive that has no directory, behind a terabyte of nothing, is
    // stopped too: the window is free again long before the walk could reach the entry.
    void cancelIsHeardWhileTheEngineReads()
    {
        keldor::test::ZipBuilder builder;
        keldor::test::FixtureEntry entry;
        entry.name = "far.txt";
        entry.data = "found at last";
        // Finish() is not called for this archive: the raw bytes of the entry are written as they
        // are, which is what leaves the file without a directory.
        builder.AddEntry(entry);
        const QString far = ScratchPath(QStringLiteral("far.zip"));
        {
            QFile file(far);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(file.resize(qint64(1) << 40));
            // The entry is written behind the sparse part, so its local header begins at offset
            // 2^40 and a walk from the front has the whole terabyte to cross first.
            QVERIFY(file.seek(qint64(1) << 40));
            file.write(reinterpret_cast<const char*>(builder.Bytes().data()), qint64(builder.Bytes().size()));
        }
        UiRun run;
        CMainFrame& frame = run.Frame();
        bool started = false;
        QObject::connect(&run.View(), &CKeldorView::operationStarted, [&] {
            // std::exchange() sets the flag and returns its old value, so only the first start
            // sets the timer. Unlike the other tests, the click comes 100 ms after the handler has
            // returned, when the worker is no longer held in its start message.
            if (std::exchange(started, true))
                return;
            // Once the worker has gone on from its start into the engine's read.
            QTimer::singleShot(100, &frame, [&frame] { frame.CancelButton()->click(); });
        });
        QVERIFY(run.App().OpenDocument(far));
        QVERIFY(run.WaitIdle());
        QVERIFY(started);
        QVERIFY(!run.App().Doc().IsArchiveOpen());
        QCOMPARE(frame.windowTitle(), QStringLiteral("No Zip File - Trevanne Keldor 3.0"));
        QVERIFY(run.App().Frontend().RecordedMessages().isEmpty());
        QFile::remove(far);
    }

    // Another archive asked for while one is looked at, read or listed replaces it.
    void anotherOpenReplacesTheOneRunning_data()
    {
        // The same count of operationStarted signals as above, carried on to the listing. With
        // nothing open the first start both looks and reads, so listing is number 2; with
        // before.zip open, looking, reading and listing are 1, 2 and 3.
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("oneOpenBefore");
        QTest::newRow("while reading") << 1 << false;
        QTest::newRow("while listing") << 2 << false;
        QTest::newRow("while looking, one open before") << 1 << true;
        QTest::newRow("while reading, one open before") << 2 << true;
        QTest::newRow("while listing, one open before") << 3 << true;
    }
    void anotherOpenReplacesTheOneRunning()
    {
        QFETCH(int, start);
        QFETCH(bool, oneOpenBefore);
        const QString before = WriteArchive(QStringLiteral("before.zip"), {{"a.txt", "a"}});
        const QString first = WriteLargeArchive(QStringLiteral("first.zip"), 20000);
        const QString second = WriteArchive(QStringLiteral("second.zip"), {{"b.txt", "b"}, {"c.txt", "c"}});
        UiRun run(oneOpenBefore ? QStringList{before} : QStringList{});
        QVERIFY(run.WaitIdle());
        CMainFrame& frame = run.Frame();
        int starts = 0;
        bool asked = false;
        QObject::connect(&run.View(), &CKeldorView::operationStarted, [&] {
            if (++starts != start)
                return;
            QVERIFY(frame.IsCommandEnabled(cmd::FileOpen));
            // OpenDocument() is called here from within the start of the open it replaces. Its
            // result is kept to show that the second request was accepted and not turned away as
            // busy. Later starts belong to second.zip and no longer match the counter.
            asked = run.App().OpenDocument(second);
        });
        QVERIFY(run.App().OpenDocument(first));
        QVERIFY(run.WaitIdle());
        QVERIFY(asked);
        QVERIFY(run.App().Doc().IsArchiveOpen());
        QCOMPARE(ToQt(run.App().Doc().GetPathName()), second);
        // Two rows are exactly those of second.zip: nothing is left of the 20000 in first.zip or
        // the one in before.zip.
        QCOMPARE(run.View().Model().rowCount(), 2);
        QCOMPARE(frame.windowTitle(), QStringLiteral("second.zip - Trevanne Keldor 3.0"));
        QVERIFY(run.App().Frontend().RecordedMessages().isEmpty());
    }

    // The window holds no write lock while it only shows an archive: a terminal's add beside it
    // goes through, and the window reads the archive again before it changes it itself.
    void anotherProgramMayChangeTheShownArchive()
    {
        const QString path = WriteArchive(QStringLiteral("beside.zip"), {{"a.txt", "a"}, {"b.txt", "b"}});
        const QString added = ScratchPath(QStringLiteral("c.txt"));
        WriteFile(added, QByteArray("c"));
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        {
            // Stands in for the other program, working on the same path while the window shows it.
            // It must be closed before the window's own change below, so that the file is complete
            // and no longer held.
            CZipArchive other;
            other.SetWriteLockWait(0);
            other.Open(path.toStdString(), CZipArchive::zipOpen);
            QVERIFY(!other.IsInUseElsewhere());
            QVERIFY(other.AddFile(added.toStdString(), false));
            other.Close();
        }
        // The removal is refused because the file is no longer the one that was listed. The window
        // reports it and reads the archive again, so a.txt is still there afterwards and c.txt has
        // appeared: three rows, not two.
        run.App().Doc().RemoveEntries({String("a.txt")});
        QCOMPARE(run.App().Frontend().RecordedMessages(),
                 QStringList{QStringLiteral("Error: ") + QString::fromLatin1(CZipDoc::kChangedElsewhereMessage)});
        QVERIFY(run.WaitIdle());
        QCOMPARE(run.View().Model().rowCount(), 3);
        QCOMPARE(AllNames(run.View()),
                 (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    }

    // A pipe would hold the worker in its open forever (no program ever writes to it): it is
    // refused as no file at all, and the window is free again at once.
    void aPipeIsRefusedWithoutWaiting()
    {
        const QString pipe = ScratchPath(QStringLiteral("pipe.zip"));
        // mkfifo() fails if the path already exists, so a pipe left by an earlier run has to go
        // first.
        QFile::remove(pipe);
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        UiRun run;
        // Returns true even for the pipe: the refusal is reached in the operation itself and
        // arrives as a recorded message, not as the result of this call.
        QVERIFY(run.App().OpenDocument(pipe));
        QVERIFY(run.WaitIdle(10000));
        QVERIFY(!run.App().Doc().IsArchiveOpen());
        QCOMPARE(run.App().Frontend().RecordedMessages(),
                 QStringList{QStringLiteral("Error: Cannot open the file %1.").arg(pipe)});
        QFile::remove(pipe);
    }

    void closingTheWindowWaitsForTheWorker()
    {
        const QString path = WriteLargeArchive(QStringLiteral("closing.zip"), 20000);
        UiRun run;
        CMainFrame& frame = run.Frame();
        bool refused = false;
        // close() during the operation must leave the window visible, which sets "refused" and
        // keeps later starts from closing again. The test never calls close() a second time, so
        // when the window does disappear below, it is the first request being carried out after
        // the worker has ended.
        QObject::connect(&run.View(), &CKeldorView::operationStarted, [&] {
            if (refused)
                return;
            frame.close();
            refused = frame.isVisible(); // the worker is still in this very message
        });
        QVERIFY(run.App().OpenDocument(path));
        QTRY_VERIFY_WITH_TIMEOUT(refused, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!frame.isVisible(), 30000);
        QVERIFY(!IsAnyOperationRunning());
        QVERIFY(!run.App().Doc().IsArchiveOpen());
    }

    // Uses the port alone, without a window. Rows and progress are stored in the port until this
    // thread fetches them, whereas a question has to stop the worker until it is answered; the two
    // halves of the test check one each.
    void rowsArriveWithoutOneRoundTripEach()
    {
        QtUiPort port;
        std::atomic<int> handled{0};
        const auto count = [&handled] { ++handled; };
        // Every handler raises the same counter, so a count of 0 after the worker has finished
        // shows that none of them was called for the 10000 rows and progress steps.
        port.SetHandlers({.operationStarted = count,
                          .operationEnded = count,
                          .listCleared = count,
                          .resortWanted = count,
                          .reportReady = [&handled](WorkerReport&) { ++handled; },
                          .askOverwrite = [&handled](const String&) {
                              ++handled;
                              return OverwriteReply{};
                          }});
        EntryRow row;
        row.name = "a.txt";
        std::thread worker([&] {
            for (int i = 0; i < 10000; ++i) {
                port.AddEntryRow(row);
                port.SetProgress(static_cast<std::uint64_t>(i) + 1, 10000);
            }
        });
        worker.join(); // no event loop ran: nothing the worker did waited on this thread
        QCOMPARE(handled.load(), 0);
        // TakeRows() hands over everything gathered so far and leaves the port empty, hence the
        // second call. Progress is not gathered: only the last position, 10000, remains.
        QCOMPARE(port.TakeRows().size(), std::size_t(10000));
        QVERIFY(port.TakeRows().empty());
        QCOMPARE(port.ProgressState().position, std::int64_t(10000));
        QCOMPARE(port.ProgressState().high, std::int64_t(10000));

        // A question waits until this thread has answered it, and carries the answer back.
        std::atomic<int> answer{0};
        String asked;
        QtUiPort::Handlers answering;
        answering.askOverwrite = [&asked](const String& target) {
            asked = target;
            return OverwriteReply{OVERWRITE_NO, {}};
        };
        port.SetHandlers(std::move(answering));
        // The sender blocks in AskOverwrite() until this thread's event loop has run the handler.
        // The waiting comparison below keeps that loop running; calling join() first would leave
        // both threads waiting for each other.
        std::thread sender([&] { answer = port.AskOverwrite("/out/a.txt").answer; });
        QTRY_COMPARE(answer.load(), int(OVERWRITE_NO));
        sender.join();
        QCOMPARE(QString::fromUtf8(asked.c_str()), QStringLiteral("/out/a.txt"));
    }

    void testMarksTheCorruptRows()
    {
        const QString path = WriteCorruptArchive(QStringLiteral("corrupt.zip"));
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        QString report;
        QObject::connect(&run.View(), &CKeldorView::reportShown, [&](const QString& text) { report = text; });
        // The bar is checked before the test as well, so its appearance afterwards can only come
        // from the test's result.
        QVERIFY(!run.View().DamageBar()->isVisible());
        run.Frame().OnCommand(164);
        QVERIFY(run.WaitIdle());
        QTRY_VERIFY(!report.isEmpty());
        QVERIFY(report.contains(QStringLiteral("bad.txt")));
        EntryListModel& model = run.View().Model();
        QVERIFY(model.At(RowOf(model, QStringLiteral("bad.txt"))).corrupt);
        QVERIFY(!model.At(RowOf(model, QStringLiteral("good.txt"))).corrupt);
        QVERIFY(model.data(model.index(RowOf(model, QStringLiteral("bad.txt")), 2), Qt::BackgroundRole).isValid());
        QVERIFY(run.View().DamageBar()->isVisible());
        QVERIFY(run.View().DamageBar()->text().contains(QStringLiteral("1 file failed")));
    }

    void theTestReportsMapSelectsTheRowClicked()
    {
        const QString path = WriteCorruptArchive(QStringLiteral("mapped.zip"));
        const QByteArray before = ReadAll(path);
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        bool shown = false;
        QString selected;
        // This function is called in place of showing the dialog, and its return value serves as
        // the dialog's result. Dialogs other than a report with a map are answered with 0 and
        // ignored.
        run.View().SetDialogRunner([&](QDialog& dialog) {
            auto* report = qobject_cast<CReportDlg*>(&dialog);
            if (report == nullptr || report->MapWidget() == nullptr)
                return 0;
            shown = true;
            DamageMapWidget* map = report->MapWidget();
            // The dialog is never shown, so the map is given a definite width by hand before
            // positions in the file are turned into columns.
            map->resize(600, map->sizeHint().height());
            // The corrupt entry is the second of two and holds most of the file.
            const ArchiveMap& data = map->Map();
            // The click goes to the middle of the segment, well away from its neighbours: a
            // segment from 100 to 200 would be clicked at the column of position 150.
            for (const MapSegment& segment : data.segments)
                if (segment.name == "sub/bad.txt")
                    QTest::mouseClick(map, Qt::LeftButton, {},
                                      QPoint(map->ColumnOf((segment.start + segment.end) / 2), 8));
            std::vector<String> names;
            // Read while the dialog is still open, because the click itself has to select the row.
            // Only a selection of exactly one entry is taken; with none or several the string
            // stays empty and the comparison at the end fails.
            run.View().GetSelectedEntryNames(names);
            if (names.size() == 1)
                selected = QString::fromUtf8(names.front().c_str());
            return 0;
        });
        run.Frame().OnCommand(164);
        QVERIFY(run.WaitIdle());
        QTRY_VERIFY(shown);
        QCOMPARE(selected, QStringLiteral("sub/bad.txt"));
        // Neither the test of the archive nor the click on its map may change a byte of the file.
        QCOMPARE(ReadAll(path), before);
    }

    void overwriteQuestionGoesToTheWindow_data()
    {
        // The text serves as the object name by which the button is found and as part of the
        // output folder's name, such as "out-Yes", so the rows don't share a folder.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("yes") << "Yes" << true;
        QTest::newRow("no") << "No" << false;
        QTest::newRow("cancel") << "Cancel" << false;
    }
    void overwriteQuestionGoesToTheWindow()
    {
        QFETCH(QString, button);
        QFETCH(bool, replaced);
        const QString path = WriteArchive(QStringLiteral("over.zip"), {{"a.txt", "new content"}});
        const QString folder = ScratchPath(QStringLiteral("out-") + button);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        {
            QFile existing(folder + QStringLiteral("/a.txt"));
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("old");
        }
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        QStringList asked;
        run.View().SetDialogRunner([&](QDialog& dialog) {
            asked << dialog.windowTitle();
            if (auto* overwrite = qobject_cast<COverwriteDlg*>(&dialog)) {
                // The dialog is not executed. The click ends it directly, and result() then yields
                // what running it would have returned.
                overwrite->findChild<QPushButton*>(button)->click();
                return overwrite->result();
            }
            return 0;
        });
        std::vector<String> names{String("a.txt")};
        QVERIFY(run.App().Doc().StartExtract(names, String(folder.toStdString()), false, false, false, false));
        QVERIFY(run.WaitIdle());
        QVERIFY(!asked.isEmpty());
        QCOMPARE(asked.front(), QStringLiteral("Confirm overwrite"));
        QFile result(folder + QStringLiteral("/a.txt"));
        QVERIFY(result.open(QIODevice::ReadOnly));
        // "replaced" is compared with whether the new content is there, so No and Cancel both
        // require that the extraction did not put it in place.
        QCOMPARE(result.readAll() == "new content", replaced);
    }

    void noToAllKeepsEveryExistingFileAskingOnce()
    {
        const QString path = WriteArchive(QStringLiteral("over-all.zip"), {{"a.txt", "new a"}, {"b.txt", "new b"}});
        const QString folder = ScratchPath(QStringLiteral("out-none"));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (const char* name : {"a.txt", "b.txt"}) {
            QFile existing(folder + QStringLiteral("/") + QString::fromLatin1(name));
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("old");
        }
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        // Counts the overwrite dialogs only. Both files exist, so without the answer being
        // remembered for the rest of the extraction there would be two.
        int asked = 0;
        run.View().SetDialogRunner([&](QDialog& dialog) {
            if (auto* overwrite = qobject_cast<COverwriteDlg*>(&dialog)) {
                ++asked;
                overwrite->findChild<QPushButton*>(QStringLiteral("No to All"))->click();
                return overwrite->result();
            }
            return 0;
        });
        std::vector<String> names{String("a.txt"), String("b.txt")};
        QVERIFY(run.App().Doc().StartExtract(names, String(folder.toStdString()), false, false, false, false));
        QVERIFY(run.WaitIdle());
        QCOMPARE(asked, 1);
        for (const char* name : {"a.txt", "b.txt"}) {
            QFile result(folder + QStringLiteral("/") + QString::fromLatin1(name));
            QVERIFY(result.open(QIODevice::ReadOnly));
            QCOMPARE(result.readAll(), QByteArray("old"));
        }
    }

    void repairWritesAWorkingCopy()
    {
        UiRun run({QStringLiteral(KELDOR_SAMPLES "/damaged-sample.zip")});
        theSettings.m_nOpenWhenDone = 3; // nothing is started on the result
        QVERIFY(run.WaitIdle());
        // The number of rows listed from the damaged sample is the measure for the repaired copy,
        // which must list just as many.
        const int rows = run.View().Model().rowCount();
        const QString target = ScratchPath(QStringLiteral("repaired.zip"));
        // Without this a file left by an earlier run would satisfy the check that the repair has
        // written one.
        QFile::remove(target);
        QVERIFY(run.App().Doc().StartRepair(String(target.toStdString())));
        QVERIFY(run.WaitIdle());
        QVERIFY(QFile::exists(target));
        QVERIFY(run.App().OpenDocument(target));
        QVERIFY(run.WaitIdle());
        QCOMPARE(run.View().Model().rowCount(), rows);
        QVERIFY(!run.App().Doc().IsHeaderDamaged());
    }
};

// Returns the result of qExec(), which is 0 when every test passed and otherwise tells how many
// failed.
int RunOperationTests(int argc, char** argv)
{
    OperationTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "operation_test.moc"
