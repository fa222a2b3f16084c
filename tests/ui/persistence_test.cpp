// What a run leaves for the next one: display mode and sort key, the application look, the
// window placement and the recent files.

#include "UiHarness.h"

#include "ui/Looks.h"
#include "ui/WindowPlacement.h"
#include "app/Settings.h"
#include "operations/ZipDoc.h"

#include <QFile>

#include <QAction>
#include <QApplication>
#include <QListView>
#include <QTest>
#include <QIcon>
#include <QPixmap>
#include <QImage>
#include <QScreen>
#include <QGuiApplication>

// Checks that what one program run leaves behind is found by the next, all within one test
// process. The restart tests share a shape: a UiRun in an inner block changes something, the
// closing brace ends that run, and a second UiRun reads the state back, so the block must close
// before the next run is built. QTest calls init before each test function and each data row, so
// cases do not build on one another. The remaining tests cover start-up, list modes, look colours,
// the placement record and screen fitting.
class PersistenceTests : public QObject {
    Q_OBJECT
private slots:
    void init() { ResetProfile(); }

    void freshStartUsesTheDefaults()
    {
        UiRun run;
        // By the data tables further down, mode 1 is the table, key 6 sorts by path and look 215
        // is Blue.
        QCOMPARE(run.View().ViewMode(), 1);
        QCOMPARE(run.View().SortKey(), 6);
        QVERIFY(!run.View().SortDescending());
        QCOMPARE(run.Frame().ApplicationLook(), 215);
        QVERIFY(run.Frame().Action(215)->isChecked());
        QCOMPARE(run.Frame().windowTitle(), QStringLiteral("No Zip File - Trevanne Keldor 3.0"));
    }

    void aTemporaryFolderThatCannotBeMadeFallsBackToTheDefault()
    {
        {
            // Nothing can be created under /proc, not even by root, so making this folder fails
            // whatever account runs the test.
            UiRun run;
            theSettings.m_strTempFolder = "/proc/keldor-cannot-create/tmp";
        }
        Settings defaults;
        defaults.SetDefaults();
        {
            UiRun run;
            QCOMPARE(QString::fromUtf8(theSettings.m_strTempFolder.c_str()),
                     QString::fromUtf8(defaults.m_strTempFolder.c_str()));
        }
        // The second run is over here, so Load shows what is left in the store: the default has to
        // be there too, not just in memory.
        Settings stored;
        QVERIFY(stored.Load());
        QCOMPARE(QString::fromUtf8(stored.m_strTempFolder.c_str()), QString::fromUtf8(defaults.m_strTempFolder.c_str()));
    }

    void startingOnAnArchiveOpensAndListsIt()
    {
        const QString path = WriteArchive(QStringLiteral("start.zip"), {{"a.txt", "a"}, {"b/c.txt", "c"}});
        UiRun run({QLatin1Char('"') + path + QLatin1Char('"')}); // quoted, as a self-extractor passes it
        QVERIFY(run.Started());
        QVERIFY(run.WaitIdle());
        // Two files, two rows: the folder b of b/c.txt gets no row of its own.
        QCOMPARE(run.View().Model().rowCount(), 2);
        QCOMPARE(run.Frame().windowTitle(), QStringLiteral("start.zip - Trevanne Keldor 3.0"));
    }

