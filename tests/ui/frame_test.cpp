// The main window: menu 128, toolbar 129, context menus 140 and 142, the status panes, the
// help links and Clear Temporary Folder.

#include "UiHarness.h"

#include "ui/Commands.h"
#include "app/Settings.h"
#include "operations/ZipDoc.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QMap>
#include <QTest>
#include <QCoreApplication>
#include <QTableView>
#include <QLineEdit>
#include <QStatusTipEvent>
#include <QToolBar>

namespace {

// Every command item of a menu, depth first, as "id text" with the accelerator after a tab.
QStringList Flatten(const QMenu* menu)
{
    // A submenu gives its title in brackets and then its own items, with nothing to mark where it
    // ends: in the View menu "[&Application Look]" is simply followed by "205 &Classic" and the
    // rest.
    QStringList items;
    for (QAction* action : menu->actions()) {
        // The order of these checks matters. Visibility is looked at only for plain commands, so a
        // hidden command is left out while separators and submenus are listed whether shown or
        // not.
        if (action->isSeparator()) {
            items << QStringLiteral("-");
        } else if (action->menu() != nullptr) {
            items << QStringLiteral("[") + action->text() + QStringLiteral("]");
            items << Flatten(action->menu());
        } else if (action->isVisible()) {
            QString text = action->text();
            // An item without an accelerator gets no tab. With one it reads, for example, "143
            // Large &Icons", a tab and "Ctrl+1". toString gives the portable form by default, so
            // the text does not change with the system's language.
            if (!action->shortcut().isEmpty())
                text += QLatin1Char('\t') + action->shortcut().toString();
            items << QString::number(action->data().toInt()) + QLatin1Char(' ') + text;
        }
    }
    return items;
}

} // namespace

// Most tests make their own UiRun, act on it through command numbers or Qt events, and read the
// result back from the window's widgets. Whatever would leave the program or wait for the user is
// first replaced on the window: SetUrlOpener takes the place of the browser, and SetDialogRunner
// answers the dialogs.
class FrameTests : public QObject {
    Q_OBJECT
private slots:
    // Toolbar, status bar and view mode are checked from their starting state below, so the
    // profile is reset ahead of each test and each data row.
    void init() { ResetProfile(); }

