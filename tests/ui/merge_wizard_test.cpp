// The merge wizard on real split sets made by Info-ZIP zip: its controls, one volume at a
// time through its worker, and what it leaves on disk when the user declines, cancels, or a
// volume is missing.

#include "UiHarness.h"

#include "support/PeerCheck.h"
#include "ui/ControlId.h"
#include "ui/Label.h"
#include "ui/MergeWizard.h"
#include "operations/ZipDoc.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

namespace {

struct SplitSet {
    QStringList volumes; // in the order they are added: .z01, .z02, ..., .zip
    keldor::test::ExpectedEntries entries;
    QString skipReason;
};

// Three files of random bytes (so they do not shrink) split by `zip -s 64k` into several volumes.
SplitSet MakeSplitSet(const QString& name)
{
    SplitSet set;
    const QString folder = ScratchPath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/src/docs"));
    QRandomGenerator random(42);
    const struct {
        const char* name;
        int size;
    } files[] = {{"a.bin", 70000}, {"docs/b.bin", 60000}, {"c.txt", 5000}};
    for (const auto& f : files) {
        QByteArray data(f.size, '\0');
        for (auto& byte : data)
            byte = static_cast<char>(random.bounded(256));
        QFile out(folder + QStringLiteral("/src/") + QString::fromLatin1(f.name));
        out.open(QIODevice::WriteOnly);
        out.write(data);
        set.entries[f.name] = data.toStdString();
    }
    set.entries["docs/"] = {};
    QProcess zip;
    zip.setWorkingDirectory(folder + QStringLiteral("/src"));
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-s"),
                                      QStringLiteral("64k"), QStringLiteral("../set.zip"), QStringLiteral(".")});
    if (!zip.waitForFinished(60000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0) {
        set.skipReason = QStringLiteral("zip with split support is not available: ") +
                         QString::fromLocal8Bit(zip.readAllStandardError());
        return set;
    }
    for (int i = 1;; ++i) {
        const QString volume = folder + QStringLiteral("/set.z%1").arg(i, 2, 10, QLatin1Char('0'));
        if (!QFile::exists(volume))
            break;
        set.volumes << volume;
    }
    set.volumes << folder + QStringLiteral("/set.zip");
    if (set.volumes.size() < 3)
        set.skipReason = QStringLiteral("zip did not split the set");
    return set;
}

// The wizard with every question answered by the test.
struct Wizard {
    CMergeDlg dialog{nullptr};
    QStringList messages;
    QStringList replaceAsked;
    bool replace = true;

    Wizard()
    {
        dialog.SetMessageShower([this](const QString& text, const QString&, MessageIcon) { messages << text; });
        dialog.SetReplaceQuestion([this](const QString& path) {
            replaceAsked << path;
            return replace;
        });
    }
    QLineEdit* Target() { return FindControl<QLineEdit>(&dialog, 1034); }
    QPushButton* AddVolumeButton() { return FindControl<QPushButton>(&dialog, 1038); }
    QPushButton* Finish() { return FindControl<QPushButton>(&dialog, 1); }
    QString Count() { return FindControl<QLineEdit>(&dialog, 1039)->text(); }
    QPushButton* Button(const QString& text)
    {
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            if (button->text() == text)
                return button;
        return nullptr;
    }
    QString FinishReasonShown()
    {
        auto* why = dialog.findChild<QLabel*>(QStringLiteral("finishReason"));
        return why != nullptr && !why->isHidden() ? why->text() : QString();
    }

    // One click on "Add volume..." with this file picked; returns once the run has ended and
    // its control changes have reached the wizard.
    bool Add(const QString& volume)
    {
        dialog.SetVolumeChooser([volume] { return volume; });
        AddVolumeButton()->click();
        QElapsedTimer timer;
        timer.start();
        while (dialog.IsMerging() && timer.elapsed() < 30000)
            QTest::qWait(5);
        QTest::qWait(20);
        return !dialog.IsMerging();
    }
    bool AddAll(const QStringList& volumes)
    {
        for (const QString& volume : volumes)
            if (!Add(volume))
                return false;
        return true;
    }
};

// Files in the folder besides the set's own: what a merge has left there.
QStringList Leftovers(const QString& folder)
{
    QStringList left;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!name.startsWith(QStringLiteral("set.")))
            left << name;
    return left;
}

} // namespace

class MergeWizardTests : public QObject {
    Q_OBJECT
private slots:
    void init() { ResetProfile(); }

