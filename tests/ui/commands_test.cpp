// The commands on the open archive as a user reaches them: their enabling rules, preview,
// extraction with its proposed destination, removal, adding, repair, the name filter and the
// state each damaged row shows after a test.

#include "UiHarness.h"

#include "ZipBuilder.h"
#include "ui/Commands.h"
#include "ui/ExtractToDlg.h"
#include "ui/NewPasswordDlg.h"
#include "ui/PreviewWatcher.h"
#include "app/Settings.h"
#include "operations/Workers.h"
#include "operations/ZipDoc.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <optional>

namespace {

// The row showing a full stored name, or -1.
int RowOfFullName(CKeldorView& view, const QString& fullName)
{
    // Only rows the model now shows are searched, so a name the filter holds back gives -1 just
    // like a missing one. The number found is good until the rows change; a sort, a filter or a
    // reload can move it.
    EntryListModel& model = view.Model();
    for (int row = 0; row < model.rowCount(); ++row)
        if (ToQt(model.FullName(row)) == fullName)
            return row;
    return -1;
}

// Replaces the selection with whole rows, one name at a time. Select without Clear adds to what is
// there, hence the clearSelection first. A name with no row fails the test, but QVERIFY2 returns
// from this function only, so the calling test goes on with the rows chosen so far.
void SelectNames(CKeldorView& view, const QStringList& names)
{
    QTableView* table = view.Table();
    table->clearSelection();
    for (const QString& name : names) {
        const int row = RowOfFullName(view, name);
        QVERIFY2(row >= 0, qPrintable(name));
        table->selectionModel()->select(view.Model().index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Dialogs answered by their kind; every title asked is kept.
struct Answers {
    QStringList asked;
    int messageAnswer = QMessageBox::No;
    std::optional<QString> extractFolder; // nullopt: Cancel
    QString proposedFolder;
};

// Installs the runner that stands in for the user. It holds a reference to answers: a change made
// later counts for the next dialog, and answers must outlive every dialog the view can still
// raise. A dialog that is neither the extract dialog nor a message box gets 0, the value of
// QDialog::Rejected. The int casts give all the returns one type, which a lambda without a stated
// return type needs.
void Script(CKeldorView& view, Answers& answers)
{
    view.SetDialogRunner([&answers](QDialog& dialog) {
        answers.asked << dialog.windowTitle();
        if (auto* extract = qobject_cast<CExtractToDlg*>(&dialog)) {
            answers.proposedFolder = extract->Folder();
            if (!answers.extractFolder)
                return int(QDialog::Rejected);
            extract->SetFolder(*answers.extractFolder);
            return int(QDialog::Accepted);
        }
        if (qobject_cast<QMessageBox*>(&dialog) != nullptr)
            return answers.messageAnswer;
        return 0;
    });
}

// Ctrl+F pressed on the window: true once the filter box has the focus.
bool PressFind(UiRun& run)
{
    // Key focus goes to a widget of the active window, so the window is activated before the
    // shortcut. qWaitFor handles events until the box has the focus and gives false after its
    // default timeout.
    run.Frame().activateWindow();
    QTest::keyClick(&run.Frame(), Qt::Key_F, Qt::ControlModifier);
    return QTest::qWaitFor([&run] { return run.View().FilterBox()->hasFocus(); });
}

// a.txt and two files in sub/.
QString WriteSmallArchive(const QString& fileName)
{
    return WriteArchive(fileName, {{"a.txt", "alpha"}, {"sub/b.txt", "bravo"}, {"sub/c.log", "charlie"}});
}

// good.txt intact; bad.txt with a changed byte; cut.txt whose data the end of the file cuts.
QString WriteDamagedArchive(const QString& fileName)
{
    keldor::test::ZipBuilder builder;
    keldor::test::FixtureEntry good;
    good.name = "good.txt";
    good.data = "all is well";
    builder.AddEntry(good);
    keldor::test::FixtureEntry bad;
    bad.name = "bad.txt";
    bad.data = "this will not pass its test";
    const std::size_t offset = builder.AddEntry(bad);
    // A local header has 30 fixed bytes, then the name; with no extra block the data follows at
    // once. For bad.txt that is offset + 30 + 7, and 3 more reaches the s of "this", 0x73, which
    // becomes 0x26. The length stays right, but the CRC in the header no longer fits.
    builder.Bytes()[offset + 30 + bad.name.size() + 3] ^= 0x55;
    keldor::test::FixtureEntry cut;
    cut.name = "cut.txt";
    cut.data = std::string(4000, 'z');
    builder.AddEntry(cut);
    // No directory: the file ends 1000 bytes into cut.txt's data, as a broken download does.
    std::vector<std::uint8_t> bytes = builder.Bytes();
    // cut.txt goes in last and without a descriptor, so the final 4000 bytes are its data and
    // nothing else. An entry added after it would take the cut instead.
    bytes.resize(bytes.size() - 3000);
    return WriteBytes(fileName, bytes);
}

// How the entry of this name is encrypted: nullopt when it is not (or is missing).
std::optional<CZipArchive::Encryption> EntryEncryption(CZipDoc& doc, const char* name)
{
    const int index = doc.m_zip.FindEntry(name, true);
    CZipFileHeader header;
    // The index is tested before the cast, since -1 would turn into a huge unsigned number. The
    // three conditions share one result, so a test that wants to know an entry is plain must also
    // make sure that it exists.
    if (index < 0 || !doc.m_zip.GetEntryInfo(header, static_cast<std::uint32_t>(index)) || !header.IsEncrypted())
        return std::nullopt;
    return CZipArchive::EncryptionOf(header);
}

// Answers the Password for New Files dialog as a user would: fills it, then presses OK or
// Cancel; the dialog's own result is the answer.
void ScriptNewPassword(CKeldorView& view, QString password, QString again, int method, bool ok)
{
    // The values are captured by copy, so the runner stays usable after this function's arguments
    // are gone; Script, in contrast, refers to its caller's Answers. Any other dialog gets 0, as
    // there.
    view.SetDialogRunner([=](QDialog& dialog) {
        auto* ask = qobject_cast<CNewPasswordDlg*>(&dialog);
        if (ask == nullptr)
            return 0;
        ask->Fill(password, again, method);
        if (ok)
            dialog.accept();
        else
            dialog.reject();
        return dialog.result();
    });
}

} // namespace

// Drives the program through its window: a typical test writes an archive below the scratch
// folder, starts a UiRun, scripts the dialogs and path questions, sends a command, waits until
// idle, then checks rows, files or the archive's bytes. The answers have to be scripted before the
// command that raises the question. Qt Test runs each private slot that returns void and takes no
// arguments, init and the _data slots aside; a _data slot supplies the rows for the test of the
// same name, which runs once for each. Q_OBJECT in a .cpp file needs the moc file included at the
// end.
class CommandTests : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test and again before every data row, so settings saved when
    // one run ended do not reach the next.
    void init() { ResetProfile(); }

    // Each row names a command and says whether it is enabled in four situations: nothing open,
    // open with no selection, open with a row selected, and a test running. Preview reads false,
    // false, true, false: it needs a selected row. New is the one command here that is enabled
    // with nothing open, and none is enabled during a run.
    void enablingRules_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("openNothingSelected");
        QTest::addColumn<bool>("openSelected");
        QTest::addColumn<bool>("running");
        QTest::newRow("157 preview") << cmd::PreviewSelected << false << false << true << false;
        QTest::newRow("158 extract selected") << cmd::ExtractSelected << false << false << true << false;
        QTest::newRow("159 test selected") << cmd::TestSelected << false << false << true << false;
        QTest::newRow("160 remove selected") << cmd::RemoveSelected << false << false << true << false;
        QTest::newRow("161 add file") << cmd::AddFile << false << true << true << false;
        QTest::newRow("162 add folder") << cmd::AddFolder << false << true << true << false;
        QTest::newRow("163 extract zip file") << cmd::ExtractAll << false << true << true << false;
        QTest::newRow("164 test zip file") << cmd::TestAll << false << true << true << false;
        QTest::newRow("167 repair") << cmd::Repair << false << true << true << false;
        QTest::newRow("169 refresh") << cmd::Refresh << false << true << true << false;
        QTest::newRow("171 new password") << cmd::NewPassword << false << true << true << false;
        QTest::newRow("57600 new") << cmd::FileNew << true << true << true << false;
    }
    // Walks one command through the four situations in a single run, each reached from the one
    // before. The order matters: the row selected for the third check stays selected for the
    // fourth, so a command refused there is refused because of the worker and not for want of a
    // row.
    void enablingRules()
    {
        QFETCH(int, id);
        QFETCH(bool, closed);
        QFETCH(bool, openNothingSelected);
        QFETCH(bool, openSelected);
        QFETCH(bool, running);
        const QString path = WriteSmallArchive(QStringLiteral("rules.zip"));
        UiRun run;
        QVERIFY(run.WaitIdle());
        QCOMPARE(run.Frame().IsCommandEnabled(id), closed);

        QVERIFY(run.App().OpenDocument(path));
        QVERIFY(run.WaitIdle());
        run.View().Table()->clearSelection();
        QCOMPARE(run.Frame().IsCommandEnabled(id), openNothingSelected);
        SelectNames(run.View(), {QStringLiteral("a.txt")});
        QCOMPARE(run.Frame().IsCommandEnabled(id), openSelected);

        // While a test runs (the worker waits in its start message), with the row still selected.
        std::optional<bool> whileRunning;
        // Starts at the value that fails, as whileRunning starts empty, so the checks below also
        // catch a handler that never ran.
        bool droppedWhileRunning = true;
        auto connection = QObject::connect(&run.View(), &CKeldorView::operationStarted, [&] {
            // Read before OnCommand is tried, so the attempt cannot influence the answer. New is
            // exempt from the refusal check below: either result passes for it.
            whileRunning = run.Frame().IsCommandEnabled(id);
            // The command itself is refused too, not just greyed out.
            QVERIFY(!run.View().OnCommand(id) || id == cmd::FileNew);
            droppedWhileRunning = run.View().AcceptsDrops();
        });
        // The document is told directly, without a command, so the signal fires the same way
        // whichever command the row is about.
        QVERIFY(run.App().Doc().StartTest({String("a.txt")}));
        QVERIFY(run.WaitIdle());
        // The handler refers to locals that are destroyed before run is, so it must not be called
        // again after this point.
        QObject::disconnect(connection);
        QVERIFY(whileRunning.has_value());
        QCOMPARE(*whileRunning, running);
        QVERIFY(!droppedWhileRunning);
    }

    // With two rows selected OnCommand still returns true, yet nothing is extracted. With one row
    // the file lands in the temporary folder under its stored path, so the folder sub is made
    // there too.
    void previewTakesExactlyOneRow()
    {
        const QString path = WriteSmallArchive(QStringLiteral("preview.zip"));
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        const QString temp = ToQt(theSettings.m_strTempFolder);
        const QString bravo = QDir(temp).filePath(QStringLiteral("sub/b.txt"));
        const QString charlie = QDir(temp).filePath(QStringLiteral("sub/c.log"));
        QFile::remove(bravo);
        QFile::remove(charlie);

        SelectNames(run.View(), {QStringLiteral("sub/b.txt"), QStringLiteral("sub/c.log")});
        QVERIFY(run.View().OnCommand(cmd::PreviewSelected));
        QVERIFY(run.WaitIdle());
        QVERIFY(!QFile::exists(bravo));
        QVERIFY(!QFile::exists(charlie));

        SelectNames(run.View(), {QStringLiteral("sub/b.txt")});
        QVERIFY(run.View().OnCommand(cmd::PreviewSelected));
        QVERIFY(run.WaitIdle());
        QCOMPARE(ReadAll(bravo), QByteArray("bravo"));
        // A watched preview is one whose later edits are offered back to the archive;
        // editedPreviewIsOfferedBack builds on this.
        QVERIFY(run.View().Previews().IsWatching(bravo));
    }

    // Size stands for a column other than Name: a double-click there must not preview, while Enter
    // does so from the selected row.
    void doubleClickAndEnterPreview_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("previews");
        QTest::newRow("double-click on Name") << "name" << true;
        QTest::newRow("double-click on Size") << "size" << false;
        QTest::newRow("Enter") << "enter" << true;
    }
    void doubleClickAndEnterPreview()
    {
        QFETCH(QString, how);
        QFETCH(bool, previews);
        const QString path = WriteSmallArchive(QStringLiteral("click.zip"));
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        const QString alpha = QDir(ToQt(theSettings.m_strTempFolder)).filePath(QStringLiteral("a.txt"));
        QFile::remove(alpha);
        QTableView* table = run.View().Table();
        run.Frame().activateWindow();
        const int row = RowOfFullName(run.View(), QStringLiteral("a.txt"));
        SelectNames(run.View(), {QStringLiteral("a.txt")});
        if (how == QLatin1String("enter")) {
            table->setFocus();
            QTest::keyClick(table, Qt::Key_Return);
        } else {
            // Column 0 is Name and 2 is Size. visualRect below gives viewport coordinates, so the
            // mouse events go to the viewport and not to the table. A plain click comes first, as
            // with a real mouse.
            const QModelIndex index = run.View().Model().index(row, how == QLatin1String("name") ? 0 : 2);
            const QPoint centre = table->visualRect(index).center();
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre);
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, centre);
        }
        QVERIFY(run.WaitIdle());
        QCOMPARE(QFile::exists(alpha), previews);
    }

    // One selected file leads to a save question for that file. The suggestion is the last part of
    // the stored name, b.txt for sub/b.txt, and the content goes to the path given in reply;
    // chosen-b.txt differs from the suggestion to show that the reply is the one that counts.
    void extractSelectedOfferTheEntryName()
    {
        const QString path = WriteSmallArchive(QStringLiteral("one.zip"));
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        const QString target = ScratchPath(QStringLiteral("chosen-b.txt"));
        QFile::remove(target);
        PathRequest seen;
        run.View().SetPathAsker([&](const PathRequest& request) {
            seen = request;
            return target;
        });
        SelectNames(run.View(), {QStringLiteral("sub/b.txt")});
        QVERIFY(run.View().OnCommand(cmd::ExtractSelected));
        QVERIFY(run.WaitIdle());
        QCOMPARE(seen.kind, PathRequest::SaveFile);
        QCOMPARE(seen.initial, QStringLiteral("b.txt"));
        QCOMPARE(ReadAll(target), QByteArray("bravo"));
    }

    // The folder is worked out from the archive's path and its names. If everything lies below one
    // top folder, the archive's own folder will do, since the files bring theirs along: trip/a.jpg
    // goes to /data/trip/a.jpg. Otherwise a folder named after the archive keeps the files
    // together, /data/photos for photos.zip.
    void proposedExtractFolder_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("files at the top") << "/data/photos.zip" << QStringList{"a.jpg", "b/c.jpg"} << "/data/photos";
        QTest::newRow("one top folder") << "/data/photos.zip" << QStringList{"trip/", "trip/a.jpg", "trip/x/b.jpg"}
                                        << "/data";
        QTest::newRow("two top folders") << "/data/p.zip" << QStringList{"one/a", "two/b"} << "/data/p";
        QTest::newRow("double extension") << "/data/site.tar.zip" << QStringList{"index.html"} << "/data/site.tar";
        // With no extension to take off, the folder would need the archive's own name in the same
        // place, where the archive itself already stands; the added word tells the two apart.
        QTest::newRow("no extension") << "/data/backup" << QStringList{"x"} << "/data/backup files";
        // The name top has no slash and is itself a file, so it is not a common folder and the
        // archive's name is used.
        QTest::newRow("a lone file in a folder's name") << "/d/a.zip" << QStringList{"top"} << "/d/a";
    }
    void proposedExtractFolder()
    {
        QFETCH(QString, archive);
        QFETCH(QStringList, names);
        QFETCH(QString, proposed);
        std::vector<String> list;
        for (const QString& name : names)
            list.push_back(FromQt(name));
        QCOMPARE(ProposedExtractFolder(archive, list), proposed);
    }

    // Goes through the folder dialog three times in one run: cancelled, accepted as proposed, and
    // for two selected rows over files already there. Each step leaves the state the next one
    // needs, so they cannot be reordered: the second creates the files that the third finds in its
    // way.
    void extractZipFileKeepsPathsBelowTheChosenFolder()
    {
        // An old letters folder would break the check that Cancel creates nothing, and its files
        // would raise overwrite questions in the second step.
        QDir(ScratchPath(QStringLiteral("batch"))).removeRecursively();
        QDir().mkpath(ScratchPath(QStringLiteral("batch")));
        const QString path = WriteSmallArchive(QStringLiteral("batch/letters.zip"));
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        Answers answers;
        Script(run.View(), answers);

        // Cancel: nothing is made.
        QVERIFY(run.View().OnCommand(cmd::ExtractAll));
        QVERIFY(run.WaitIdle());
        QCOMPARE(answers.proposedFolder, ScratchPath(QStringLiteral("batch/letters")));
        QVERIFY(!QFileInfo::exists(answers.proposedFolder));

        // The proposal as it stands: a new folder beside the archive, paths kept below it.
        answers.extractFolder = answers.proposedFolder;
        QVERIFY(run.View().OnCommand(cmd::ExtractAll));
        QVERIFY(run.WaitIdle());
        QCOMPARE(ReadAll(answers.proposedFolder + QStringLiteral("/a.txt")), QByteArray("alpha"));
        QCOMPARE(ReadAll(answers.proposedFolder + QStringLiteral("/sub/c.log")), QByteArray("charlie"));

        // Several selected rows go the same way (all in sub/, so no new folder is proposed), and
        // an existing file is asked about: Cancel keeps it.
        const QString letters = answers.proposedFolder;
        // The content differs from the entry's bravo, so the last check can tell a kept file from
        // one written again.
        WriteFile(letters + QStringLiteral("/sub/b.txt"), "mine");
        answers.asked.clear();
        SelectNames(run.View(), {QStringLiteral("sub/b.txt"), QStringLiteral("sub/c.log")});
        QVERIFY(run.View().OnCommand(cmd::ExtractSelected));
        QVERIFY(run.WaitIdle());
        // The proposal is now the archive's own folder, yet Script still answers with the letters
        // folder set earlier, so the rows meet the files from the second step. The overwrite
        // question gets no consent from it: a message box is answered No and another kind of
        // dialog 0.
        QCOMPARE(answers.proposedFolder, ScratchPath(QStringLiteral("batch")));
        QVERIFY(answers.asked.contains(QStringLiteral("Confirm overwrite")));
        QCOMPARE(ReadAll(letters + QStringLiteral("/sub/b.txt")), QByteArray("mine"));
    }

    void removeSelectedAsksFirst_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<bool>("removed");
        QTest::newRow("menu, No") << int(QMessageBox::No) << false << false;
        QTest::newRow("menu, Yes") << int(QMessageBox::Yes) << false << true;
        QTest::newRow("Delete key, Yes") << int(QMessageBox::Yes) << true << true;
    }
    void removeSelectedAsksFirst()
    {
        QFETCH(int, answer);
        QFETCH(bool, byKey);
        QFETCH(bool, removed);
        const QString path = WriteSmallArchive(QStringLiteral("remove.zip"));
        const QByteArray before = ReadAll(path);
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        Answers answers;
        answers.messageAnswer = answer;
        Script(run.View(), answers);
        SelectNames(run.View(), {QStringLiteral("sub/b.txt")});
        if (byKey)
            QTest::keyClick(run.View().Table(), Qt::Key_Delete);
        else
            QVERIFY(run.View().OnCommand(cmd::RemoveSelected));
        QVERIFY(run.WaitIdle());
        QCOMPARE(answers.asked, QStringList{QStringLiteral("Remove Selected")});
        if (removed) {
            QCOMPARE(AllNames(run.View()), (QStringList{"a.txt", "sub/c.log"}));
        } else {
            // Comparing the bytes also catches a rewrite that left the same entries in place.
            QCOMPARE(ReadAll(path), before);
            QCOMPARE(AllNames(run.View()).size(), 3);
        }
    }

    // The chosen folder's own name becomes the first part of the stored names, photos/one.jpg and
    // not one.jpg. The path asker returns the folder with a slash at its end, which must not cost
    // it that name.
    void addFolderStoresTheFolderName()
    {
        const QString data = ScratchPath(QStringLiteral("data"));
        QDir(data).removeRecursively();
        WriteFile(data + QStringLiteral("/photos/one.jpg"), "1");
        WriteFile(data + QStringLiteral("/photos/trip/two.jpg"), "2");
        QDir().mkpath(data + QStringLiteral("/photos/empty"));
        const QString path = WriteArchive(QStringLiteral("album.zip"), {{"readme.txt", "r"}});
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        PathRequest seen;
        run.View().SetPathAsker([&](const PathRequest& request) {
            seen = request;
            return data + QStringLiteral("/photos/");
        });
        QVERIFY(run.View().OnCommand(cmd::AddFolder));
        QVERIFY(run.WaitIdle());
        QCOMPARE(seen.kind, PathRequest::Folder);
        QCOMPARE(seen.title, QStringLiteral("Select folder where to extract"));
        // The list shows files; the empty folder is stored but has no row.
        QCOMPARE(AllNames(run.View()), (QStringList{"photos/one.jpg", "photos/trip/two.jpg", "readme.txt"}));
    }

    // One Add File dialog takes several files and folders; each is stored under its name
    // below the folder it was chosen in.
    void addFileTakesSeveralFilesAndFolders()
    {
        const QString data = ScratchPath(QStringLiteral("many"));
        QDir(data).removeRecursively();
        WriteFile(data + QStringLiteral("/one.txt"), "1");
        WriteFile(data + QStringLiteral("/two.txt"), "2");
        WriteFile(data + QStringLiteral("/album/three.jpg"), "3");
        const QString path = WriteArchive(QStringLiteral("many.zip"), {{"readme.txt", "r"}});
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        PathRequest seen;
        // Several choices come back as one string with a line feed between the paths, the form in
        // which an OpenMany request is answered.
        run.View().SetPathAsker([&](const PathRequest& request) {
            seen = request;
            return QStringList{data + QStringLiteral("/one.txt"), data + QStringLiteral("/two.txt"),
                               data + QStringLiteral("/album")}
                .join(QLatin1Char('\n'));
        });
        QVERIFY(run.View().OnCommand(cmd::AddFile));
        QVERIFY(run.WaitIdle());
        QCOMPARE(seen.kind, PathRequest::OpenMany);
        // The files come from the folder many, whose name is not stored; album was itself chosen,
        // so its name is: album/three.jpg.
        QCOMPARE(AllNames(run.View()), (QStringList{"album/three.jpg", "one.txt", "readme.txt", "two.txt"}));
    }

    void damagedHeaderRefusesAdding_data()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("add file") << cmd::AddFile;
        QTest::newRow("add folder") << cmd::AddFolder;
    }
    void damagedHeaderRefusesAdding()
    {
        QFETCH(int, id);
        const QString path = ScratchPath(QStringLiteral("refuse.zip"));
        // QFile::copy does not replace an existing file, so an old copy has to go first. Working
        // on a copy keeps the sample itself unchanged.
        QFile::remove(path);
        QVERIFY(QFile::copy(QStringLiteral(KELDOR_SAMPLES "/damaged-sample.zip"), path));
        const QByteArray before = ReadAll(path);
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        QVERIFY(run.App().Doc().IsHeaderDamaged());
        Answers answers;
        Script(run.View(), answers);
        bool asked = false;
        run.View().SetPathAsker([&](const PathRequest&) {
            asked = true;
            return QString();
        });
        QVERIFY(run.View().OnCommand(id));
        QCOMPARE(answers.asked, QStringList{QStringLiteral("Can't add files")});
        QVERIFY(!asked);
        QCOMPARE(ReadAll(path), before);
    }

    // A download cut at 60%: no directory, the last entry cut short. Adding (by the command or
    // a drop) says why it cannot and offers Repair; the archive is left as it was.
    void addingToACutDownloadSaysWhyAndOffersRepair_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("answer");
        QTest::newRow("add file, declined") << cmd::AddFile << int(QMessageBox::No);
        QTest::newRow("add folder, declined") << cmd::AddFolder << int(QMessageBox::No);
        // Id 0 is no command here; the test takes it as the sign to drop a file on the view.
        QTest::newRow("drop, declined") << 0 << int(QMessageBox::No);
        QTest::newRow("add file, repair") << cmd::AddFile << int(QMessageBox::Yes);
    }
    void addingToACutDownloadSaysWhyAndOffersRepair()
    {
        QFETCH(int, id);
        QFETCH(int, answer);
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 0; i < 10; ++i)
            entries.emplace_back("part" + std::to_string(i) + ".txt", std::string(1000, char('a' + i)));
        const QString whole = WriteArchive(QStringLiteral("download-whole.zip"), entries);
        QByteArray bytes = ReadAll(whole);
        // Each stored entry takes 30 + 9 + 1000 = 1039 bytes, ten of them 10,390; the directory
        // adds 10 times 55 and the end record 22, together 10,962. Six tenths of that is 6577, so
        // the directory is gone, six entries (6234 bytes) are whole and the seventh has 304 of its
        // 1000 data bytes.
        bytes.truncate(bytes.size() * 6 / 10);
        const QString path = ScratchPath(QStringLiteral("download.zip"));
        WriteFile(path, bytes);
        const QString extra = ScratchPath(QStringLiteral("extra.txt"));
        WriteFile(extra, "more");
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        Answers answers;
        answers.messageAnswer = answer;
        Script(run.View(), answers);
        QString repairTitle;
        // In this test a save question comes from the repair, so its title is the proof that the
        // repair was started. The other kinds get real paths: if adding were let through, the
        // archive would change and the byte comparison would fail.
        run.View().SetPathAsker([&](const PathRequest& request) {
            if (request.kind == PathRequest::SaveFile) {
                repairTitle = request.title;
                return QString(); // the repair's own question: cancelled here
            }
            return request.kind == PathRequest::Folder ? ScratchPath(QString()) : extra;
        });
        if (id == 0)
            run.View().DropPaths({extra});
        else
            QVERIFY(run.View().OnCommand(id));
        QVERIFY(run.WaitIdle());
        QCOMPARE(answers.asked, QStringList{QStringLiteral("Can't add files")});
        QCOMPARE(ReadAll(path), bytes);
        // Both sides are true for No and false for Yes: the title stays empty exactly when the
        // offer was declined.
        QCOMPARE(repairTitle.isEmpty(), answer != QMessageBox::Yes);
    }

    // Close Zip File and Exit during an extraction ask first: No leaves it running, Yes stops
    // it, and the status bar (for Exit, a box before the window goes) says how far it got.
    void closingDuringAnExtractionAsksAndSaysWhatWasDone_data()
    {
        QTest::addColumn<bool>("exiting");
        QTest::newRow("close zip file") << false;
        QTest::newRow("exit") << true;
    }
    // The handler for operationStarted does the closing while the worker is held in that signal,
    // first answered No, then Yes. What the message boxes said is kept in asked and told and
    // checked after the event loop has let the worker end.
    void closingDuringAnExtractionAsksAndSaysWhatWasDone()
    {
        QFETCH(bool, exiting);
        const QString path = WriteLargeArchive(QStringLiteral("stop-extract.zip"), 20000);
        const QString folder = ScratchPath(QStringLiteral("stop-extract-out"));
        QDir(folder).removeRecursively();
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        QStringList asked;
        QStringList told;
        int answer = QMessageBox::No;
        run.View().SetDialogRunner([&](QDialog& dialog) {
            if (auto* extract = qobject_cast<CExtractToDlg*>(&dialog)) {
                extract->SetFolder(folder);
                return int(QDialog::Accepted);
            }
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                // A box with just an OK button tells something; one with other buttons asks. The
                // two are kept apart because the exit row expects one message besides its two
                // questions.
                if (box->standardButtons() == QMessageBox::Ok) {
                    told << box->text();
                    return int(QMessageBox::Ok);
                }
                asked << box->text();
                return answer;
            }
            return 0;
        });
        bool tried = false;
        bool runningAfterNo = false;
        QObject::connect(&run.View(), &CKeldorView::operationStarted, [&] {
            // Another start signal must not try to close again, since exactly two questions are
            // expected below. The flag is set before stop(), which runs program code that could
            // lead back here.
            if (tried)
                return;
            tried = true;
            // The worker waits in this very call: it is certainly running.
            const auto stop = [&] {
                if (exiting)
                    run.Frame().OnCommand(cmd::AppExit);
                else
                    run.Frame().OnCommand(cmd::FileClose);
            };
            stop();
            // After No the worker must still run and the window must still be there. The result is
            // stored because the second attempt, answered Yes, changes it.
            runningAfterNo = IsAnyOperationRunning() && run.Frame().isVisible();
            answer = QMessageBox::Yes;
            stop();
        });
        QVERIFY(run.View().OnCommand(cmd::ExtractAll));
        QTRY_VERIFY_WITH_TIMEOUT(tried, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!IsAnyOperationRunning(), 60000);
        QTest::qWait(100);
        QVERIFY(runningAfterNo);
        QCOMPARE(asked.size(), 2);
        QVERIFY2(asked.front().startsWith(QStringLiteral("Keldor is extracting files from the Zip File")),
                 qPrintable(asked.front()));
        QVERIFY(!run.App().Doc().IsArchiveOpen());
        // How many files were written before the stop depends on timing, so only the text around
        // that number is compared: the start, and the end from " of 20,000 files" on.
        const QString expected = QStringLiteral(" of 20,000 files extracted to %1.").arg(folder);
        if (exiting) {
            QVERIFY(!run.Frame().isVisible());
            QCOMPARE(told.size(), 1);
            QVERIFY2(told.front().startsWith(QStringLiteral("Extraction stopped: ")) &&
                         told.front().endsWith(expected),
                     qPrintable(told.front()));
        } else {
            QVERIFY(told.isEmpty());
            const QString note = run.Frame().WorkNote()->toolTip();
            QVERIFY2(note.startsWith(QStringLiteral("Extraction stopped: ")) && note.endsWith(expected),
                     qPrintable(note));
            QVERIFY(run.Frame().WorkNote()->isVisibleTo(&run.Frame()));
        }
    }

    // A finished extraction says how many files went where, with a link to the folder.
    void finishedExtractionSaysWhereTheFilesAre()
    {
        const QString path = WriteSmallArchive(QStringLiteral("done-extract.zip"));
        const QString folder = ScratchPath(QStringLiteral("done-extract-out"));
        QDir(folder).removeRecursively();
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        Answers answers;
        answers.extractFolder = folder;
        Script(run.View(), answers);
        QUrl opened;
        run.Frame().SetUrlOpener([&](const QUrl& url) { opened = url; });
        QVERIFY(run.View().OnCommand(cmd::ExtractAll));
        QVERIFY(run.WaitIdle());
        QLabel* note = run.Frame().WorkNote();
        QCOMPARE(note->toolTip(), QStringLiteral("3 files extracted to %1").arg(folder));
        QVERIFY(note->isVisibleTo(&run.Frame()));
        emit note->linkActivated(QStringLiteral("open"));
        QCOMPARE(opened, QUrl::fromLocalFile(folder));
        QVERIFY(answers.asked.size() == 1); // only the folder question: no box on success
    }

    // The copy is proposed beside the original; once written it is opened as the settings
    // say, and only so: no question of its own (the report is still shown), and the
    // status bar names it.
    void repairProposesACopyAndOpensItAsTheSettingsSay_data()
    {
        // openWhenDone goes into the setting as it stands; started is the prefix of the message
        // the frontend records for that choice, followed by the copy's path. Empty means that
        // nothing is recorded.
        QTest::addColumn<int>("openWhenDone");
        QTest::addColumn<QString>("started");
        QTest::newRow("keldor") << 1 << "keldor: ";
        QTest::newRow("default archiver") << 2 << "open: ";
        QTest::newRow("don't open") << 3 << "";
    }
    void repairProposesACopyAndOpensItAsTheSettingsSay()
    {
        QFETCH(int, openWhenDone);
        QFETCH(QString, started);
        const QString path = ScratchPath(QStringLiteral("mend.zip"));
        QFile::remove(path);
        QVERIFY(QFile::copy(QStringLiteral(KELDOR_SAMPLES "/damaged-sample.zip"), path));
        const QByteArray before = ReadAll(path);
        const QString target = ScratchPath(QStringLiteral("mend-repaired.zip"));
        QFile::remove(target);
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        theSettings.m_bShowReport = true;
        theSettings.m_nOpenWhenDone = openWhenDone;
        Answers answers;
        answers.messageAnswer = QMessageBox::Yes;
        Script(run.View(), answers);
        PathRequest seen;
        run.View().SetPathAsker([&](const PathRequest& request) {
            seen = request;
            // Accepting the suggestion unchanged makes the program's own choice of name the real
            // target: mend.zip becomes mend-repaired.zip in the same folder.
            return request.initial;
        });
        QVERIFY(run.View().OnCommand(cmd::Repair));
        QVERIFY(run.WaitIdle());
        QCOMPARE(seen.initial, target);
        QVERIFY(seen.filter.startsWith(QStringLiteral("Zip Files (*.zip)")));
        QCOMPARE(ReadAll(path), before);
        QVERIFY(QFile::exists(target));
        QCOMPARE(answers.asked, QStringList{QStringLiteral("Report")});
        // Gives a late attempt to open the copy time to be recorded; without it the row that opens
        // nothing could pass too early.
        QTest::qWait(100);
        QCOMPARE(ToQt(run.App().Doc().GetPathName()), path); // this window keeps the original
        const QStringList expected = started.isEmpty() ? QStringList() : QStringList{started + target};
        QCOMPARE(run.App().Frontend().RecordedMessages(), expected);
        QCOMPARE(run.Frame().WorkNote()->toolTip(), QStringLiteral("The repaired copy was saved as %1").arg(target));
    }

    // Opened after the repair, the copy marks the file it could only salvage in part (from
    // the comment the repair wrote on it) and the notice says so; the whole files are plain.
    void repairedCopyMarksItsSalvagedRows()
    {
        // Two runs: the first repairs the archive, the second opens only the copy. The marks seen
        // in the second therefore come from the copy itself and not from anything the first run
        // held in its window.
        const QString path = WriteDamagedArchive(QStringLiteral("salvage-source.zip"));
        const QString target = ScratchPath(QStringLiteral("salvage-copy.zip"));
        QFile::remove(target);
        {
            UiRun run({path});
            QVERIFY(run.WaitIdle());
            // 3 is the choice not to open the copy, as in the rows of the repair test above.
            // StartRepair is given its target directly, so no path has to be asked for.
            theSettings.m_nOpenWhenDone = 3;
            theSettings.m_bShowReport = false;
            QVERIFY(run.App().Doc().StartRepair(FromQt(target)));
            QVERIFY(run.WaitIdle());
        }
        UiRun run({target});
        QVERIFY(run.WaitIdle());
        QVERIFY(!run.App().Doc().IsHeaderDamaged());
        EntryListModel& model = run.View().Model();
        QStringList salvaged;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString state = model.data(model.index(row, EntryListModel::kStateColumn)).toString();
            if (!state.isEmpty()) {
                QVERIFY2(state.startsWith(QStringLiteral("salvaged by a repair")), qPrintable(state));
                QVERIFY(model.data(model.index(row, 0), Qt::BackgroundRole).isValid());
                salvaged << ToQt(model.FullName(row));
            }
        }
        salvaged.sort();
        QCOMPARE(salvaged, (QStringList{"bad.txt", "cut.txt"}));
        const QString notice = run.View().DamageNotice();
        QVERIFY2(notice.contains(QStringLiteral("2 files of this Zip File were salvaged by a repair")), qPrintable(notice));
        QVERIFY(run.View().DamageBar()->isVisibleTo(&run.Frame()));
    }

    // Plain text is looked for anywhere in the full name, in any case: B.TXT finds sub/b.txt. A ?
    // or * makes it a pattern; ?.log finds sub/c.log although ? stands for one character, so the
    // pattern need not cover the folder part.
    void filterNarrowsRowsByName_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty") << "" << QStringList{"a.txt", "sub/b.txt", "sub/c.log"};
        QTest::newRow("any case") << "B.TXT" << QStringList{"sub/b.txt"};
        QTest::newRow("folder part") << "sub/" << QStringList{"sub/b.txt", "sub/c.log"};
        QTest::newRow("wildcard") << "*.txt" << QStringList{"a.txt", "sub/b.txt"};
        QTest::newRow("question mark") << "?.log" << QStringList{"sub/c.log"};
        QTest::newRow("nothing") << "zzz" << QStringList{};
    }
    void filterNarrowsRowsByName()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        const QString path = WriteSmallArchive(QStringLiteral("filter.zip"));
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        QVERIFY(PressFind(run));
        QLineEdit* box = run.View().FilterBox();
        QTest::keyClicks(box, filter);
        QStringList rows;
        for (int row = 0; row < run.View().Model().rowCount(); ++row)
            rows << ToQt(run.View().Model().FullName(row));
        rows.sort();
        QCOMPARE(rows, shown);
        if (shown.isEmpty())
            QVERIFY(run.View().EmptyText().contains(filter));
        // The whole archive is still what Test Zip File and Extract Zip File take.
        QCOMPARE(AllNames(run.View()).size(), 3);
        // A sort keeps the filter, and Escape gives it up.
        run.View().OnHeaderClick(2);
        QCOMPARE(run.View().Model().rowCount(), int(shown.size()));
        QTest::keyClick(box, Qt::Key_Escape);
        QCOMPARE(run.View().Model().rowCount(), 3);
    }

    void filterBoxKeysLeadToTheRows_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("kept");
        QTest::newRow("escape") << int(Qt::Key_Escape) << QString();
        QTest::newRow("down") << int(Qt::Key_Down) << QStringLiteral("sub/");
        QTest::newRow("return") << int(Qt::Key_Return) << QStringLiteral("sub/");
        QTest::newRow("enter") << int(Qt::Key_Enter) << QStringLiteral("sub/");
    }
    void filterBoxKeysLeadToTheRows()
    {
        QFETCH(int, key);
        QFETCH(QString, kept);
        const QString path = WriteSmallArchive(QStringLiteral("filterkeys.zip"));
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        QVERIFY(PressFind(run));
        QLineEdit* box = run.View().FilterBox();
        QTest::keyClicks(box, QStringLiteral("sub/"));
        QTest::keyClick(box, Qt::Key(key));
        // Escape gives the filter up; the others keep it. Each takes the user on to the rows,
        // and none previews a row on the way.
        QCOMPARE(box->text(), kept);
        // Without a filter the three entries show; sub/ leaves sub/b.txt and sub/c.log.
        QCOMPARE(run.View().Model().rowCount(), kept.isEmpty() ? 3 : 2);
        // Focus may move with a later event, so this is tried until it holds. Return on a focused
        // row starts a preview, as doubleClickAndEnterPreview shows, so the same key press must
        // not reach the row as well.
        QTRY_VERIFY(run.View().ActiveView()->hasFocus());
        QVERIFY(!IsAnyOperationRunning());
    }

    // The filter text is set before the archive is opened, so it has to act on rows that are added
    // afterwards. TotalRows counts the held-back rows too, and clearing the box brings them back
    // without opening the archive again.
    void filterHoldsBackRowsThatArriveLater()
    {
        const QString path = WriteLargeArchive(QStringLiteral("later.zip"), 3000);
        UiRun run;
        run.View().FilterBox()->setText(QStringLiteral("file0001"));
        QVERIFY(run.App().OpenDocument(path));
        QVERIFY(run.WaitIdle());
        // file00010 .. file00019 and file0001x: ten names hold the text.
        QCOMPARE(run.View().Model().rowCount(), 10);
        QCOMPARE(int(run.View().Model().TotalRows()), 3000);
        run.View().FilterBox()->clear();
        QCOMPARE(run.View().Model().rowCount(), 3000);
    }

    // Tests the damaged archive and reads the verdicts in three places: the State column, the
    // report and the damage bar. The archive's bytes are compared because a test must only read.
    void testShowsEachDamagedRowsState()
    {
        const QString path = WriteDamagedArchive(QStringLiteral("states.zip"));
        const QByteArray before = ReadAll(path);
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        Answers answers;
        Script(run.View(), answers);
        QStringList reports;
        QObject::connect(&run.View(), &CKeldorView::reportShown, [&reports](const QString& text) { reports << text; });
        QVERIFY(run.View().OnCommand(cmd::TestAll));
        QVERIFY(run.WaitIdle());
        EntryListModel& model = run.View().Model();
        const auto state = [&](const char* name) {
            return model.data(model.index(RowOfFullName(run.View(), QString::fromLatin1(name)),
                                          EntryListModel::kStateColumn))
                .toString();
        };
        QCOMPARE(state("good.txt"), QString());
        QCOMPARE(state("bad.txt"), QStringLiteral("corrupt data"));
        // The file ends 1000 bytes into the 4000, so this is told apart from a checksum that does
        // not fit, as in bad.txt.
        QCOMPARE(state("cut.txt"), QStringLiteral("cut short"));
        // The row and the report say it from the same verdict.
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(QStringLiteral("cut.txt is cut short: the Zip File ends inside its data.")),
                 qPrintable(reports[0]));
        QVERIFY2(!reports[0].contains(QStringLiteral("bad.txt is cut short")), qPrintable(reports[0]));
        QCOMPARE(model.headerData(EntryListModel::kStateColumn, Qt::Horizontal).toString(), QStringLiteral("State"));
        QVERIFY(run.View().DamageBar()->text().contains(QStringLiteral("1 corrupt data, 1 cut short")));
        QCOMPARE(ReadAll(path), before);

        // A new test starts afresh.
        SelectNames(run.View(), {QStringLiteral("good.txt")});
        QVERIFY(run.View().OnCommand(cmd::TestSelected));
        QVERIFY(run.WaitIdle());
        // cut.txt was not part of the second test, and its old state is gone: the column speaks
        // for the latest test only.
        QCOMPARE(state("cut.txt"), QString());
    }

    void extractShowsHowMuchOfEachDamagedRowCameBack_data()
    {
        QTest::addColumn<bool>("showReport");
        QTest::newRow("with the report") << true;
        QTest::newRow("without the report") << false;
    }
    void extractShowsHowMuchOfEachDamagedRowCameBack()
    {
        QFETCH(bool, showReport);
        theSettings.m_bShowReport = showReport;
        const QString path = WriteDamagedArchive(QStringLiteral("salvage.zip"));
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        Answers answers;
        answers.extractFolder = ScratchPath(QStringLiteral("salvage-out"));
        QDir(*answers.extractFolder).removeRecursively();
        Script(run.View(), answers);
        QVERIFY(run.View().OnCommand(cmd::ExtractAll));
        QVERIFY(run.WaitIdle());
        EntryListModel& model = run.View().Model();
        const auto state = [&](const char* name) {
            const int row = RowOfFullName(run.View(), QString::fromLatin1(name));
            return model.data(model.index(row, EntryListModel::kStateColumn)).toString();
        };
        const QLocale locale;
        const auto figure = [&](qint64 n) { return locale.toString(n); };
        // The figures are what reached the disk.
        const qint64 cutOnDisk = QFileInfo(*answers.extractFolder + QStringLiteral("/cut.txt")).size();
        // At most 1000 of the 4000 bytes are in the archive, but the exact figure is taken from
        // the disk; this check only rules out an empty and a full file.
        QVERIFY(cutOnDisk > 0 && cutOnDisk < 4000);
        QCOMPARE(state("cut.txt"),
                 QStringLiteral("cut short, %1 of %2 bytes salvaged").arg(figure(cutOnDisk), figure(4000)));
        // Both figures are 27, the length of bad.txt's text: the changed byte spoils the checksum
        // but no byte is lost. One arg call fills both %1 places.
        QCOMPARE(state("bad.txt"), QStringLiteral("corrupt data, %1 of %1 bytes salvaged").arg(figure(27)));
        QCOMPARE(state("good.txt"), QString());
        const int cutRow = RowOfFullName(run.View(), QStringLiteral("cut.txt"));
        QVERIFY(model.data(model.index(cutRow, 0), Qt::ToolTipRole).toString().contains(QStringLiteral("salvaged")));
    }

    // secret.txt encrypted with "right" by Info-ZIP zip; nothing when zip or unzip is
    // missing, an empty path when the archive could not be made.
    std::optional<QString> LockedArchive()
    {
        // A helper and not a test, although it stands among the slots: Qt Test passes over slots
        // that return a value. The three results mean different things to the callers: nullopt
        // leads to a skip, an empty path to a failure, a real path to the test itself.
        const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
        const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
        if (zip.isEmpty() || unzip.isEmpty())
            return std::nullopt;
        const QString folder = ScratchPath(QStringLiteral("locked"));
        QDir(folder).removeRecursively();
        WriteFile(folder + QStringLiteral("/secret.txt"), "top secret");
        const QString path = ScratchPath(QStringLiteral("locked.zip"));
        QFile::remove(path);
        // The classic encryption's one check byte lets a wrong password through once in 256
        // archives; then the entry only shows as corrupt. Take an archive whose check byte
        // unzip, too, says rejects "wrong".
        bool rejected = false;
        for (int attempt = 0; attempt < 20 && !rejected; ++attempt) {
            // zip updates an archive that exists, so the one from the last attempt has to go for a
            // fresh one to be made.
            QFile::remove(path);
            QProcess process;
            process.setWorkingDirectory(folder);
            process.start(zip, {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("right"), path,
                                QStringLiteral("secret.txt")});
            if (!process.waitForFinished() || process.exitCode() != 0)
                return QString();
            QProcess check;
            check.start(unzip, {QStringLiteral("-P"), QStringLiteral("wrong"), QStringLiteral("-t"), path});
            if (!check.waitForFinished())
                return QString();
            // "skipping: ... incorrect password" is the check byte's refusal; a bad CRC that
            // "may instead be incorrect password" means the byte let it through.
            const QByteArray said = check.readAllStandardOutput();
            // The milder message contains the words of the refusal, so finding "incorrect
            // password" alone does not prove one.
            rejected = said.contains("incorrect password") && !said.contains("may instead be");
        }
        return rejected ? path : QString();
    }


    // Files added after "Set Password for New Files..." are AES-256 entries that 7-Zip
    // accepts and Keldor reads back; the entries already there stay as they were, and the
    // password is forgotten with the archive.
    void addsFilesEncryptedWithTheNewPassword()
    {
        const QString data = ScratchPath(QStringLiteral("enc-new"));
        QDir(data).removeRecursively();
        const QByteArray one(5000, 'x');
        WriteFile(data + QStringLiteral("/one.txt"), one);
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end.
        WriteFile(data + QStringLiteral("/two.bin"), QByteArray("\x00\x01\x02binary", 9));
        WriteFile(data + QStringLiteral("/three.txt"), "added alone");
        const QString path = WriteArchive(QStringLiteral("enc-new.zip"), {{"readme.txt", "plain"}});
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        CZipDoc& doc = run.App().Doc();
        ScriptNewPassword(run.View(), QStringLiteral("pass word"), QStringLiteral("pass word"), 0, true);
        QVERIFY(run.View().OnCommand(cmd::NewPassword));
        QVERIFY(doc.HasNewEntryPassword());
        // Two files go to the add worker, one alone is added at once: both ways encrypt.
        run.View().SetPathAsker([&](const PathRequest&) {
            return data + QStringLiteral("/one.txt\n") + data + QStringLiteral("/two.bin");
        });
        QVERIFY(run.View().OnCommand(cmd::AddFile));
        QVERIFY(run.WaitIdle());
        run.View().SetPathAsker([&](const PathRequest&) { return data + QStringLiteral("/three.txt"); });
        QVERIFY(run.View().OnCommand(cmd::AddFile));
        QVERIFY(run.WaitIdle());
        for (const char* name : {"one.txt", "two.bin", "three.txt"}) {
            const auto encryption = EntryEncryption(doc, name);
            QVERIFY2(encryption == CZipArchive::Encryption::Aes256, name);
        }
        QVERIFY(!EntryEncryption(doc, "readme.txt"));

        // This check is made only where 7zz is installed; the others do not depend on it. The
        // arguments go to the program as a list with no shell between, so the space in the
        // password needs no quotes.
        if (const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz")); !sevenZip.isEmpty()) {
            QProcess check;
            check.start(sevenZip, {QStringLiteral("t"), QStringLiteral("-ppass word"), path});
            QVERIFY(check.waitForFinished(60000));
            QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
        }

        // The password for new files and the one for reading are given separately; this one is for
        // the extraction that follows.
        run.App().Frontend().SetScriptedPassword(String("pass word"));
        Answers answers;
        answers.extractFolder = ScratchPath(QStringLiteral("enc-new-out"));
        QDir(*answers.extractFolder).removeRecursively();
        Script(run.View(), answers);
        QVERIFY(run.View().OnCommand(cmd::ExtractAll));
        QVERIFY(run.WaitIdle());
        QCOMPARE(ReadAll(*answers.extractFolder + QStringLiteral("/one.txt")), one);
        QCOMPARE(ReadAll(*answers.extractFolder + QStringLiteral("/two.bin")), QByteArray("\x00\x01\x02binary", 9));
        QCOMPARE(ReadAll(*answers.extractFolder + QStringLiteral("/three.txt")), QByteArray("added alone"));
        QCOMPARE(ReadAll(*answers.extractFolder + QStringLiteral("/readme.txt")), QByteArray("plain"));

        doc.CloseArchive();
        QVERIFY(!doc.HasNewEntryPassword());
    }

    // Passwords that differ are refused and Cancel changes nothing: files then go in
    // unencrypted.
    void newPasswordRefusedOrCancelled_data()
    {
        // secreT differs from secret in one letter's case, so the comparison has to be exact. In
        // the cancel row the two passwords agree, so nothing but Cancel keeps the password from
        // being set.
        QTest::addColumn<QString>("again");
        QTest::addColumn<bool>("ok");
        QTest::newRow("passwords differ") << QStringLiteral("secreT") << true;
        QTest::newRow("cancel") << QStringLiteral("secret") << false;
    }
    void newPasswordRefusedOrCancelled()
    {
        QFETCH(QString, again);
        QFETCH(bool, ok);
        const QString data = ScratchPath(QStringLiteral("enc-refused"));
        QDir(data).removeRecursively();
        WriteFile(data + QStringLiteral("/one.txt"), "one");
        const QString path = WriteArchive(QStringLiteral("enc-refused.zip"), {{"readme.txt", "plain"}});
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        CZipDoc& doc = run.App().Doc();
        bool okEnabled = true;
        run.View().SetDialogRunner([&](QDialog& dialog) {
            auto* ask = qobject_cast<CNewPasswordDlg*>(&dialog);
            if (ask == nullptr)
                return 0;
            ask->Fill(QStringLiteral("secret"), again, 0);
            for (auto* button : dialog.findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("OK"))
                    okEnabled = button->isEnabled();
            if (ok)
                dialog.accept(); // as Enter would, whatever the button's state
            else
                dialog.reject();
            return dialog.result();
        });
        QVERIFY(run.View().OnCommand(cmd::NewPassword));
        QCOMPARE(okEnabled, again == QStringLiteral("secret"));
        QVERIFY(!doc.HasNewEntryPassword());
        run.View().SetPathAsker([&](const PathRequest&) { return data + QStringLiteral("/one.txt"); });
        QVERIFY(run.View().OnCommand(cmd::AddFile));
        QVERIFY(run.WaitIdle());
        // Checked first because EntryEncryption gives nullopt for a missing entry too, and the
        // next line would then pass without proof.
        QVERIFY(doc.m_zip.FindEntry("one.txt", true) >= 0);
        QVERIFY(!EntryEncryption(doc, "one.txt"));
    }

    void extractShowsAWrongPassword()
    {
        const std::optional<QString> locked = LockedArchive();
        if (!locked)
            QSKIP("Info-ZIP zip and unzip are not installed");
        const QString path = *locked;
        QVERIFY(!path.isEmpty());
        UiRun run;
        run.App().Frontend().SetScriptedPassword(String("wrong"));
        QVERIFY(run.App().OpenDocument(path));
        QVERIFY(run.WaitIdle());
        Answers answers;
        answers.extractFolder = ScratchPath(QStringLiteral("locked-out"));
        Script(run.View(), answers);
        QVERIFY(run.View().OnCommand(cmd::ExtractAll));
        QVERIFY(run.WaitIdle());
        EntryListModel& model = run.View().Model();
        const int row = RowOfFullName(run.View(), QStringLiteral("secret.txt"));
        QCOMPARE(model.data(model.index(row, EntryListModel::kStateColumn)).toString(),
                 QStringLiteral("wrong password"));
        // A wrong password must leave no file behind, not even a damaged one; the entry is marked
        // in its row instead.
        QVERIFY(!QFile::exists(*answers.extractFolder + QStringLiteral("/secret.txt")));
    }

    // A test the password opened nothing of is not damage; Keldor asks again and, given a
    // new password, tests again without another command.
    void testRunsAgainWithANewPassword()
    {
        const std::optional<QString> locked = LockedArchive();
        if (!locked)
            QSKIP("Info-ZIP zip and unzip are not installed");
        const QString path = *locked;
        QVERIFY(!path.isEmpty());
        UiRun run;
        run.App().Frontend().SetScriptedPassword(String("wrong"));
        QVERIFY(run.App().OpenDocument(path));
        QVERIFY(run.WaitIdle());
        Answers answers;
        Script(run.View(), answers);
        QStringList reports;
        QObject::connect(&run.View(), &CKeldorView::reportShown, [&reports](const QString& text) { reports << text; });
        QVERIFY(run.View().OnCommand(cmd::TestAll));
        // The first run has taken "wrong"; the question after its report gets the right one.
        run.App().Frontend().SetScriptedPassword(String("right"));
        // Waits through both tests: the second starts by itself after the first report, so two
        // reports are expected from one command.
        QVERIFY(run.WaitIdle());
        QCOMPARE(reports.size(), 2);
        QVERIFY2(reports[0].contains(QStringLiteral("secret.txt: wrong password")), qPrintable(reports[0]));
        QVERIFY2(!reports[0].contains(QStringLiteral("are corrupt")), qPrintable(reports[0]));
        QVERIFY2(reports[1].contains(QStringLiteral("All tested files are OK")), qPrintable(reports[1]));
        EntryListModel& model = run.View().Model();
        const int row = RowOfFullName(run.View(), QStringLiteral("secret.txt"));
        QCOMPARE(model.data(model.index(row, EntryListModel::kStateColumn)).toString(), QString());
    }

    void editedPreviewIsOfferedBack_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("yes") << int(QMessageBox::Yes) << QByteArray("bravo, edited");
        QTest::newRow("no") << int(QMessageBox::No) << QByteArray("bravo");
    }
    // Extracts sub/b.txt as a preview, changes that file on disk as an editor would, and answers
    // the question that follows. Yes has to store the new content, No has to leave bravo.
    void editedPreviewIsOfferedBack()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, stored);
        const QString path = WriteSmallArchive(QStringLiteral("edit.zip"));
        UiRun run({path});
        QVERIFY(run.WaitIdle());
        Answers answers;
        answers.messageAnswer = answer;
        Script(run.View(), answers);
        SelectNames(run.View(), {QStringLiteral("sub/b.txt")});
        QVERIFY(run.View().OnCommand(cmd::PreviewSelected));
        QVERIFY(run.WaitIdle());
        const QString preview = QDir(ToQt(theSettings.m_strTempFolder)).filePath(QStringLiteral("sub/b.txt"));
        QVERIFY(run.View().Previews().IsWatching(preview));

        QTest::qWait(1100); // a new modification time, on file systems that keep seconds
        WriteFile(preview, "bravo, edited");
        // The question comes when the change is noticed, which no call here waits for, so the
        // check is tried for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(answers.asked.contains(QStringLiteral("Update Zip File")), 10000);
        QVERIFY(run.WaitIdle());
        QCOMPARE(answers.asked.count(QStringLiteral("Update Zip File")), 1);

        // What the archive holds now, read back through an extraction.
        const QString out = ScratchPath(QStringLiteral("edit-check-") + QString::number(answer));
        // Each data row gets a folder of its own, since the number of its answer is part of the
        // name.
        QDir(out).removeRecursively();
        QVERIFY(run.App().Doc().StartExtract({String("sub/b.txt")}, FromQt(out), false, false, true, false));
        QVERIFY(run.WaitIdle());
        QCOMPARE(ReadAll(out + QStringLiteral("/sub/b.txt")), stored);
        // The new content replaces the old entry; a second sub/b.txt would show up in this list.
        QCOMPARE(AllNames(run.View()), (QStringList{"a.txt", "sub/b.txt", "sub/c.log"}));
    }
};

// qExec gives 0 when every test passed and another value otherwise, so the result can serve as an
// exit code.
int RunCommandTests(int argc, char** argv)
{
    CommandTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "commands_test.moc"
