// File > New Zip File as a user goes through it: the name typed in the save dialog, the file
// that is created from it, and what happens when that file (not the typed name) exists.

#include "UiHarness.h"

#include "ui/Commands.h"
#include "operations/ZipDoc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>

#include <deque>

namespace {

// The save dialog answers one typed name after another (then Cancel); every message box is
// kept and answered in turn (then No).
struct Dialogs {
    std::deque<QString> typed;
    std::deque<int> boxAnswers;
    QList<PathRequest> requests;
    QStringList boxes; // "title: text"
};

void Answer(CKeldorView& view, Dialogs& dialogs)
{
    view.SetPathAsker([&dialogs](const PathRequest& request) {
        dialogs.requests << request;
        if (dialogs.typed.empty())
            return QString();
        const QString answer = dialogs.typed.front();
        dialogs.typed.pop_front();
        return answer;
    });
    view.SetDialogRunner([&dialogs](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        if (box == nullptr)
            return 0;
        dialogs.boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
        if (dialogs.boxAnswers.empty())
            return int(QMessageBox::No);
        const int answer = dialogs.boxAnswers.front();
        dialogs.boxAnswers.pop_front();
        return answer;
    });
}

// A fresh, empty folder for one test row.
QString FreshFolder(const QString& name)
{
    const QString folder = ScratchPath(QStringLiteral("new-archive/") + name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

// The files and folders directly in `folder`, hidden ones included, sorted.
QStringList Contents(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// An empty archive is its end record alone.
bool IsEmptyArchive(const QString& path)
{
    const QByteArray bytes = ReadAll(path);
    return bytes.size() == 22 && bytes.startsWith(QByteArray("PK\x05\x06", 4));
}

} // namespace

class NewArchiveTests : public QObject {
    Q_OBJECT
private slots:
    void init() { ResetProfile(); }

    // What the user types -> the file that is created and opened. Only a name without an
    // extension is completed, whichever filter the dialog showed.
    void typedNameGivesTheArchiveName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("created");
        QTest::newRow("bare name") << "photos" << "photos.zip";
        QTest::newRow("already .zip") << "photos.zip" << "photos.zip";
        QTest::newRow(".ZIP kept as typed") << "PHOTOS.ZIP" << "PHOTOS.ZIP";
        QTest::newRow(".Zip kept as typed") << "photos.Zip" << "photos.Zip";
        QTest::newRow("another extension") << "backup.tar" << "backup.tar";
        QTest::newRow("self-extractor name") << "setup.exe" << "setup.exe";
        QTest::newRow("spaces") << "holiday photos" << "holiday photos.zip";
        QTest::newRow("dot inside words") << "report v1.2 final" << "report v1.2 final.zip";
        QTest::newRow("trailing dot") << "notes." << "notes.zip";
        QTest::newRow("trailing dot after .zip") << "notes.zip." << "notes.zip";
        QTest::newRow("hidden name") << ".stash" << ".stash.zip";
        QTest::newRow("non-ASCII") << QStringLiteral("日本語のメモ") << QStringLiteral("日本語のメモ.zip");
    }
    void typedNameGivesTheArchiveName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, created);
        const QString folder = FreshFolder(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        UiRun run;
        QVERIFY(run.WaitIdle());
        Dialogs dialogs;
        dialogs.typed = {folder + QLatin1Char('/') + typed};
        Answer(run.View(), dialogs);
        run.Frame().OnCommand(cmd::FileNew);
        QVERIFY(run.WaitIdle());

        QCOMPARE(dialogs.requests.size(), 1);
        QCOMPARE(dialogs.requests.front().title, QStringLiteral("New Zip File"));
        QVERIFY(dialogs.requests.front().filter.startsWith(QStringLiteral("Zip Files (*.zip)")));
        QVERIFY(dialogs.boxes.isEmpty());
        // Exactly one file, under the completed name, and it is the open archive.
        QCOMPARE(Contents(folder), QStringList{created});
        const QString path = folder + QLatin1Char('/') + created;
        QVERIFY(IsEmptyArchive(path));
        QVERIFY(run.App().Doc().IsArchiveOpen());
        QCOMPARE(ToQt(run.App().Doc().GetPathName()), path);
        QCOMPARE(run.View().Model().rowCount(), 0);
    }

    // The file under the completed name decides; the file dialog itself is told not to ask
    // about the typed one.
    void existingFileUnderTheCompletedName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("typed bare, No") << "taken" << int(QMessageBox::No) << false;
        QTest::newRow("typed bare, Yes") << "taken" << int(QMessageBox::Yes) << true;
        QTest::newRow("typed in full, No") << "taken.zip" << int(QMessageBox::No) << false;
        QTest::newRow("typed in full, Yes") << "taken.zip" << int(QMessageBox::Yes) << true;
    }
    void existingFileUnderTheCompletedName()
    {
        QFETCH(QString, typed);
        QFETCH(int, answer);
        QFETCH(bool, replaced);
        const QString folder = FreshFolder(QStringLiteral("taken"));
        const QString existing = folder + QStringLiteral("/taken.zip");
        WriteFile(existing, "not to be lost lightly");
        UiRun run;
        QVERIFY(run.WaitIdle());
        Dialogs dialogs;
        dialogs.typed = {folder + QLatin1Char('/') + typed};
        dialogs.boxAnswers = {answer};
        Answer(run.View(), dialogs);
        run.Frame().OnCommand(cmd::FileNew);
        QVERIFY(run.WaitIdle());

        QVERIFY(!dialogs.requests.front().confirmOverwrite);
        QCOMPARE(dialogs.boxes,
                 QStringList{QStringLiteral("New Zip File: %1 already exists.\nDo you want to replace it?").arg(existing)});
        QCOMPARE(Contents(folder), QStringList{"taken.zip"});
        if (replaced) {
            QCOMPARE(dialogs.requests.size(), 1);
            QVERIFY(IsEmptyArchive(existing));
            QCOMPARE(ToQt(run.App().Doc().GetPathName()), existing);
        } else {
            // No goes back to the save dialog, offering the completed name; Cancel there ends it.
            QCOMPARE(dialogs.requests.size(), 2);
            QCOMPARE(dialogs.requests.back().initial, existing);
            QCOMPARE(ReadAll(existing), QByteArray("not to be lost lightly"));
            QVERIFY(!run.App().Doc().IsArchiveOpen());
        }
    }