    void opensWithItsControls_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("title") << 1040 << "Spanned Zip File Merging Wizard" << true;
        QTest::newRow("step 1") << 1031 << "Step 1:" << true;
        QTest::newRow("step 2") << 1032 << "Step 2:" << true;
        QTest::newRow("step 3") << 1033 << "Step 3:" << true;
        QTest::newRow("destination") << 1034 << "" << true;
        QTest::newRow("browse") << 1035 << "..." << true;
        QTest::newRow("open box") << 1037 << "Open the merged Zip File in Keldor when I press Finish" << true;
        QTest::newRow("add volume") << 1038 << "Add volume..." << false;
        QTest::newRow("count") << 1039 << "0" << true;
        QTest::newRow("finish") << 1 << "Finish" << false;
        QTest::newRow("cancel") << 2 << "Cancel" << true;
    }
    void opensWithItsControls()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        CMergeDlg dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Merge Spanned Zip File"));
        QWidget* control = FindControl(&dialog, id);
        QVERIFY(control != nullptr);
        QCOMPARE(control->isEnabled(), enabled);
        if (auto* label = qobject_cast<CLabel*>(control)) {
            QCOMPARE(label->Caption(), text);
            QCOMPARE(label->BackColor().value_or(Qt::black), QColor(Qt::white));
            QVERIFY(label->font().bold());
            if (id == 1040)
                QCOMPARE(label->font().pointSize(), 14);
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            QCOMPARE(button->text(), text);
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            QCOMPARE(edit->text(), text);
        }
        QVERIFY(FindControl<QCheckBox>(&dialog, 1037)->isChecked());
        QVERIFY(FindControl<QProgressBar>(&dialog, 1036)->isHidden());
        QVERIFY(FindControl<QLineEdit>(&dialog, 1039)->isReadOnly());
    }

    void addVolumeFollowsTheDestination()
    {
        Wizard w;
        QVERIFY(!w.AddVolumeButton()->isEnabled());
        w.Target()->setText(QStringLiteral("/tmp/x.zip"));
        QVERIFY(w.AddVolumeButton()->isEnabled());
        w.Target()->clear();
        QVERIFY(!w.AddVolumeButton()->isEnabled());
        // "..." puts the chosen path in the field, and so enables it too.
        w.dialog.SetTargetChooser([](const QString&) { return QStringLiteral("/tmp/chosen.zip"); });
        FindControl<QPushButton>(&w.dialog, 1035)->click();
        QCOMPARE(w.Target()->text(), QStringLiteral("/tmp/chosen.zip"));
        QVERIFY(w.AddVolumeButton()->isEnabled());
    }

    // The whole set, volume by volume: Finish comes with the last one, and the merged
    // archive passes unzip, 7-Zip and Python with every file intact.
    void mergesARealSplitSet()
    {
        const SplitSet set = MakeSplitSet(QStringLiteral("merge-real"));
        if (!set.skipReason.isEmpty())
            QSKIP(qPrintable(set.skipReason));
        const QString folder = ScratchPath(QStringLiteral("merge-real"));
        const QString target = folder + QStringLiteral("/merged.zip");
        Wizard w;
        w.Target()->setText(target);
        for (int i = 0; i < set.volumes.size(); ++i) {
            QVERIFY(w.Add(set.volumes[i]));
            QCOMPARE(w.Count(), QString::number(i + 1));
            const bool last = i + 1 == set.volumes.size();
            QCOMPARE(w.AddVolumeButton()->isEnabled(), !last);
            QCOMPARE(w.Finish()->isEnabled(), last);
            QVERIFY(w.Target()->isReadOnly());
            QVERIFY(!FindControl<QPushButton>(&w.dialog, 1035)->isEnabled());
            // Nothing carries the destination's name before Finish.
            QVERIFY(!QFile::exists(target));
        }
        QVERIFY(w.messages.isEmpty());
        FindControl<QCheckBox>(&w.dialog, 1037)->setChecked(false);
        w.Finish()->click();
        QCOMPARE(w.dialog.result(), int(QDialog::Accepted));
        QVERIFY(!w.dialog.OpenWhenDone());
        QCOMPARE(QString::fromUtf8(w.dialog.Target().c_str()), target);
        QCOMPARE(Leftovers(folder), QStringList{"merged.zip"});
        const std::string problems = keldor::test::PeerProblems(target.toStdString(), set.entries);
        QVERIFY2(problems.empty(), problems.c_str());
    }

    // A volume that cannot be opened, or a set that is never completed, leaves nothing.
    void failedOrUnfinishedMergeLeavesNothing_data()
    {
        QTest::addColumn<bool>("missingFirst");
        QTest::addColumn<int>("volumesAdded");
        QTest::newRow("missing volume") << true << 0;
        QTest::newRow("missing volume after one") << true << 1;
        QTest::newRow("set never completed") << false << 2;
    }
    void failedOrUnfinishedMergeLeavesNothing()
    {
        QFETCH(bool, missingFirst);
        QFETCH(int, volumesAdded);
        const SplitSet set = MakeSplitSet(QStringLiteral("merge-missing"));
        if (!set.skipReason.isEmpty())
            QSKIP(qPrintable(set.skipReason));
        const QString folder = ScratchPath(QStringLiteral("merge-missing"));
        const QString target = folder + QStringLiteral("/merged.zip");
        Wizard w;
        w.Target()->setText(target);
        QVERIFY(w.AddAll(set.volumes.mid(0, volumesAdded)));
        if (missingFirst) {
            // The set the first volume brought is taken off the list, so the user picks again.
            QPushButton* remove = w.Button(QStringLiteral("Re&move"));
            while (!w.dialog.VolumesToCome().isEmpty())
                remove->click();
            QVERIFY(w.Add(folder + QStringLiteral("/set.z77")));
            QCOMPARE(w.messages, QStringList{"Can't open the Spanned Zip File volume"});
        }
        QCOMPARE(w.Count(), QString::number(volumesAdded));
        QVERIFY(!w.Finish()->isEnabled());
        QCOMPARE(QTest::qWaitFor([&] { return !FindControl<QProgressBar>(&w.dialog, 1036)->isVisible(); }), true);
        w.dialog.reject();
        QCOMPARE(w.dialog.result(), int(QDialog::Rejected));
        QVERIFY(Leftovers(folder).isEmpty());
    }

    // An existing file of the destination's name: declined, it stays as it was and nothing
    // starts; accepted, it is replaced by the merged archive, never appended to. A path
    // chosen with "..." was confirmed by the save dialog and is not asked about again.
    void existingDestination_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("typed, declined") << "declined";
        QTest::newRow("typed, accepted") << "accepted";
        QTest::newRow("chosen with the save dialog") << "chosen";
    }
    void existingDestination()
    {
        QFETCH(QString, how);
        const SplitSet set = MakeSplitSet(QStringLiteral("merge-existing"));
        if (!set.skipReason.isEmpty())
            QSKIP(qPrintable(set.skipReason));
        const QString folder = ScratchPath(QStringLiteral("merge-existing"));
        const QString target = folder + QStringLiteral("/merged.zip");
        const char oldText[] = "PK\x03\x04 an older file the user keeps";
        const QByteArray old = QByteArray(oldText, sizeof oldText - 1).repeated(100);
        WriteFile(target, old);
        Wizard w;
        w.replace = how == QStringLiteral("accepted");
        if (how == QStringLiteral("chosen")) {
            w.dialog.SetTargetChooser([&](const QString&) { return target; });
            FindControl<QPushButton>(&w.dialog, 1035)->click();
        } else {
            w.Target()->setText(target);
        }
        QVERIFY(w.Add(set.volumes.front()));
        QCOMPARE(w.replaceAsked, how == QStringLiteral("chosen") ? QStringList() : QStringList{target});
        if (how == QStringLiteral("declined")) {
            QCOMPARE(w.Count(), QStringLiteral("0"));
            QVERIFY(!w.Target()->isReadOnly()); // another destination can still be typed
            w.dialog.reject();
            QCOMPARE(ReadAll(target), old);
            QCOMPARE(Leftovers(folder), QStringList{"merged.zip"});
            return;
        }
        // Until Finish the old file is still there, whole.
        QVERIFY(w.AddAll(set.volumes.mid(1)));
        QCOMPARE(ReadAll(target), old);
        w.Finish()->click();
        QCOMPARE(w.dialog.result(), int(QDialog::Accepted));
        const QByteArray merged = ReadAll(target);
        QVERIFY(!merged.contains(QByteArray("an older file")));
        QCOMPARE(Leftovers(folder), QStringList{"merged.zip"});
        const std::string problems = keldor::test::PeerProblems(target.toStdString(), set.entries);
        QVERIFY2(problems.empty(), problems.c_str());
    }

    // Cancel while a volume is being copied: a second volume is refused meanwhile, the wizard
    // closes once its worker has stopped, and the half-copied file is gone.
    void cancelDuringACopy()
    {
        const QString folder = ScratchPath(QStringLiteral("merge-cancel"));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString big = folder + QStringLiteral("/set.z01");
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray block(1 << 20, 'x');
            for (int i = 0; i < 64; ++i)
                file.write(block);
        }
        Wizard w;
        w.Target()->setText(folder + QStringLiteral("/merged.zip"));
        w.dialog.SetVolumeChooser([big] { return big; });
        w.AddVolumeButton()->click();
        QVERIFY(w.dialog.IsMerging());
        w.dialog.SetVolumeChooser([folder] { return folder + QStringLiteral("/other.zip"); });
        w.AddVolumeButton()->click(); // refused: one volume at a time
        w.dialog.reject();
        QVERIFY(QTest::qWaitFor([&] { return !w.dialog.IsMerging() && w.dialog.result() == QDialog::Rejected; },
                                30000));
        QTest::qWait(100);
        QCOMPARE(w.Count(), QStringLiteral("0"));
        QVERIFY(w.messages.isEmpty());
        QVERIFY(Leftovers(folder).isEmpty());
    }

    // Two runs into the same destination give the same file: each starts from nothing.
    void everyRunStartsFresh()
    {
        const SplitSet set = MakeSplitSet(QStringLiteral("merge-twice"));
        if (!set.skipReason.isEmpty())
            QSKIP(qPrintable(set.skipReason));
        const QString target = ScratchPath(QStringLiteral("merge-twice/merged.zip"));
        QByteArray first;
        for (int run = 0; run < 2; ++run) {
            Wizard w;
            w.Target()->setText(target);
            QVERIFY(w.AddAll(set.volumes));
            w.Finish()->click();
            QCOMPARE(w.dialog.result(), int(QDialog::Accepted));
            QCOMPARE(w.replaceAsked.size(), run);
            if (run == 0)
                first = ReadAll(target);
        }
        QCOMPARE(ReadAll(target), first);
    }

    // From the menu: Finish with the box checked opens the merged archive in the window.
    void openSpannedOpensTheMergedArchive()
    {
        const SplitSet set = MakeSplitSet(QStringLiteral("merge-open"));
        if (!set.skipReason.isEmpty())
            QSKIP(qPrintable(set.skipReason));
        const QString target = ScratchPath(QStringLiteral("merge-open/merged.zip"));
        UiRun run;
        QVERIFY(run.Started());
        QVERIFY(run.Frame().IsCommandEnabled(cmd::OpenSpanned));
        bool shown = false;
        run.View().SetDialogRunner([&](QDialog& dialog) {
            auto* wizard = qobject_cast<CMergeDlg*>(&dialog);
            if (wizard == nullptr)
                return 0;
            shown = true;
            FindControl<QLineEdit>(wizard, 1034)->setText(target);
            for (const QString& volume : set.volumes) {
                wizard->SetVolumeChooser([volume] { return volume; });
                FindControl<QPushButton>(wizard, 1038)->click();
                if (!QTest::qWaitFor([wizard] { return !wizard->IsMerging(); }, 30000))
                    return 0;
                QTest::qWait(20);
            }
            FindControl<QPushButton>(wizard, 1)->click();
            return wizard->result();
        });
        run.Frame().OnCommand(cmd::OpenSpanned);
        QVERIFY(shown);
        QVERIFY(run.WaitIdle());
        QCOMPARE(QString::fromUtf8(run.App().Doc().GetPathName().c_str()), target);
        QCOMPARE(run.View().Model().rowCount(), 3); // the files; the folder entry is not a row
        QCOMPARE(run.Frame().WorkNote()->toolTip(), QStringLiteral("Volumes merged into %1").arg(target));
        QVERIFY(run.Frame().WorkNote()->isVisibleTo(&run.Frame())); // once the merged archive is listed
    }

    // The first volume picked brings its set in order; moved out of order the wizard says
    // why Finish would not come, and a volume left out is named as missing.
    void aPickedVolumeBringsItsSetInAList()
    {
        const SplitSet set = MakeSplitSet(QStringLiteral("merge-list"));
        if (!set.skipReason.isEmpty())
            QSKIP(qPrintable(set.skipReason));
        Wizard w;
        w.Target()->setText(ScratchPath(QStringLiteral("merge-list/merged.zip")));
        QVERIFY(w.FinishReasonShown().contains(QStringLiteral("last volume")));
        QVERIFY(w.Add(set.volumes.front()));
        QCOMPARE(w.dialog.VolumesToCome(), set.volumes.mid(1));
        auto* list = w.dialog.findChild<QListWidget*>(QStringLiteral("volumeList"));
        QVERIFY(list != nullptr && list->isVisibleTo(&w.dialog));
        QCOMPARE(list->count(), int(set.volumes.size()) - 1);

        list->setCurrentRow(0);
        w.Button(QStringLiteral("Move d&own"))->click();
        QCOMPARE(w.dialog.VolumesToCome().at(1), set.volumes.at(1));
        QVERIFY2(w.FinishReasonShown().startsWith(QStringLiteral("Finish is not offered: ")), qPrintable(w.FinishReasonShown()));
        w.Button(QStringLiteral("Move &up"))->click();
        QCOMPARE(w.dialog.VolumesToCome(), set.volumes.mid(1));
        QVERIFY2(w.FinishReasonShown().startsWith(QStringLiteral("Finish is offered once")), qPrintable(w.FinishReasonShown()));

        list->setCurrentRow(0);
        w.Button(QStringLiteral("Re&move"))->click();
        QVERIFY2(w.FinishReasonShown().contains(QFileInfo(set.volumes.at(1)).fileName()) ||
                     w.FinishReasonShown().contains(QStringLiteral("volumes")),
                 qPrintable(w.FinishReasonShown()));
        QVERIFY(w.FinishReasonShown().startsWith(QStringLiteral("Finish is not offered: ")));
        QVERIFY(!w.Finish()->isEnabled());
        w.dialog.reject();
    }

    // The last volume opened alone: the notice says what it is instead of calling it damaged,
    // and its link opens the wizard on the set found beside it, which joins it volume by
    // volume without asking for a file. With a volume missing, the notice names it and
    // offers nothing.
    void aVolumeOpenedAloneOffersToJoinItsSet()
    {
        const SplitSet set = MakeSplitSet(QStringLiteral("merge-alone"));
        if (!set.skipReason.isEmpty())
            QSKIP(qPrintable(set.skipReason));
        const QString last = set.volumes.back();
        const QString folder = ScratchPath(QStringLiteral("merge-alone"));
        UiRun run({last});
        QVERIFY(run.WaitIdle());
        const QString notice = run.View().DamageNotice();
        QVERIFY2(notice.contains(QStringLiteral("set.zip is the last of the %1 volumes of a split archive")
                                     .arg(set.volumes.size())),
                 qPrintable(notice));
        QVERIFY2(!notice.contains(QStringLiteral("Test it to find")), qPrintable(notice));
        QVERIFY(run.View().DamageBar()->isVisibleTo(&run.Frame()));
        QVERIFY(run.View().DamageBar()->text().contains(QStringLiteral("href")));

        QStringList offered;
        QString proposed;
        run.View().SetDialogRunner([&](QDialog& dialog) {
            auto* wizard = qobject_cast<CMergeDlg*>(&dialog);
            if (wizard == nullptr)
                return 0;
            offered = wizard->VolumesToCome();
            proposed = FindControl<QLineEdit>(wizard, 1034)->text();
            wizard->SetVolumeChooser([] { return QString(); }); // never asked while the set lasts
            for (int i = 0; i < offered.size(); ++i) {
                FindControl<QPushButton>(wizard, 1038)->click();
                if (!QTest::qWaitFor([wizard] { return !wizard->IsMerging(); }, 30000))
                    return 0;
                QTest::qWait(20);
            }
            FindControl<QPushButton>(wizard, 1)->click();
            return wizard->result();
        });
        emit run.View().DamageBar()->linkActivated(QStringLiteral("join"));
        QCOMPARE(offered, set.volumes);
        QCOMPARE(proposed, folder + QStringLiteral("/set-joined.zip"));
        QVERIFY(run.WaitIdle());
        QCOMPARE(ToQt(run.App().Doc().GetPathName()), proposed);
        QVERIFY(!run.App().Doc().IsHeaderDamaged());
        QCOMPARE(run.View().Model().rowCount(), 3);
        QVERIFY(run.View().DamageNotice().isEmpty());

        QVERIFY(QFile::remove(set.volumes.at(1)));
        QVERIFY(run.App().OpenDocument(last));
        QVERIFY(run.WaitIdle());
        const QString missing = run.View().DamageNotice();
        QVERIFY2(missing.contains(QStringLiteral("missing: %1").arg(QFileInfo(set.volumes.at(1)).fileName())),
                 qPrintable(missing));
        QVERIFY(!run.View().DamageBar()->text().contains(QStringLiteral("href")));
    }
};

int RunMergeWizardTests(int argc, char** argv)
{
    MergeWizardTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "merge_wizard_test.moc"