    void menuItemsHaveTheirIdsAndTexts_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        const struct {
            int id;
            const char* text;
        } items[] = {
            {57600, "&New Zip File...\tCtrl+N"}, {57601, "&Open Zip File...\tCtrl+O"},
            {32799, "Open S&panned Zip File..."}, {57602, "&Close Zip File\tCtrl+W"}, {57616, "Recent File"},
            {57665, "E&xit\tCtrl+Q"}, {161, "&Add File"}, {162, "Add Fol&der"}, {163, "&Extract Zip File\tCtrl+E"},
            {164, "&Test Zip File\tCtrl+T"}, {167, "&Repair Zip File\tCtrl+R"},
            {32800, "Export to &Self-Extracting Zip File"}, {143, "Large &Icons\tCtrl+1"},
            {144, "S&mall Icons\tCtrl+2"}, {59410, "&List\tCtrl+3"}, {146, "Ta&ble\tCtrl+4"},
            {170, "&Clear Temporary Folder"}, {154, "&Settings"}, {59392, "&Toolbar"}, {59393, "&Status Bar"},
            {205, "&Classic"}, {215, "&Blue"}, {216, "B&lack"}, {217, "&Silver"}, {218, "&Aqua"},
            {131, "Keldor &Help\tF1"}, {1025, "Trevanne Home&page"}, {1026, "Support"}, {1027, "Make a Suggestion"},
            {1028, "Report a Bug"}, {57664, "&About Keldor..."},
        };
        // The expected text doubles as the row's name, so a failure names the menu item concerned.
        for (const auto& item : items)
            QTest::newRow(item.text) << item.id << QString::fromLatin1(item.text);
    }
    void menuItemsHaveTheirIdsAndTexts()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        // Each row gets a new window with no archive open. That matters for 32800, whose text
        // changes when a self-extractor is open.
        UiRun run;
        QAction* action = run.Frame().Action(id);
        QVERIFY(action != nullptr);
        // Put together the same way as in Flatten, with a tab before the accelerator, so the
        // expected strings have one format throughout the file.
        QString shown = action->text();
        if (!action->shortcut().isEmpty())
            shown += QLatin1Char('\t') + action->shortcut().toString();
        QCOMPARE(shown, text);
    }

    void menuBarHasItsPopupsInOrder()
    {
        UiRun run;
        QStringList titles;
        for (QAction* action : run.Frame().menuBar()->actions())
            titles << action->text();
        QCOMPARE(titles, (QStringList{"&File", "&Actions", "&Tools", "&View", "&Help"}));
        // The menus are counted from 0, so 3 is the fourth title above, "&View".
        QCOMPARE(Flatten(run.Frame().TopMenu(3)),
                 (QStringList{"59392 &Toolbar", "59393 &Status Bar", "-", "143 Large &Icons\tCtrl+1",
                              "144 S&mall Icons\tCtrl+2", "59410 &List\tCtrl+3", "146 Ta&ble\tCtrl+4", "-", "[&Application Look]", "205 &Classic",
                              "215 &Blue", "216 B&lack", "217 &Silver", "218 &Aqua"}));
    }

    // The desktop's usual keys reach the commands, and no two items of a menu share a
    // mnemonic.
    void usualKeysReachTheCommands()
    {
        // An archive is needed for the last key: Ctrl+W must have something to close.
        const QString path = WriteArchive(QStringLiteral("keys.zip"), {{"a.txt", "a"}});
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        run.Frame().activateWindow();
        // Qt hands window shortcuts to the active window only, so keys sent before this point
        // could go unanswered.
        QVERIFY(QTest::qWaitForWindowActive(&run.Frame()));
        QTest::keyClick(&run.Frame(), Qt::Key_1, Qt::ControlModifier);
        // The mode numbers do not follow the keys: Ctrl+1, Large Icons, gives mode 0, while
        // Ctrl+4, the table, gives mode 1.
        QCOMPARE(run.View().ViewMode(), 0);
        QTest::keyClick(&run.Frame(), Qt::Key_4, Qt::ControlModifier);
        QCOMPARE(run.View().ViewMode(), 1);
        QVERIFY(run.Frame().Action(cmd::ModeTable)->isChecked());
        QTest::keyClick(&run.Frame(), Qt::Key_W, Qt::ControlModifier);
        // Retried for a while instead of checked once, because the archive may still be open when
        // the key click returns.
        QTRY_VERIFY(!run.App().Doc().IsArchiveOpen());

        // findChildren reaches submenus as well. Each menu starts with an empty map, so one letter
        // may serve in two different menus but not twice in the same one.
        for (QMenu* menu : run.Frame().findChildren<QMenu*>()) {
            QMap<QChar, QString> taken;
            for (QAction* action : menu->actions()) {
                const QString text = action->text();
                // The letter after the first ampersand is the mnemonic: "E&xit" gives x.
                // Separators, texts without an ampersand and texts that end in one are passed
                // over, which also keeps the access at amp + 1 inside the string.
                const qsizetype amp = text.indexOf(QLatin1Char('&'));
                if (action->isSeparator() || amp < 0 || amp + 1 >= text.size())
                    continue;
                // Mnemonics work without regard to case, so "&Silver" and "&size" would clash.
                // Lower case makes them the same key in the map.
                const QChar key = text.at(amp + 1).toLower();
                QVERIFY2(!taken.contains(key), qPrintable(taken.value(key) + QStringLiteral(" / ") + text));
                taken.insert(key, text);
            }
        }
    }

    void toolbarHasItsButtonsAndTooltips()
    {
        UiRun run;
        QStringList buttons;
        for (QAction* action : run.Frame().ToolBar()->actions())
            buttons << (action->isSeparator() ? QStringLiteral("-")
                                              : QString::number(action->data().toInt()) + QLatin1Char(' ') +
                                                    action->toolTip());
        // One comparison covers the order, the grouping by separators, the command numbers and the
        // tooltips, so moving a button means changing this list.
        QCOMPARE(buttons, (QStringList{"57600 Create a new Zip File", "57601 Open an existing Zip File",
                                       "163 Extract the whole Zip File", "164 Test the whole Zip File",
                                       "167 Repair the Zip File (make a working copy of it)",
                                       "57602 Close the active Zip File", "-", "154 Settings", "-",
                                       "131 Keldor Help", "57664 Display program information"}));
        QCOMPARE(run.Frame().ToolBar()->windowTitle(), QStringLiteral("Standard"));
        QCOMPARE(run.Frame().Action(57665)->toolTip(), QStringLiteral("Exit"));
        QCOMPARE(run.Frame().Action(57665)->statusTip(), QStringLiteral("Quit the application"));
        QCOMPARE(run.Frame().Action(59392)->toolTip(), QStringLiteral("Toggle ToolBar"));
    }

    void contextMenusHaveTheirOwnTexts_data()
    {
        QTest::addColumn<bool>("overRow");
        QTest::addColumn<QStringList>("items");
        // The part both menus share. Its items carry no accelerators, while 143 in the menu bar is
        // listed with Ctrl+1: the context menus have actions of their own, and a changed text has
        // to be changed in each place.
        const QStringList view{"[View]", "143 Large &Icons", "144 &Small Icons", "59410 &List", "146 &Table"};
        QTest::newRow("140 over a row")
            << true
            << (QStringList{"157 Preview Selected", "158 Extract Selected", "159 Test Selected",
                            "160 Remove Selected", "-", "161 Add File", "162 Add Fol&der", "169 Refresh", "-",
                            "163 Extract Zip File", "164 Test  Zip File", "167 Repair  Zip File", "-"}
                << view
                << QStringList{"[Arrange]", "148 by &name", "149 by &type", "150 by &size", "151 by &rate",
                               "152 by pa&cked", "153 by &path"});
        // Differs from the row menu in more than the missing "Selected" items: 163 has two spaces
        // before "Zip", and 152 has its mnemonic on p instead of c. The comparison is exact, so
        // such details count.
        QTest::newRow("142 over empty space")
            << false
            << (QStringList{"161 Add File", "162 Add Fol&der", "169 Refresh", "-", "163 Extract  Zip File",
                            "164 Test  Zip File", "167 Repair  Zip File", "-"}
                << view
                << QStringList{"[Arrange]", "148 by &name", "149 by &type", "150 by &size", "151 by &rate",
                               "152 by &packed", "153 by &path"});
    }
    void contextMenusHaveTheirOwnTexts()
    {
        QFETCH(bool, overRow);
        QFETCH(QStringList, items);
        UiRun run;
        // The caller owns the menu that BuildContextMenu returns. Flatten only borrows the
        // pointer.
        const std::unique_ptr<QMenu> menu = run.Frame().BuildContextMenu(overRow);
        QCOMPARE(Flatten(menu.get()), items);
    }

    void contextMenuOnlyWithAnArchiveAndByPlace()
    {
        const QString path = WriteArchive(QStringLiteral("ctx.zip"), {{"a.txt", "a"}});
        UiRun run;
        QList<bool> wanted;
        QObject::connect(&run.View(), &CKeldorView::contextMenuWanted,
                         [&](bool overRow, const QPoint&) { wanted << overRow; });
        // The menu would run modally; the signal is what is checked here, so nothing pops up.
        QObject::disconnect(&run.View(), &CKeldorView::contextMenuWanted, &run.Frame(), nullptr);
        QTableView* table = run.View().Table();
        // Emitting the table's own signal does what a right click would, without depending on the
        // pointer.
        emit table->customContextMenuRequested(QPoint(5, 5));
        QVERIFY(wanted.isEmpty()); // no archive: no menu

        QVERIFY(run.App().OpenDocument(path));
        QVERIFY(run.WaitIdle());
        // visualRect answers in viewport coordinates, the same ones the signal carries, so the
        // centre of this rectangle lies on row 0.
        const QRect first = table->visualRect(table->model()->index(0, 0));
        emit table->customContextMenuRequested(first.center());
        // With a single row at the top, a point five pixels above the lower edge lies on empty
        // space, and the view has to report false.
        emit table->customContextMenuRequested(QPoint(5, table->viewport()->height() - 5));
        QCOMPARE(wanted, (QList<bool>{true, false}));
    }

    void openOffersTheArchiveFiltersInOrder()
    {
        QCOMPARE(CKeldorApp::OpenFilters(),
                 (QStringList{"All Supported Files (*.zip, *.exe) (*.zip *.exe *.run *.z?\?)",
                              "Zip Files (*.zip) (*.zip *.z?\?)", "Self-Extracting Zip Files (*.exe) (*.exe)",
                              "Keldor Self-Extractors (*.run) (*.run)", "All Files (*.*) (*)"}));
    }

    void statusPanesAndProgressControls()
    {
        UiRun run;
        CMainFrame& frame = run.Frame();
        QVERIFY(frame.Pane(0)->text().isEmpty());
        QVERIFY(frame.Pane(1)->text().isEmpty());
        // An idle progress pane holds sixteen spaces, not an empty text, and HideProgress has to
        // bring back exactly that.
        QCOMPARE(frame.Pane(2)->text(), QString(16, QLatin1Char(' ')));
        QVERIFY(!frame.IsProgressShown());
        QCOMPARE(frame.CancelButton()->text(), QStringLiteral("Cancel"));

        frame.ShowProgress();
        QCOMPARE(frame.Pane(2)->text(), QStringLiteral("Progress:"));
        QVERIFY(frame.IsProgressShown());
        // Starts at one size, then shrinks, then grows, so the controls have to follow in both
        // directions.
        for (const QSize size : {QSize(900, 600), QSize(640, 420), QSize(1200, 700)}) {
            frame.resize(size);
            // Resizing is carried out through events, so the loop must turn before the geometry is
            // read.
            QTest::qWait(20);
            // The controls stay inside their panes whatever the window's size.
            QVERIFY(frame.Pane(3)->rect().contains(frame.Progress()->geometry()));
            // rect() uses the pane's own coordinates and geometry() those of the control's parent.
            // The two can be compared only while the control is a child of its pane, which the
            // next line checks for the progress bar.
            QVERIFY(frame.Pane(4)->rect().contains(frame.CancelButton()->geometry()));
            QCOMPARE(frame.Progress()->parentWidget(), frame.Pane(3));
        }
        frame.HideProgress();
        QVERIFY(!frame.IsProgressShown());
        QCOMPARE(frame.Pane(2)->text(), QString(16, QLatin1Char(' ')));
    }

    // The first panes count the files, the shown ones and the selected ones with their size;
    // a command's description is read whole in the wide pane and leaves the counts alone.
    void statusPanesCountTheFiles()
    {
        // The contents are 5, 6 and 7 bytes long, so each pair of files has a different sum and
        // the selected size shows which rows were counted.
        const QString path = WriteArchive(QStringLiteral("count.zip"),
                                          {{"a.txt", "alpha"}, {"b.txt", "bravo!"}, {"sub/c.log", "charlie"}});
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        CMainFrame& frame = run.Frame();
        QTRY_COMPARE(frame.Pane(0)->text(), QStringLiteral("Total files: 3"));
        QCOMPARE(frame.Pane(1)->text(), QStringLiteral("Selected files: 0"));
        QTableView* table = run.View().Table();
        // Select without Clear adds to the selection. After both calls a.txt and b.txt are
        // selected, 5 + 6 = 11 bytes.
        table->selectionModel()->select(run.View().Model().index(0, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        table->selectionModel()->select(run.View().Model().index(1, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTRY_COMPARE(frame.Pane(1)->text(), QStringLiteral("Selected files: 2 (11 bytes)"));
        // Matches sub/c.log alone. The total stays at 3 and the shown count is added in brackets.
        run.View().FilterBox()->setText(QStringLiteral(".log"));
        QTRY_COMPARE(frame.Pane(0)->text(), QStringLiteral("Total files: 3 (1 shown)"));
        // The texts have grown since the window opened; a pane narrower than its size hint would
        // cut them off.
        for (int i : {0, 1})
            QVERIFY(frame.Pane(i)->width() >= frame.Pane(i)->sizeHint().width());

        const QString tip = QStringLiteral("Repair the Zip File (make a working copy of it)");
        // The event Qt sends when the pointer rests on a menu item or button. sendEvent delivers
        // it before returning, so the label can be looked up right away.
        QStatusTipEvent shown(tip);
        QCoreApplication::sendEvent(&frame, &shown);
        auto* label = frame.findChild<QLabel*>(QStringLiteral("commandTip"));
        QVERIFY(label != nullptr && label->isVisibleTo(&frame));
        QCOMPARE(label->text(), tip);
        // The label gets its width from the layout, which needs a turn of the event loop.
        QTest::qWait(20);
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(tip));
        QCOMPARE(frame.Pane(0)->text(), QStringLiteral("Total files: 3 (1 shown)"));
        // An empty tip is how Qt takes a description down again. The braces are needed: with round
        // brackets this line would declare a function.
        QStatusTipEvent gone{QString()};
        QCoreApplication::sendEvent(&frame, &gone);
        QVERIFY(!label->isVisibleTo(&frame));
    }

    void toolbarAndStatusBarToggle()
    {
        UiRun run;
        CMainFrame& frame = run.Frame();
        // Pins the starting state first, since the command toggles and a wrong start would turn
        // the later checks round.
        QVERIFY(frame.IsCommandChecked(59392));
        frame.OnCommand(59392);
        QVERIFY(!frame.IsCommandChecked(59392));
        frame.OnCommand(59393);
        QVERIFY(!frame.IsCommandChecked(59393));
        frame.OnCommand(59393);
        QVERIFY(frame.IsCommandChecked(59393));
    }

    void helpAndLinksOpenTheirPages_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("url");
        QTest::newRow("home page") << 1025 << "https://www.trevanne.example/";
        QTest::newRow("support") << 1026 << "https://www.trevanne.example/support.asp";
        QTest::newRow("suggestion") << 1027 << "https://www.trevanne.example/suggestion.asp?id=6";
        QTest::newRow("bug") << 1028 << "https://www.trevanne.example/supportReportBug.asp";
    }
    void helpAndLinksOpenTheirPages()
    {
        QFETCH(int, id);
        QFETCH(QString, url);
        UiRun run;
        QList<QUrl> opened;
        // Set before the command runs, so the address is recorded and no browser starts.
        run.Frame().SetUrlOpener([&](const QUrl& u) { opened << u; });
        run.Frame().OnCommand(id);
        // Comparing the whole list also shows that the command opened one page and not several.
        QCOMPARE(opened, (QList<QUrl>{QUrl(url)}));
    }

    // Help opens the guide of an installed program, or the repository's guide from a build
    // tree; with neither it says why and opens the web page only when the user wants it.
    void helpFindsTheUserGuide_data()
    {
        QTest::addColumn<QString>("guide");   // the guide written, below the scratch folder
        QTest::addColumn<QString>("program"); // where the program runs from
        QTest::addColumn<bool>("found");
        // From inst/bin the guide is one folder up and then down share/doc/keldor.
        QTest::newRow("installed") << "inst/share/doc/keldor/user-guide.html" << "inst/bin" << true;
        // From repo/build/default/ui it is three folders up, at repo, and then in docs.
        QTest::newRow("build tree") << "repo/docs/user-guide.html" << "repo/build/default/ui" << true;
        QTest::newRow("neither") << "" << "lonely/bin" << false;
    }
    void helpFindsTheUserGuide()
    {
        QFETCH(QString, guide);
        QFETCH(QString, program);
        QFETCH(bool, found);
        // Each row has a folder of its own, named after its tag, so the guide written for one row
        // cannot be found by the next. It is emptied first because an earlier run may have left
        // files in it.
        const QString root = ScratchPath(QStringLiteral("guide-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
        QDir(root).removeRecursively();
        QDir().mkpath(root + QLatin1Char('/') + program);
        if (!guide.isEmpty())
            WriteFile(root + QLatin1Char('/') + guide, "<html></html>");
        // Written in each row, though only the build tree row runs from below repo. In the other
        // two this file must make no difference.
        WriteFile(root + QStringLiteral("/repo/CMakeLists.txt"), "project(x)");
        UiRun run;
        run.Frame().SetProgramFolder(root + QLatin1Char('/') + program);
        QList<QUrl> opened;
        run.Frame().SetUrlOpener([&](const QUrl& u) { opened << u; });
        QStringList asked;
        // The runner captures this by reference, so changing it further down changes the reply to
        // the second question without setting a new runner.
        int answer = QMessageBox::No;
        run.View().SetDialogRunner([&](QDialog& dialog) {
            asked << dialog.windowTitle();
            return answer;
        });
        run.Frame().OnCommand(cmd::Help);
        if (found) {
            // canonicalFilePath resolves ".." and links, so the opened address has to be in that
            // form as well. It would be empty if the guide did not exist.
            QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(QFileInfo(root + QLatin1Char('/') + guide).canonicalFilePath())}));
            QVERIFY(asked.isEmpty());
            return;
        }
        // Compared before the second command, which adds another title to the list.
        QCOMPARE(asked, QStringList{QStringLiteral("Keldor Help")});
        QVERIFY(opened.isEmpty());
        answer = QMessageBox::Yes;
        run.Frame().OnCommand(cmd::Help);
        QCOMPARE(opened, (QList<QUrl>{QUrl(QStringLiteral("https://www.trevanne.example/userGuide.asp?id=9"))}));
    }

    void clearTemporaryFolderAsksFirst_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("no") << int(QMessageBox::No) << false;
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    }
    void clearTemporaryFolderAsksFirst()
    {
        QFETCH(int, answer);
        QFETCH(bool, cleared);
        UiRun run;
        const QString folder = ScratchPath(QStringLiteral("tmpfolder"));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder + QStringLiteral("/sub/inner"));
        // One file at the top and one two folders down: clearing has to go through the whole tree,
        // not just the first level.
        for (const QString& name : {QStringLiteral("/a.txt"), QStringLiteral("/sub/inner/b.txt")}) {
            QFile file(folder + name);
            // Opening for writing is enough to create an empty file; it is closed when `file` goes
            // out of scope at the end of each pass.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QFile::setPermissions(folder + QStringLiteral("/a.txt"), QFile::ReadOwner); // read-only goes too
        // Set after the window is made and before the command, so the command has to read the
        // setting when it runs and not at the start.
        theSettings.m_strTempFolder = String(folder.toStdString());
        QString asked;
        QString caption;
        run.View().SetDialogRunner([&](QDialog& dialog) {
            caption = dialog.windowTitle();
            // The cast is not checked at run time. It relies on command 170 showing a QMessageBox
            // and no other kind of dialog.
            asked = static_cast<QMessageBox&>(dialog).text();
            return answer;
        });
        run.Frame().OnCommand(170);
        QCOMPARE(caption, QStringLiteral("Clear Temporary Folder"));
        QCOMPARE(asked, QStringLiteral("Warning! ALL files and folders in the temporary folder, which is located "
                                       "at:\n") + folder + QStringLiteral("\nwill be permanently DELETED! Proceed?"));
        QCOMPARE(QFile::exists(folder + QStringLiteral("/a.txt")), !cleared);
        QCOMPARE(QFile::exists(folder + QStringLiteral("/sub")), !cleared);
        // Holds for both answers: yes removes what is in the folder and leaves the folder itself.
        QVERIFY(QDir(folder).exists());
    }
};

// qExec returns the number of failed tests, so 0 means that all of them passed.
int RunFrameTests(int argc, char** argv)
{
    FrameTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "frame_test.moc"
