// The archive list: columns, sort orders, header clicks, names of selected rows, the empty
// texts and the damage notice.

#include "UiHarness.h"

#include "ZipBuilder.h"
#include "ui/Commands.h"

#include "ui/EntryListModel.h"
#include "ui/RowSorting.h"
#include "operations/ZipDoc.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTableView>
#include <QTest>

namespace {

// Takes the figures as the texts the list shows, such as "1,000" or "9 %". The packed size is
// given the same text as the size, so sorting by either one meets the same values.
EntryRow Row(const char* name, const char* size, const char* rate, const char* path, const char* type = "Text")
{
    EntryRow row;
    row.name = name;
    row.type = type;
    row.size = size;
    row.rate = rate;
    row.packed = size;
    row.path = path;
    return row;
}

} // namespace

// Lets EntryRow travel through addColumn and QFETCH, which keep their values in QVariant. The
// macro must stand at global scope and ahead of the first use as a column type.
Q_DECLARE_METATYPE(EntryRow)

class ListTests : public QObject {
    Q_OBJECT
private slots:
    // Run before each data row too, so the column widths and the sort order are checked from a
    // reset profile.
    void init() { ResetProfile(); }

    void columnsHaveTheirHeadersAndWidths_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("header");
        QTest::addColumn<int>("width");
        QTest::newRow("name") << 0 << "Name" << 120;
        QTest::newRow("type") << 1 << "Type" << 80;
        QTest::newRow("size") << 2 << "Size (bytes)" << 95;
        QTest::newRow("rate") << 3 << "Rate" << 70;
        QTest::newRow("packed") << 4 << "Packed" << 80;
        QTest::newRow("path") << 5 << "Path" << 80;
    }
    void columnsHaveTheirHeadersAndWidths()
    {
        QFETCH(int, column);
        QFETCH(QString, header);
        QFETCH(int, width);
        UiRun run;
        QTableView* table = run.View().Table();
        QCOMPARE(table->model()->headerData(column, Qt::Horizontal).toString(), header);
        QCOMPARE(table->horizontalHeader()->sectionSize(column), width);
        QCOMPARE(table->palette().color(QPalette::Base), QColor(255, 250, 232));
    }

    void numbersAreReadAsTheListShowsThem_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        // The grouping commas are dropped, a trailing " %" is ignored, a minus sign counts, and a
        // text without digits gives 0.
        QTest::newRow("thousands") << "1,234,567" << qint64(1234567);
        QTest::newRow("rate") << "37 %" << qint64(37);
        QTest::newRow("negative rate") << "-3 %" << qint64(-3);
        QTest::newRow("zero") << "0 %" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
    }
    void numbersAreReadAsTheListShowsThem()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        // Keeps the UTF-8 bytes alive while the string_view points into them, since the view owns
        // nothing.
        const QByteArray bytes = text.toUtf8();
        QCOMPARE(ReadListNumber(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))), value);
    }

    // A sort key is the column's index plus one: 1 name, 2 type, 3 size, 4 rate, 5 packed and 6
    // path.
    void rowsSortByTheirKey_data()
    {
        QTest::addColumn<EntryRow>("first");
        QTest::addColumn<EntryRow>("second");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("descending");
        // `first` must come before `second`.
        QTest::newRow("999 before 1,000") << Row("a", "999", "0 %", "") << Row("b", "1,000", "0 %", "") << 3 << false;
        // Compared as text, "1,000" would come before "999" in ascending order because 1 is less
        // than 9. The keys with figures have to compare values: 1000 is the larger, so it comes
        // first here only because the order is descending.
        QTest::newRow("1,000 before 999 descending") << Row("a", "1,000", "0 %", "") << Row("b", "999", "0 %", "") << 3 << true;
        QTest::newRow("rate 9 before 10") << Row("a", "1", "9 %", "") << Row("b", "1", "10 %", "") << 4 << false;
        QTest::newRow("negative rate before 0") << Row("a", "1", "-3 %", "") << Row("b", "1", "0 %", "") << 4 << false;
        QTest::newRow("equal sizes by path") << Row("a", "5", "0 %", "a/") << Row("a", "5", "0 %", "b/") << 3 << false;
        // Descending turns the chosen key round but not the tie-break: both sizes are 5, so the
        // path decides, and a/ stays ahead of b/.
        QTest::newRow("equal sizes by path, descending too") << Row("a", "5", "0 %", "a/") << Row("a", "5", "0 %", "b/") << 3 << true;
        QTest::newRow("equal rates by path, descending too") << Row("a", "5", "7 %", "a/") << Row("a", "5", "7 %", "b/") << 4 << true;
        QTest::newRow("equal packed by path, descending too") << Row("a", "5", "7 %", "a/") << Row("a", "5", "7 %", "b/") << 5 << true;
        // x.txt and X.TXT count as the same name, so the path decides. If case mattered, the
        // capital X would come first and this row would fail.
        QTest::newRow("equal names by path") << Row("x.txt", "1", "0 %", "a/") << Row("X.TXT", "2", "0 %", "b/") << 1 << false;
        QTest::newRow("equal names by path, descending too") << Row("x.txt", "1", "0 %", "a/") << Row("x.txt", "2", "0 %", "b/") << 1 << true;
        // The other way about: when the paths are equal, case aside, the names decide.
        QTest::newRow("equal paths by name") << Row("a.txt", "1", "0 %", "d/") << Row("b.txt", "1", "0 %", "D/") << 6 << false;
        QTest::newRow("names without regard to case") << Row("apple", "1", "0 %", "") << Row("Banana", "1", "0 %", "") << 1 << false;
        QTest::newRow("types without regard to case") << Row("a", "1", "0 %", "", "alpha") << Row("a", "1", "0 %", "", "Beta") << 2 << false;
    }
    void rowsSortByTheirKey()
    {
        QFETCH(EntryRow, first);
        QFETCH(EntryRow, second);
        QFETCH(int, key);
        QFETCH(bool, descending);
        QVERIFY(RowLess(first, second, key, descending));
        // Asking the other way round rules out a comparison that says yes to both. The standard
        // sorting functions need such a strict order and have undefined behaviour without it.
        QVERIFY(!RowLess(second, first, key, descending));
    }

    void theListSortsAsTheRowOrderSays_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("descending");
        // Six keys in two directions give twelve rows, each with its own name so that a failure
        // tells which order is wrong.
        for (int key = 1; key <= 6; ++key) {
            QTest::newRow(qPrintable(QStringLiteral("key %1 ascending").arg(key))) << key << false;
            QTest::newRow(qPrintable(QStringLiteral("key %1 descending").arg(key))) << key << true;
        }
    }
    void theListSortsAsTheRowOrderSays()
    {
        QFETCH(int, key);
        QFETCH(bool, descending);
        // Chosen for ties and for figures that sort differently as text. By size ascending the
        // order is c.bin (0), b.txt in a/ (5), _x (12), a.txt in docs/ (999), A.TXT in zz/ (999,
        // later by its path) and b.txt in docs/ (1,000).
        std::vector<EntryRow> rows = {
            Row("b.txt", "1,000", "9 %", "docs/"), Row("a.txt", "999", "10 %", "docs/"),
            Row("A.TXT", "999", "-3 %", "zz/"),   Row("c.bin", "0", "0 %", ""),
            Row("_x", "12", "10 %", "Docs/"),     Row("b.txt", "5", "9 %", "a/", "alpha"),
        };
        // The copy has to be made before Append, which is given `rows` by move.
        std::vector<EntryRow> expected = rows;
        // RowLess is the yardstick and has its own test above. This one shows that the model
        // arrives at the same order; rows that compare equal keep the order in which they came.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const EntryRow& a, const EntryRow& b) { return RowLess(a, b, key, descending); });
        EntryListModel model;
        model.Append(std::move(rows));
        model.Sort(key, descending);
        for (int i = 0; i < model.rowCount(); ++i) {
            // The name alone would not do, because b.txt occurs twice. Name, path and size
            // together tell the six rows apart.
            QCOMPARE(model.At(i).entry.name.ToStdString(), expected[static_cast<std::size_t>(i)].name.ToStdString());
            QCOMPARE(model.At(i).entry.path.ToStdString(), expected[static_cast<std::size_t>(i)].path.ToStdString());
            QCOMPARE(model.At(i).entry.size.ToStdString(), expected[static_cast<std::size_t>(i)].size.ToStdString());
        }
    }

    void headerClicksTurnTheOrder()
    {
        const QString path = WriteArchive(QStringLiteral("three.zip"), {{"b/big.txt", std::string(3000, 'b')},
                                                                         {"a/small.txt", "s"},
                                                                         {"mid.txt", std::string(200, 'm')}});
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        CKeldorView& view = run.View();
        QCOMPARE(view.Model().rowCount(), 3);
        QHeaderView* header = view.Table()->horizontalHeader();
        const auto firstName = [&] { return view.Model().data(view.Model().index(0, 0)).toString(); };

        // The first click on a column sorts upwards, a second turns it round and a third turns it
        // back. Moving to another column starts upwards again. By size small.txt (1 byte) and
        // big.txt (3,000) change places at the top; by name big.txt leads.
        const struct {
            int column;
            bool descending;
            const char* first;
        } clicks[] = {{2, false, "small.txt"}, {2, true, "big.txt"}, {2, false, "small.txt"}, {0, false, "big.txt"}};
        for (const auto& click : clicks) {
            // Sent to the viewport, which is the widget that receives the header's mouse events.
            // Ten pixels in from the left edge keeps the click on the section and off the border,
            // where it would start a resize.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(click.column) + 10, header->height() / 2));
            QCOMPARE(view.SortKey(), click.column + 1);
            QCOMPARE(view.SortDescending(), click.descending);
            QCOMPARE(header->sortIndicatorSection(), click.column);
            QCOMPARE(header->sortIndicatorOrder(), click.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
            QCOMPARE(firstName(), QString::fromLatin1(click.first));
        }
    }

    void selectedRowsGiveTheirStoredNames()
    {
        const QString path = WriteArchive(QStringLiteral("names.zip"), {{"docs/a.txt", "1"}, {"top.txt", "2"}});
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        CKeldorView& view = run.View();
        // Fixes the order of the rows, so the names can be compared by position. Sorting goes by
        // a.txt and top.txt, while the names returned include the folder, as in docs/a.txt.
        view.OnCommand(148); // by name
        view.Table()->selectAll();
        std::vector<String> names;
        view.GetSelectedEntryNames(names);
        QCOMPARE(names.size(), std::size_t(2));
        QCOMPARE(QString::fromUtf8(names[0].c_str()), QStringLiteral("docs/a.txt"));
        QCOMPARE(QString::fromUtf8(names[1].c_str()), QStringLiteral("top.txt"));
        view.Table()->clearSelection();
        // `names` still holds two entries here, so the call has to empty the vector and not just
        // add nothing to it.
        view.GetSelectedEntryNames(names);
        QVERIFY(names.empty());
        view.GetAllEntryNames(names);
        QCOMPARE(names.size(), std::size_t(2));
    }

    void emptyListsSayWhy()
    {
        {
            // The block ends this window before the next one is made.
            UiRun run;
            QCOMPARE(run.View().EmptyText(),
                     QStringLiteral("Open a Zip File to view its contents here (and possibly repair it)"));
            QCOMPARE(run.View().Model().rowCount(), 0);
        }
        const QString path = WriteArchive(QStringLiteral("empty.zip"), {});
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        // The row count is 0 with and without an archive. What tells the two cases apart is that
        // the document is open, and the text follows that.
        QVERIFY(run.App().Doc().IsArchiveOpen());
        QCOMPARE(run.View().Model().rowCount(), 0);
        QCOMPARE(run.View().EmptyText(),
                 QStringLiteral("This Zip File is empty. You can add files to it by right-clicking here."));
        // The text is painted over the list itself.
        const QImage image = run.View().Table()->viewport()->grab().toImage();
        QVERIFY(!image.isNull());
    }

    void aRebuiltListIsShownAsDamaged()
    {
        // KELDOR_SAMPLES is a string literal, which the compiler joins to the file name.
        UiRun run({QStringLiteral(KELDOR_SAMPLES "/damaged-sample.zip")});
        QVERIFY(run.WaitIdle());
        QVERIFY(run.View().Model().rowCount() > 0);
        QVERIFY(run.App().Doc().IsHeaderDamaged());
        QVERIFY(run.View().DamageBar()->isVisible());
        QVERIFY(run.View().DamageBar()->text().contains(QStringLiteral("damaged")));
        QVERIFY(run.App().Frontend().RecordedMessages().isEmpty()); // no dialog for it

        // Opened in the same window, to show that the notice goes away with the archive it was
        // about.
        const QString intact = WriteArchive(QStringLiteral("intact.zip"), {{"a.txt", "a"}});
        QVERIFY(run.App().OpenDocument(intact));
        QVERIFY(run.WaitIdle());
        QVERIFY(!run.View().DamageBar()->isVisible());
    }

    void aDeepRecoveredRowTellsWhatCameBackFromTheGaps()
    {
        EntryListModel model;
        model.Append({Row("big.log", "5,000", "90%", "logs/")});
        DamagedEntry big;
        big.name = "logs/big.log";
        big.size = 5000;
        // Of the 4,800 bytes written out, 1,100 are gaps, so 4800 - 1100 = 3700 really came back.
        // The rest of the 5,000 is lost: 5000 - 3700 = 1300, made up of the gaps and the 200 bytes
        // not reached.
        big.salvaged = 4800;
        big.deep = true;
        big.afterDamage = 1700;
        big.gaps = 1100;
        // The row is found by its path and name together, logs/ plus big.log. The return value is
        // the number of rows that were marked.
        QCOMPARE(model.MarkSalvaged({big}), 1);
        // The expected texts are formatted with the default locale, so the test does not depend on
        // how the system groups digits.
        const QLocale locale;
        const QString tip = model.data(model.index(0, 0), Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QStringLiteral("%1 of them came back after the damaged spot.").arg(locale.toString(1700))),
                 qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("%1 of them are gaps where data was lost.").arg(locale.toString(1100))),
                 qPrintable(tip));
        QCOMPARE(model.data(model.index(0, EntryListModel::kStateColumn)).toString(),
                 QStringLiteral("corrupt data, %1 of %2 bytes salvaged, %3 lost")
                     .arg(locale.toString(3700), locale.toString(5000), locale.toString(1300)));
    }

    void typesComeFromTheDesktopOncePerExtension()
    {
        const QString path = WriteArchive(QStringLiteral("types.zip"),
                                          {{"a.txt", "1"}, {"b.txt", "2"}, {"c.TXT", "3"}, {"d.png", "4"}});
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        EntryListModel& model = run.View().Model();
        QCOMPARE(model.rowCount(), 4);
        QSet<int> icons;
        for (int row = 0; row < model.rowCount(); ++row) {
            // Only checked for being present: the wording comes from the desktop and differs with
            // its language and installed types.
            QVERIFY(!model.data(model.index(row, 1)).toString().isEmpty());
            QVERIFY(!model.data(model.index(row, 0), Qt::DecorationRole).value<QIcon>().isNull());
            // Collects icon numbers in a set, where equal ones fall together: a.txt, b.txt and
            // c.TXT share one and d.png has another, which leaves two.
            icons.insert(model.At(row).entry.icon);
        }
        QCOMPARE(icons.size(), 2); // txt (any case) and png
    }

    // The salvage comment is matched on its opening word only: its figures may be worded
    // differently, a user's comment after "; " is left out, and a row a test has judged
    // since shows that instead.
    void salvagedCommentBecomesTheState_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<int>("damage");
        QTest::addColumn<QString>("state");
        QTest::newRow("figures") << "salvaged, 43 of 116890 bytes" << 0 << "salvaged by a repair: 43 of 116890 bytes";
        // The semicolon ends the part that is kept. The brackets and the colon inside it are
        // carried over as they stand, and "holiday photos" is dropped.
        QTest::newRow("other figures, user's comment")
            << "salvaged, 43 bytes of 116,890 (deep recovery: 10 bytes after the damage); holiday photos" << 0
            << "salvaged by a repair: 43 bytes of 116,890 (deep recovery: 10 bytes after the damage)";
        QTest::newRow("opening words only") << "salvaged" << 0 << "salvaged by a repair";
        QTest::newRow("a user's own comment") << "" << 0 << "";
        // The same kind of comment as in the first row, but the damage found by a test takes its
        // place entirely, figures included.
        QTest::newRow("tested since") << "salvaged, 1 of 2 bytes" << int(RowDamage::CorruptData) << "corrupt data";
    }
    void salvagedCommentBecomesTheState()
    {
        QFETCH(QString, comment);
        QFETCH(int, damage);
        QFETCH(QString, state);
        // Filled in by hand and given straight to StateText, so neither a model nor an archive is
        // needed.
        EntryListModel::Row row;
        row.entry.salvageNote = String(comment.toStdString());
        // The enum travels through the data table as an int and is turned back here.
        row.damage = static_cast<RowDamage>(damage);
        QCOMPARE(EntryListModel::StateText(row), state);
    }

    // No directory, every file sound: once the whole archive is tested, the notice stops
    // asking for a test and says what it found; a test of some files only leaves it.
    void wholeCleanTestRetiresTheAdviceToTest()
    {
        keldor::test::ZipBuilder builder;
        for (const char* name : {"one.txt", "two.txt"}) {
            keldor::test::FixtureEntry entry;
            entry.name = name;
            entry.data = std::string("sound ") + name;
            builder.AddEntry(entry);
        }
        // The bytes are taken without calling Finish, so the file ends after the entries and has
        // no directory. That is what makes the document report a damaged header below.
        const QString path = WriteBytes(QStringLiteral("no-directory.zip"), builder.Bytes());
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        QVERIFY(run.App().Doc().IsHeaderDamaged());
        QVERIFY(run.View().DamageNotice().contains(QStringLiteral("Test it to find the corrupt files")));
        // One of the two rows. After this test the other file has still not been looked at, so the
        // advice has to stay.
        run.View().Table()->selectRow(0);
        QVERIFY(run.View().OnCommand(cmd::TestSelected));
        QVERIFY(run.WaitIdle());
        QVERIFY(run.View().DamageNotice().contains(QStringLiteral("Test it to find the corrupt files")));
        QVERIFY(run.View().OnCommand(cmd::TestAll));
        QVERIFY(run.WaitIdle());
        // Fetched again because DamageNotice returned the earlier wording before the whole archive
        // was tested.
        const QString notice = run.View().DamageNotice();
        QVERIFY2(!notice.contains(QStringLiteral("Test it to find")), qPrintable(notice));
        QVERIFY2(notice.contains(QStringLiteral("The test found no corrupt files")), qPrintable(notice));
    }

    // An archive a text-mode transfer widened lists whole from its restored copy, and the
    // notice says so first, with the way to keep it.
    void textModeTransferIsSaidFirst()
    {
        keldor::test::ZipBuilder builder;
        keldor::test::FixtureEntry entry;
        entry.name = "notes.txt";
        entry.data = "line one\nline two\n";
        builder.AddEntry(entry);
        std::vector<std::uint8_t> widened;
        // Does what a text-mode transfer does: each line feed byte gets a carriage return in
        // front, in the file's data and in the ZIP records alike. The two lines of notes.txt alone
        // add two bytes, and every later offset is pushed along.
        for (const std::uint8_t b : builder.Finish()) {
            if (b == '\n')
                widened.push_back('\r');
            widened.push_back(b);
        }
        UiRun run({WriteBytes(QStringLiteral("ftp.zip"), widened)});
        QVERIFY(run.WaitIdle());
        QVERIFY(run.App().Doc().IsTextModeRestored());
        QCOMPARE(run.View().Model().rowCount(), 1);
        const QString notice = run.View().DamageNotice();
        QVERIFY2(notice.startsWith(QStringLiteral("This archive was transferred in text mode")), qPrintable(notice));
        QVERIFY2(notice.contains(QStringLiteral("Repair it")), qPrintable(notice));
    }

    // The filter is the archive's: Refresh keeps it, another archive opens unfiltered.
    void anotherArchiveOpensUnfiltered()
    {
        const QString first = WriteArchive(QStringLiteral("filter-a.zip"), {{"a.txt", "a"}, {"b.txt", "b"}});
        const QString second = WriteArchive(QStringLiteral("filter-b.zip"), {{"c.txt", "c"}});
        UiRun run({first});
        QVERIFY(run.WaitIdle());
        // "a." is found in a.txt but not in b.txt. The count is checked on the next line without
        // waiting, so the filter has to act as soon as the text is set.
        run.View().FilterBox()->setText(QStringLiteral("a."));
        QCOMPARE(run.View().Model().rowCount(), 1);
        QVERIFY(run.View().OnCommand(cmd::Refresh));
        QVERIFY(run.WaitIdle());
        QCOMPARE(run.View().FilterBox()->text(), QStringLiteral("a."));
        QCOMPARE(run.View().Model().rowCount(), 1);
        QVERIFY(run.App().OpenDocument(second));
        QVERIFY(run.WaitIdle());
        QVERIFY(run.View().FilterBox()->text().isEmpty());
        // Had "a." been kept, c.txt would not match and the count would be 0, so one row shows
        // that the filter is really off and not just missing from the box.
        QCOMPARE(run.View().Model().rowCount(), 1);
        QCOMPARE(ToQt(run.View().Model().FullName(0)), QStringLiteral("c.txt"));
    }

    // A file that is no ZIP at all is refused while the open archive stays open.
    void notAZipLeavesTheOpenArchive()
    {
        const QString archive = WriteArchive(QStringLiteral("kept.zip"), {{"a.txt", "a"}});
        const QString text = ScratchPath(QStringLiteral("notes.txt"));
        // Five thousand equal letters hold no ZIP signature anywhere, so there is nothing to
        // rebuild a list from.
        WriteFile(text, QByteArray(5000, 'x'));
        UiRun run({archive});
        QVERIFY(run.WaitIdle());
        // The worker finds no ZIP record in it before anything is closed.
        QVERIFY(run.App().OpenDocument(text));
        // OpenDocument has already returned true by now, which says only that the opening was
        // started. The refusal arrives later as a message, so the checks must wait for the worker.
        QVERIFY(run.WaitIdle());
        QVERIFY(run.App().Doc().IsArchiveOpen());
        QCOMPARE(ToQt(run.App().Doc().GetPathName()), archive);
        QCOMPARE(run.View().Model().rowCount(), 1);
        // The whole list is compared, so the refusal has to be reported exactly once and with
        // nothing beside it.
        QCOMPARE(run.App().Frontend().RecordedMessages(),
                 QStringList{QStringLiteral("Error: The Zip File is irreparably damaged or has unsupported format")});
    }
};

int RunListTests(int argc, char** argv)
{
    ListTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "list_test.moc"