    // A file named as typed is no reason to ask: it is not the one written.
    void fileUnderTheTypedNameIsLeftAlone()
    {
        const QString folder = FreshFolder(QStringLiteral("typed-exists"));
        WriteFile(folder + QStringLiteral("/solo"), "a file without extension");
        UiRun run;
        QVERIFY(run.WaitIdle());
        Dialogs dialogs;
        dialogs.typed = {folder + QStringLiteral("/solo")};
        Answer(run.View(), dialogs);
        run.Frame().OnCommand(cmd::FileNew);
        QVERIFY(run.WaitIdle());
        QVERIFY(dialogs.boxes.isEmpty());
        QCOMPARE(Contents(folder), (QStringList{"solo", "solo.zip"}));
        QCOMPARE(ReadAll(folder + QStringLiteral("/solo")), QByteArray("a file without extension"));
        QVERIFY(IsEmptyArchive(folder + QStringLiteral("/solo.zip")));
    }

    // A folder under the completed name is refused and the user chooses again; the open
    // archive stays open until a name is settled.
    void folderUnderTheCompletedNameIsRefused()
    {
        const QString folder = FreshFolder(QStringLiteral("folder-taken"));
        QDir().mkpath(folder + QStringLiteral("/box.zip/inside"));
        const QString open = WriteArchive(QStringLiteral("new-archive/kept-open.zip"), {{"a.txt", "alpha"}});
        UiRun run({open});
        QVERIFY(run.WaitIdle());
        Dialogs dialogs;
        dialogs.typed = {folder + QStringLiteral("/box"), folder + QStringLiteral("/other")};
        Answer(run.View(), dialogs);
        run.Frame().OnCommand(cmd::FileNew);
        QVERIFY(run.WaitIdle());
        QCOMPARE(dialogs.boxes,
                 QStringList{QStringLiteral("New Zip File: %1/box.zip is a folder.\nPlease choose another name.")
                                 .arg(folder)});
        QCOMPARE(dialogs.requests.size(), 2);
        QVERIFY(QFileInfo(folder + QStringLiteral("/box.zip/inside")).isDir());
        QCOMPARE(ToQt(run.App().Doc().GetPathName()), folder + QStringLiteral("/other.zip"));
        QVERIFY(IsEmptyArchive(folder + QStringLiteral("/other.zip")));
        QCOMPARE(ReadAll(open).isEmpty(), false);
    }

    // A name the file cannot be made under (its folder is not there) is said so, not
    // passed over in silence.
    void anArchiveThatCannotBeMadeIsSaidSo()
    {
        const QString folder = FreshFolder(QStringLiteral("cannot-make"));
        UiRun run;
        QVERIFY(run.WaitIdle());
        Dialogs dialogs;
        dialogs.typed = {folder + QStringLiteral("/missing/new")};
        Answer(run.View(), dialogs);
        run.Frame().OnCommand(cmd::FileNew);
        QVERIFY(run.WaitIdle());
        QCOMPARE(dialogs.boxes, QStringList{QStringLiteral("Error: Can't create target Zip File")});
        QVERIFY(!run.App().Doc().IsArchiveOpen());
        QCOMPARE(Contents(folder), QStringList());
    }

    void cancelChangesNothing()
    {
        const QString open = WriteArchive(QStringLiteral("new-archive/still-open.zip"), {{"a.txt", "alpha"}});
        UiRun run({open});
        QVERIFY(run.WaitIdle());
        Dialogs dialogs;
        Answer(run.View(), dialogs);
        run.Frame().OnCommand(cmd::FileNew);
        QVERIFY(run.WaitIdle());
        QCOMPARE(dialogs.requests.size(), 1);
        QCOMPARE(ToQt(run.App().Doc().GetPathName()), open);
        QCOMPARE(AllNames(run.View()), QStringList{"a.txt"});
    }
};

int RunNewArchiveTests(int argc, char** argv)
{
    NewArchiveTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "new_archive_test.moc"