    void startingOnAFileThatIsNoArchiveFails()
    {
        const QString path = ScratchPath(QStringLiteral("not-a-zip.zip"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is not a Zip File at all");
        file.close();
        UiRun run({path});
        // The window is up while the file is read; the program ends once it is known to be none.
        QVERIFY(run.Started());
        // QTRY_VERIFY keeps the event loop turning while it polls, which lets the reading finish;
        // a plain QVERIFY could test the flag too early.
        QTRY_VERIFY(run.App().StartFailed());
        QVERIFY(!run.App().Doc().IsArchiveOpen());
        QCOMPARE(run.App().Frontend().RecordedMessages(),
                 QStringList{QStringLiteral("Error: The Zip File is irreparably damaged or has unsupported format")});
    }

    // Sort keys follow the commands in step, 148 to 153 giving 1 to 6, but modes do not: 143, 146,
    // 144 and 59410 give 0, 1, 2 and 3, the order of kModeCommands in ui/Commands.cpp. Together
    // the six rows cover every mode and every key.
    void modeAndSortKeySurviveARestart_data()
    {
        QTest::addColumn<int>("modeCommand");
        QTest::addColumn<int>("view");
        QTest::addColumn<int>("sortCommand");
        QTest::addColumn<int>("key");
        QTest::newRow("large icons, by name") << 143 << 0 << 148 << 1;
        QTest::newRow("table, by size") << 146 << 1 << 150 << 3;
        QTest::newRow("small icons, by type") << 144 << 2 << 149 << 2;
        QTest::newRow("list, by packed") << 59410 << 3 << 152 << 5;
        QTest::newRow("table, by rate") << 146 << 1 << 151 << 4;
        QTest::newRow("list, by path") << 59410 << 3 << 153 << 6;
    }
    void modeAndSortKeySurviveARestart()
    {
        QFETCH(int, modeCommand);
        QFETCH(int, view);
        QFETCH(int, sortCommand);
        QFETCH(int, key);
        {
            UiRun run;
            run.Frame().OnCommand(modeCommand);
            run.Frame().OnCommand(sortCommand);
            QCOMPARE(run.View().ViewMode(), view);
            QVERIFY(run.Frame().IsCommandChecked(modeCommand));
            QVERIFY(run.Frame().IsCommandChecked(sortCommand));
            // A descending sort is not kept.
            run.View().OnHeaderClick(key - 1);
            // Columns count from 0 and keys from 1, so the click lands on the column already
            // sorted by and turns the order round: for size, key 3, that is column 2.
            QVERIFY(run.View().SortDescending());
        }
        UiRun run;
        QCOMPARE(run.View().ViewMode(), view);
        QCOMPARE(run.View().SortKey(), key);
        QVERIFY(!run.View().SortDescending());
        // Comparing the two truth values checks both ways: the table is active in mode 1 and is
        // not in modes 0, 2 and 3.
        QCOMPARE(run.View().ActiveView() == run.View().Table(), view == 1);
        run.Frame().UpdateCommandUi();
        QVERIFY(run.Frame().IsCommandChecked(modeCommand));
        QVERIFY(run.Frame().IsCommandChecked(sortCommand));
    }

    // Mode 1 has no row because it shows the table, not the list widget examined here.
    void displayModesMapToTheirLists_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<int>("listMode");
        QTest::addColumn<int>("iconSize");
        QTest::newRow("large icons") << 0 << int(QListView::IconMode) << 32;
        QTest::newRow("small icons") << 2 << int(QListView::ListMode) << 16;
        QTest::newRow("list") << 3 << int(QListView::ListMode) << 16;
    }
    void displayModesMapToTheirLists()
    {
        QFETCH(int, view);
        QFETCH(int, listMode);
        QFETCH(int, iconSize);
        UiRun run;
        run.View().SetViewMode(view);
        QCOMPARE(run.View().ActiveView(), static_cast<QWidget*>(run.View().List()));
        QCOMPARE(int(run.View().List()->viewMode()), listMode);
        QCOMPARE(run.View().List()->iconSize(), QSize(iconSize, iconSize));
        run.View().SetViewMode(7); // not a mode: nothing changes
        QCOMPARE(run.View().ViewMode(), view);
    }

    void lookSurvivesARestart_data()
    {
        QTest::addColumn<int>("look");
        QTest::newRow("classic") << 205;
        QTest::newRow("blue") << 215;
        QTest::newRow("black") << 216;
        QTest::newRow("silver") << 217;
        QTest::newRow("aqua") << 218;
    }
    void lookSurvivesARestart()
    {
        QFETCH(int, look);
        {
            UiRun run;
            run.Frame().OnCommand(look);
            QCOMPARE(run.Frame().ApplicationLook(), look);
        }
        UiRun run;
        QCOMPARE(run.Frame().ApplicationLook(), look);
        run.Frame().UpdateCommandUi();
        // Goes through all five looks, so a second look left checked fails just as a missing check
        // mark does.
        for (int id : {205, 215, 216, 217, 218})
            QCOMPARE(run.Frame().Action(id)->isChecked(), id == look);
        QCOMPARE(QApplication::palette().color(QPalette::Window), looks::PaletteOf(look).color(QPalette::Window));
        QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    }

    // On the Black look the symbols' dark strokes and the filter's placeholder read light;
    // coloured parts and the other looks are left alone.
    void blackLookKeepsSymbolsAndPlaceholderReadable()
    {
        QImage image(4, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, qRgba(0, 0, 0, 255));     // a black stroke
        image.setPixel(1, 0, qRgba(60, 60, 60, 255));  // a dark grey one
        image.setPixel(2, 0, qRgba(200, 30, 30, 255)); // red: a colour of its own
        image.setPixel(3, 0, qRgba(0, 0, 0, 0));       // nothing
        const QIcon icon(QPixmap::fromImage(image));
        const QImage dark = looks::ForLook(icon, 216, 4).pixmap(4, 1).toImage().convertToFormat(QImage::Format_ARGB32);
        // QColor's value is the largest of red, green and blue, so the two strokes must rise from
        // 0 and 60 to above 180.
        QVERIFY(QColor(dark.pixel(0, 0)).value() > 180);
        QVERIFY(QColor(dark.pixel(1, 0)).value() > 180);
        QCOMPARE(QColor(dark.pixel(2, 0)), QColor(200, 30, 30));
        QCOMPARE(qAlpha(dark.pixel(3, 0)), 0);
        const QImage blue = looks::ForLook(icon, 215, 4).pixmap(4, 1).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(QColor(blue.pixel(0, 0)), QColor(0, 0, 0));

        const QPalette palette = looks::PaletteOf(216);
        const int ground = palette.color(QPalette::Base).value();
        // The distance is measured from the field's own background: with a Base value of 40 the
        // placeholder needs at least 131.
        QVERIFY(palette.color(QPalette::PlaceholderText).value() - ground > 90);
    }

    void placementRecordRoundTrips()
    {
        WindowPlacement placement;
        placement.showCmd = WindowPlacement::kShowMaximized;
        placement.normal = QRect(QPoint(40, 30), QSize(700, 500));
        const QByteArray bytes = placement.Encode();
        // 44 bytes is also the size of the Win32 WINDOWPLACEMENT structure: three 32-bit fields,
        // two points and a rectangle, 12 + 16 + 16.
        QCOMPARE(bytes.size(), 44);
        const auto back = WindowPlacement::Decode(bytes);
        QVERIFY(back.has_value());
        QCOMPARE(back->normal, placement.normal);
        QCOMPARE(back->showCmd, WindowPlacement::kShowMaximized);
        // A record cut short by four bytes must be refused as a whole, not decoded in part.
        QVERIFY(!WindowPlacement::Decode(bytes.left(40)).has_value());
    }

    void placementSurvivesARestart()
    {
        const QRect wanted(QPoint(60, 50), QSize(720, 480));
        {
            UiRun run;
            run.Frame().setGeometry(wanted);
            QTest::qWait(20);
        }
        UiRun run;
        QCOMPARE(run.Frame().geometry(), wanted);
    }

    // A placement off the screen, or larger than it, is brought wholly onto it.
    void fitOnScreenKeepsTheWindowOnIt_data()
    {
        // The area is 1280 by 900. Past the bottom, 600 + 560 = 1160 is too far, so y becomes 900
        // - 560 = 340; past the right, x becomes 1280 - 800 = 480. Negative corners go to 0. The
        // size changes only in the last row, where 2000 by 1200 is cut to the area.
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QRect>("fitted");
        const QRect screen(0, 0, 1280, 900);
        QTest::newRow("inside") << QRect(100, 100, 800, 560) << QRect(100, 100, 800, 560);
        QTest::newRow("past the bottom") << QRect(0, 600, 800, 560) << QRect(0, 340, 800, 560);
        QTest::newRow("past the right") << QRect(1000, 50, 800, 560) << QRect(480, 50, 800, 560);
        QTest::newRow("above and left") << QRect(-300, -40, 800, 560) << QRect(0, 0, 800, 560);
        QTest::newRow("larger") << QRect(50, 50, 2000, 1200) << QRect(0, 0, 1280, 900);
        Q_UNUSED(screen);
    }
    void fitOnScreenKeepsTheWindowOnIt()
    {
        QFETCH(QRect, wanted);
        QFETCH(QRect, fitted);
        QCOMPARE(FitOnScreen(wanted, QRect(0, 0, 1280, 900)), fitted);
    }

    void aPlacementOffTheScreenOpensOnIt()
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        {
            UiRun run;
            // The corner lies 100 pixels from the right edge and 80 from the bottom, so a window
            // of 640 by 420 hangs far over both.
            run.Frame().setGeometry(QRect(area.right() - 100, area.bottom() - 80, 640, 420));
            QTest::qWait(20);
        }
        UiRun run;
        QVERIFY2(area.contains(run.Frame().geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                    .arg(run.Frame().geometry().x())
                                                                    .arg(run.Frame().geometry().y())
                                                                    .arg(run.Frame().width())
                                                                    .arg(run.Frame().height())));
        // The window has to be moved, not shrunk, which takes a screen with room for 640 by 420.
        QCOMPARE(run.Frame().size(), QSize(640, 420));
    }

    void aMaximisedWindowComesBackMaximised()
    {
        {
            UiRun run;
            run.Frame().setGeometry(QRect(QPoint(30, 40), QSize(640, 400)));
            run.Frame().showMaximized();
            // Window systems may maximise asynchronously, so the state is read after a pause.
            // Where it did not take, QSKIP leaves the function before the second run.
            QTest::qWait(50);
            if (!run.Frame().isMaximized())
                QSKIP("this platform cannot maximise windows");
        }
        UiRun run;
        QVERIFY(run.Frame().isMaximized());
        // The rectangle from before maximising must survive as well, or the window could not go
        // back to it when restored.
        QCOMPARE(run.Frame().normalGeometry(), QRect(QPoint(30, 40), QSize(640, 400)));
    }

    void recentFilesKeepTheLastFour()
    {
        QStringList paths;
        // Five archives for a list of four, so the oldest has to drop out.
        for (int i = 0; i < 5; ++i)
            paths << WriteArchive(QStringLiteral("recent%1.zip").arg(i), {{"a.txt", "a"}});
        {
            UiRun run;
            for (const QString& path : paths) {
                QVERIFY(run.App().OpenDocument(path));
                QVERIFY(run.WaitIdle());
            }
            QCOMPARE(run.Frame().RecentFiles().size(), 4);
            QCOMPARE(run.Frame().RecentFiles().front(), paths.back());
        }
        UiRun run;
        // The parentheses are needed: the preprocessor does not see braces as grouping and would
        // split the macro's arguments at the commas. The order is newest first, and recent0.zip
        // has fallen off the end.
        QCOMPARE(run.Frame().RecentFiles(), (QStringList{paths[4], paths[3], paths[2], paths[1]}));
    }
};

// Passes on qExec's result, which is 0 when no test failed.
int RunPersistenceTests(int argc, char** argv)
{
    PersistenceTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "persistence_test.moc"
