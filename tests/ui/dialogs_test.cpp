// The small dialogs (Settings, Report, Confirm overwrite, Password Required) and the label
// control: their controls, keyboard, what they store, and how a label paints.

#include "UiHarness.h"

#include "ui/ControlId.h"
#include "ui/DamageMapWidget.h"
#include "ui/Dialogs.h"
#include "ui/Label.h"
#include "app/Settings.h"
#include "operations/ArchiveMap.h"
#include "operations/ArchiveMapImage.h"
#include "operations/DamagedEntryFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolTip>

namespace {

// The text a control shows, whatever kind of control it is.
QString ControlText(QWidget* control)
{
    // One cast covers push buttons, radio buttons and check boxes, since all of them derive from
    // QAbstractButton. A control that is neither a button nor a line edit, such as a spin box,
    // yields an empty string.
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    return {};
}

// The static texts of a dialog, in layout order.
QStringList StaticTexts(const QWidget* dialog)
{
    QStringList texts;
    // findChildren searches nested widgets too and follows the order in which children were added
    // to their parents, so callers that compare the whole list also pin that order. Labels whose
    // text changes at run time are included.
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

// Shows the dialog, presses the key on the widget with focus, and says whether it closed.
bool PressAndClose(QDialog& dialog, Qt::Key key)
{
    dialog.show();
    // A dialog that never got on screen would also count as not visible at the end, so a failed
    // wait returns false and the caller's check fails instead of passing by accident.
    if (!QTest::qWaitForWindowExposed(&dialog))
        return false;
    // QWidget::focusWidget is the child that last asked for focus inside this dialog, whether or
    // not the window is active. A dialog where no child asked gets the key itself.
    QWidget* target = dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog;
    // The key goes to the child first and reaches the dialog only if the child ignores it, which
    // is the path a real key press takes. keyClick delivers it before returning, so visibility can
    // be read at once.
    QTest::keyClick(target, key);
    return !dialog.isVisible();
}

// Fills the global theSettings in memory and saves nothing. Call it before constructing a
// CSettingsDlg, because the tests expect the controls to show these values as soon as the dialog
// exists. openWhenDone runs from 1 to 3, one value for each radio button of that group.
void SetSettings(const QString& folder, bool report, bool skip, bool deep, int openWhenDone, bool rateAsSaving,
                 int placeholder = 0)
{
    theSettings.m_nPlaceholder = placeholder;
    theSettings.m_strTempFolder = String(folder.toStdString());
    theSettings.m_bShowReport = report;
    theSettings.m_bSkipDamaged = skip;
    theSettings.m_bDeepRecovery = deep;
    theSettings.m_nOpenWhenDone = openWhenDone;
    theSettings.m_bRateAsSaving = rateAsSaving;
}

// An archive of 100,000 bytes: a big intact entry, a salvaged one, a 40-byte lost one among
// intact bytes (narrower than a pixel), and the directory.
ArchiveMap SampleMap()
{
    ArchiveMap map;
    map.fileLength = 100000;
    // The end offset is exclusive: 50000 to 80000 is 30000 bytes, and the next segment starts at
    // 80000. The size and recovered figures belong to the entry, not to the byte range, so they
    // may be larger than the range.
    auto add = [&map](std::uint64_t start, std::uint64_t end, MapKind kind, const char* name, std::uint64_t size,
                      std::uint64_t recovered) {
        MapSegment s;
        s.start = start;
        s.end = end;
        s.kind = kind;
        s.name = name;
        s.size = size;
        s.recovered = recovered;
        map.segments.push_back(s);
    };
    // The five segments join without gap or overlap and end exactly at fileLength. Tests pick
    // offsets inside these ranges, so moving a boundary means checking those offsets again.
    add(0, 50000, MapKind::Intact, "docs/big.txt", 90000, 90000);
    // 15000 of 60000 bytes recovered is a quarter, which the painting test relies on to find both
    // salvaged and lost colour inside this one segment.
    add(50000, 80000, MapKind::Salvaged, "docs/half.txt", 60000, 15000);
    add(80000, 80040, MapKind::Lost, "tiny.bin", 100, 0);
    add(80040, 99000, MapKind::Intact, "rest.dat", 20000, 20000);
    // The directory has no entry name, which is why a click on it reports nothing and its tooltip
    // starts with a fixed title.
    add(99000, 100000, MapKind::Directory, "", 0, 0);
    return map;
}

} // namespace

// Qt Test runs each private slot as a test. A slot with a matching _data slot runs once for each
// row, and QFETCH reads the columns by name, so names and types must agree in both. Most controls
// are looked up by numeric id through FindControl and a few by object name. The settings tests all
// work on the global theSettings, so each one sets it up before building its dialog.
class DialogTests : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before every test function and again before every data row, so the
    // profile is reset between rows as well.
    void init() { ResetProfile(); }

    void settingsHasItsControls_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        // An empty text means that only the presence of the control is checked. The folder edit
        // has no caption to compare.
        QTest::newRow("folder edit") << 1008 << QString();
        QTest::newRow("browse") << 1007 << "...";
        QTest::newRow("report box") << 1009 << "show a report after extracting (repairing) corrupt files";
        QTest::newRow("skip box") << 1011 << "don't extract (repair) corrupt files during batch operations";
        QTest::newRow("open keldor") << 1014 << "Keldor";
        QTest::newRow("open default") << 1016 << "default archiver";
        QTest::newRow("open none") << 1018 << "don't open";
        QTest::newRow("rate left") << 1020 << "percent left of original size";
        QTest::newRow("rate compressed") << 1019 << "percent compressed";
        QTest::newRow("ok") << 1006 << "OK";
        QTest::newRow("cancel") << 2 << "Cancel";
    }
    void settingsHasItsControls()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        // The placeholder argument is left at its default of 0, which is what makes the hex label
        // read 0x00 in the list of static texts below.
        SetSettings(QString(), false, false, false, 1, true);
        CSettingsDlg dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
        QWidget* control = FindControl(&dialog, id);
        QVERIFY2(control != nullptr, qPrintable(QString::number(id)));
        if (!text.isEmpty())
            QCOMPARE(ControlText(control), text);
        // The list must match in full, so a new label in the dialog, or one created in another
        // order, fails here even if each control is still found.
        QCOMPARE(StaticTexts(&dialog),
                 (QStringList{"Folder for temporary files:", "Show reports:", "Skip damaged files:",
                              "Fill the gaps with byte:", "0x00",
                              "When finished repairing, open the repaired Zip File in:",
                              "Display compression rate as:"}));
        // This box is found by its object name, so renaming the object breaks the tests even when
        // the caption stays the same.
        auto* deep = dialog.findChild<QCheckBox*>(QStringLiteral("deepRecovery"));
        QVERIFY(deep != nullptr);
        QCOMPARE(deep->text(), QStringLiteral("Recover data after damaged spots (the file will contain gaps)"));
    }

    // Each stored combination shows in the controls, and OK after changing every control
    // stores exactly what the controls show.
    void settingsRoundTrip_data()
    {
        QTest::addColumn<bool>("flags");
        QTest::addColumn<int>("openWhenDone");
        QTest::addColumn<bool>("rateAsSaving");
        // The three rows together cover each value of openWhenDone and both rate displays. One
        // flag drives all three check boxes.
        QTest::newRow("all off, keldor, left") << false << 1 << false;
        QTest::newRow("all on, default archiver, compressed") << true << 2 << true;
        QTest::newRow("don't open") << true << 3 << false;
    }
    void settingsRoundTrip()
    {
        QFETCH(bool, flags);
        QFETCH(int, openWhenDone);
        QFETCH(bool, rateAsSaving);
        const QString folder = ScratchPath(QStringLiteral("settings-tmp"));
        // The folder exists before the dialog opens, so pressing OK later meets a usable folder.
        QDir().mkpath(folder);
        SetSettings(folder, flags, flags, flags, openWhenDone, rateAsSaving);
        CSettingsDlg dialog(nullptr);
        QCOMPARE(FindControl<QLineEdit>(&dialog, 1008)->text(), folder);
        QCOMPARE(FindControl<QCheckBox>(&dialog, 1009)->isChecked(), flags);
        QCOMPARE(FindControl<QCheckBox>(&dialog, 1011)->isChecked(), flags);
        QCOMPARE(dialog.findChild<QCheckBox*>(QStringLiteral("deepRecovery"))->isChecked(), flags);
        // The position in this array is the stored value minus one: 1 selects 1014, 2 selects 1016
        // and 3 selects 1018.
        const int openIds[] = {1014, 1016, 1018};
        for (int i = 0; i < 3; ++i)
            QCOMPARE(FindControl<QRadioButton>(&dialog, openIds[i])->isChecked(), i == openWhenDone - 1);
        QCOMPARE(FindControl<QRadioButton>(&dialog, 1019)->isChecked(), rateAsSaving);
        QCOMPARE(FindControl<QRadioButton>(&dialog, 1020)->isChecked(), !rateAsSaving);

        // Flip everything, then OK.
        FindControl<QCheckBox>(&dialog, 1009)->setChecked(!flags);
        // The three boxes are flipped one by one so that each setting has to come from its own
        // control.
        FindControl<QCheckBox>(&dialog, 1011)->setChecked(!flags);
        dialog.findChild<QCheckBox*>(QStringLiteral("deepRecovery"))->setChecked(!flags);
        // Steps to the next choice and wraps round, so it always differs from the stored one: 1
        // gives 2, 2 gives 3, and 3 gives 3 % 3 + 1 = 1.
        const int newOpen = openWhenDone % 3 + 1;
        FindControl<QRadioButton>(&dialog, openIds[newOpen - 1])->setChecked(true);
        // Checks the radio button that is not selected now. With rateAsSaving true that is 1020,
        // and the group then clears 1019.
        FindControl<QRadioButton>(&dialog, rateAsSaving ? 1020 : 1019)->setChecked(true);
        // The dialog is not shown or executed. click() runs the OK handler directly, so the result
        // and the settings can be read on the next lines.
        FindControl<QPushButton>(&dialog, 1006)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(theSettings.m_bShowReport, !flags);
        QCOMPARE(theSettings.m_bSkipDamaged, !flags);
        QCOMPARE(theSettings.m_bDeepRecovery, !flags);
        QCOMPARE(theSettings.m_nOpenWhenDone, newOpen);
        QCOMPARE(theSettings.m_bRateAsSaving, !rateAsSaving);

        // The values survive a save and a fresh load.
        QVERIFY(theSettings.Save());
        // Loading into a separate object proves that the values come from the saved form and not
        // from theSettings, which already holds them.
        Settings reloaded;
        reloaded.Load();
        QCOMPARE(reloaded.m_bDeepRecovery, !flags);
        QCOMPARE(reloaded.m_nOpenWhenDone, newOpen);
        QCOMPARE(reloaded.m_bRateAsSaving, !rateAsSaving);
    }

    // The byte deep recovery fills gaps with: shown in decimal and hex, editable only while
    // deep recovery is on, and what OK leaves in the settings is what recovery then uses,
    // also after a save and a fresh load (0 and 255 are the edges of the stored form).
    void settingsPlaceholderByte_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("storedHex");
        QTest::addColumn<bool>("deep");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("saved");
        QTest::addColumn<QString>("hex");
        // The only row that starts with deep recovery off, so it covers the spin box starting out
        // disabled.
        QTest::newRow("zero to 255") << 0 << "0x00" << false << "255" << 255 << "0xFF";
        QTest::newRow("'?' to zero") << 0x3F << "0x3F" << true << "0" << 0 << "0x00";
        QTest::newRow("to 200") << 7 << "0x07" << true << "200" << 200 << "0xC8";
        // The spin box refuses a key that would take it out of range: 9 and 99 are accepted, the
        // third 9 would make 999 and is dropped, and 99 (0x63) remains.
        QTest::newRow("too large is refused") << 0x20 << "0x20" << true << "999" << 99 << "0x63";
    }
    void settingsPlaceholderByte()
    {
        QFETCH(int, stored);
        QFETCH(QString, storedHex);
        QFETCH(bool, deep);
        QFETCH(QString, typed);
        QFETCH(int, saved);
        QFETCH(QString, hex);
        SetSettings(QString(), false, false, deep, 1, true, stored);
        CSettingsDlg dialog(nullptr);
        auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("deepRecovery"));
        auto* byte = dialog.findChild<QSpinBox*>(QStringLiteral("placeholder"));
        auto* shownHex = dialog.findChild<QLabel*>(QStringLiteral("placeholderHex"));
        QVERIFY(byte != nullptr && shownHex != nullptr);
        QCOMPARE(byte->value(), stored);
        QCOMPARE(shownHex->text(), storedHex);
        QCOMPARE(byte->isEnabled(), deep);
        // Switches away from the stored state first, so that both directions of the link between
        // box and spin box are seen across the rows.
        box->setChecked(!deep);
        QCOMPARE(byte->isEnabled(), !deep);
        // Ends with deep recovery on in every row. The spin box must be enabled to take typed
        // keys, and the recovery options read further down are expected to be present.
        box->setChecked(true);
        QVERIFY(byte->isEnabled());

        // Typed as a user does: the old value selected and replaced.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        byte->setFocus();
        // Without the selection the digits would join the old value: 200 typed next to a 7 would
        // be too large, and the last digits would be refused.
        byte->selectAll();
        QTest::keyClicks(byte, typed);
        // The value and the hex label must follow the typing itself, before OK is pressed or the
        // focus moves.
        QCOMPARE(byte->value(), saved);
        QCOMPARE(shownHex->text(), hex);
        FindControl<QPushButton>(&dialog, 1006)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(theSettings.m_nPlaceholder, saved);
        // Goes through the function that turns settings into recovery options, so the test covers
        // the byte as recovery receives it and not just the stored number.
        const std::optional<DeepRecoveryOptions> options = DeepRecoveryFromSettings();
        QVERIFY(options.has_value());
        QCOMPARE(int(options->placeholder), saved);

        QVERIFY(theSettings.Save());
        Settings reloaded;
        reloaded.Load();
        QCOMPARE(reloaded.m_nPlaceholder, saved);
        // A dialog opened afterwards shows the byte as it was left.
        theSettings = reloaded;
        // Built after the reloaded settings replaced the global ones, so the value it shows has
        // passed through dialog, saved form and dialog again.
        CSettingsDlg again(nullptr);
        QCOMPARE(again.findChild<QSpinBox*>(QStringLiteral("placeholder"))->value(), saved);
    }

    void settingsCancelAndEscapeChangeNothing_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("cancel button") << false;
        QTest::newRow("escape key") << true;
    }
    void settingsCancelAndEscapeChangeNothing()
    {
        QFETCH(bool, escape);
        // Each value differs from what is entered below: the report box goes from on to off, the
        // byte from 0x2A to 0x11, and the folder from keep to other. A setting that slipped
        // through would therefore show.
        SetSettings(ScratchPath(QStringLiteral("keep")), true, false, true, 2, true, 0x2A);
        CSettingsDlg dialog(nullptr);
        FindControl<QCheckBox>(&dialog, 1009)->setChecked(false);
        dialog.findChild<QSpinBox*>(QStringLiteral("placeholder"))->setValue(0x11);
        FindControl<QLineEdit>(&dialog, 1008)->setText(ScratchPath(QStringLiteral("other")));
        if (escape)
            QVERIFY(PressAndClose(dialog, Qt::Key_Escape));
        else
            FindControl<QPushButton>(&dialog, 2)->click();
        // Both ways out must give the same result and leave the same settings, so the checks from
        // here on are shared by both rows.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(theSettings.m_bShowReport);
        QCOMPARE(theSettings.m_nPlaceholder, 0x2A);
        QCOMPARE(QString::fromUtf8(theSettings.m_strTempFolder.c_str()), ScratchPath(QStringLiteral("keep")));
    }

    void settingsEnterIsOk()
    {
        SetSettings(QString(), false, false, false, 1, true);
        CSettingsDlg dialog(nullptr);
        FindControl<QCheckBox>(&dialog, 1011)->setChecked(true);
        // Enter pressed in a line edit is passed on to the dialog, which then clicks its default
        // button. Focus is set here so that PressAndClose sends the key along this path.
        FindControl<QLineEdit>(&dialog, 1008)->setFocus();
        QVERIFY(PressAndClose(dialog, Qt::Key_Return));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(theSettings.m_bSkipDamaged);
    }

    void settingsBrowseKeepsToggledBoxes()
    {
        SetSettings(QString(), false, false, false, 1, true);
        CSettingsDlg dialog(nullptr);
        const QString chosen = ScratchPath(QStringLiteral("chosen"));
        QString offered;
        // Stands in for the real folder browser, which would wait for a user. It records the
        // folder it was offered and returns a fixed one.
        dialog.SetFolderChooser([&](const QString& current) {
            offered = current;
            return chosen;
        });
        // The stored folder is empty, so seeing /start in the chooser proves that browsing begins
        // from the text in the edit and not from the setting.
        FindControl<QLineEdit>(&dialog, 1008)->setText(QStringLiteral("/start"));
        FindControl<QCheckBox>(&dialog, 1009)->setChecked(true);
        FindControl<QPushButton>(&dialog, 1007)->click();
        QCOMPARE(offered, QStringLiteral("/start"));
        QCOMPARE(FindControl<QLineEdit>(&dialog, 1008)->text(), chosen);
        QVERIFY(FindControl<QCheckBox>(&dialog, 1009)->isChecked());
        // A cancelled folder browser changes nothing.
        dialog.SetFolderChooser([](const QString&) { return QString(); });
        // An empty string from the chooser means the user backed out, and the earlier choice has
        // to stay in the edit.
        FindControl<QPushButton>(&dialog, 1007)->click();
        QCOMPARE(FindControl<QLineEdit>(&dialog, 1008)->text(), chosen);
    }

    // The folder is created with every missing parent (owner-only); one that cannot exist
    // leaves the default temporary folder in force.
    void settingsTemporaryFolder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("kept");
        QTest::newRow("missing parents") << ScratchPath(QStringLiteral("a/b/c")) << true;
        // The test creates plain-file as an ordinary file, so no directory can be made below it
        // and the default folder must be stored instead.
        QTest::newRow("below a file") << ScratchPath(QStringLiteral("plain-file/sub")) << false;
        QTest::newRow("empty") << QString() << false;
    }
    void settingsTemporaryFolder()
    {
        QFETCH(QString, typed);
        QFETCH(bool, kept);
        // Created for every row, though only one row needs it as an obstacle.
        QFile plain(ScratchPath(QStringLiteral("plain-file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // Removes what an earlier run may have left, so that a/b/c really has missing parents when
        // OK is pressed.
        QDir(ScratchPath(QStringLiteral("a"))).removeRecursively();
        SetSettings(QString(), false, false, false, 1, true);
        CSettingsDlg dialog(nullptr);
        FindControl<QLineEdit>(&dialog, 1008)->setText(typed);
        FindControl<QPushButton>(&dialog, 1006)->click();
        // The expected fallback is taken from a separate Settings object, which leaves theSettings
        // as the dialog stored it.
        Settings defaults;
        defaults.SetDefaults();
        const QString stored = QString::fromUtf8(theSettings.m_strTempFolder.c_str());
        QCOMPARE(stored, kept ? typed : QString::fromUtf8(defaults.m_strTempFolder.c_str()));
        if (kept) {
            QVERIFY(QFileInfo(typed).isDir());
            // Masks out three permission bits and expects none of them: mode 0700 leaves nothing,
            // while 0755 would leave the two read bits and fail.
            QCOMPARE(QFileInfo(typed).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                     QFile::Permissions());
        }
    }

    void overwriteButtonsGiveTheirChoice_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("choice");
        // The choice codes follow neither the control ids nor the order of the rows: Cancel is 4
        // and No to All is 5. Code that acts on Choice() depends on these exact numbers.
        QTest::newRow("yes") << 1 << "Yes" << 1;
        QTest::newRow("yes to all") << 1012 << "Yes to all" << 2;
        QTest::newRow("no") << 1015 << "No" << 3;
        QTest::newRow("no to all") << 1013 << "No to All" << 5;
        QTest::newRow("cancel") << 2 << "Cancel" << 4;
    }
    void overwriteButtonsGiveTheirChoice()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(int, choice);
        COverwriteDlg dialog(String("/data/out/report.txt"), nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Confirm overwrite"));
        // Without a close button in the title bar, the user has to answer through a button or a
        // key.
        QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
        auto* name = FindControl<QLineEdit>(&dialog, 1017);
        QCOMPARE(name->text(), QStringLiteral("/data/out/report.txt"));
        QVERIFY(name->isReadOnly());
        QVERIFY(!name->hasFrame());
        // The file name sits in a read-only line edit and not in a label, so the question is the
        // only static text.
        QCOMPARE(StaticTexts(&dialog), QStringList{"This file already exists. Overwrite it?"});
        // Zero means that no answer has been given yet. It differs from all five button codes.
        QCOMPARE(dialog.Choice(), 0);
        auto* button = FindControl<QPushButton>(&dialog, id);
        QCOMPARE(button->text(), text);
        // Only Yes may be the default button, since that is what makes Enter answer Yes.
        QCOMPARE(button->isDefault(), id == 1);
        button->click();
        QCOMPARE(dialog.Choice(), choice);
    }

    void overwriteKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("choice");
        // Escape must give the same code as the Cancel button, not leave the choice at 0.
        QTest::newRow("escape is cancel") << int(Qt::Key_Escape) << 4;
        QTest::newRow("enter is yes") << int(Qt::Key_Return) << 1;
    }
    void overwriteKeys()
    {
        QFETCH(int, key);
        QFETCH(int, choice);
        COverwriteDlg dialog(String("/x"), nullptr);
        QVERIFY(PressAndClose(dialog, static_cast<Qt::Key>(key)));
        QCOMPARE(dialog.Choice(), choice);
    }

    void passwordDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("enter") << "s3cret" << int(Qt::Key_Return) << true;
        // An accepted empty password has to stay distinct from a cancelled dialog, so callers
        // should look at the result and not at whether the text is empty.
        QTest::newRow("empty password is an answer") << "" << int(Qt::Key_Return) << true;
        QTest::newRow("escape") << "s3cret" << int(Qt::Key_Escape) << false;
    }
    void passwordDialog()
    {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(bool, accepted);
        CPasswordDlg dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Password Required"));
        QCOMPARE(StaticTexts(&dialog), QStringList{"Zip File Password:"});
        auto* edit = FindControl<QLineEdit>(&dialog, 1028);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QVERIFY(edit->text().isEmpty());
        QCOMPARE(FindControl<QPushButton>(&dialog, 1)->text(), QStringLiteral("OK"));
        QVERIFY(FindControl<QPushButton>(&dialog, 1)->isDefault());
        QCOMPARE(FindControl<QPushButton>(&dialog, 2)->text(), QStringLiteral("Cancel"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The edit must have focus as soon as the dialog opens, so that a user can type without
        // clicking first.
        QCOMPARE(dialog.focusWidget(), edit);
        // For the empty row this sends no keys at all, and the next line presses Enter on an
        // untouched edit.
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, static_cast<Qt::Key>(key));
        QVERIFY(!dialog.isVisible());
        // Compares whether the dialog was accepted, so one line serves both outcomes. The password
        // itself is read only after acceptance.
        QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
        if (accepted)
            QCOMPARE(QString::fromUtf8(dialog.Password().c_str()), typed);
    }

    void reportShowsEveryLineAndClosesOnEnter()
    {
        CReportDlg dialog(String("Report\r\nfirst.txt: corrupt\r\nsecond.txt: ok"), nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Report"));
        auto* text = FindControl<QPlainTextEdit>(&dialog, 1010);
        QVERIFY(text->isReadOnly());
        QCOMPARE(text->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // The input separates lines with CR LF. Splitting at the line feed must leave exactly
        // three lines with no carriage return on their ends.
        QCOMPARE(dialog.ReportText().split(QLatin1Char('\n')),
                 (QStringList{"Report", "first.txt: corrupt", "second.txt: ok"}));
        auto* close = FindControl<QPushButton>(&dialog, 1);
        QCOMPARE(close->text(), QStringLiteral("Close"));
        QVERIFY(close->isDefault());
        // The key goes to whichever child holds the focus, so that child has to let Enter through
        // to the Close button.
        QVERIFY(PressAndClose(dialog, Qt::Key_Return));
    }

    void reportMapGivesEverySegmentItsTooltip()
    {
        CReportDlg dialog(String("Report"), nullptr);
        QVERIFY(dialog.MapWidget() == nullptr);
        // An empty map creates no widget, and the same dialog must still accept a real map on a
        // later call.
        dialog.ShowMap(ArchiveMap{}, {});
        QVERIFY2(dialog.MapWidget() == nullptr, "an empty map shows nothing");
        dialog.ShowMap(SampleMap(), {});
        DamageMapWidget* map = dialog.MapWidget();
        QVERIFY(map != nullptr);
        // The widget gets its width from the layout once the dialog is shown, and ColumnOf depends
        // on that width, so sizing and showing come before any column is asked for.
        dialog.resize(620, 400);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(map->isVisible());
        QVERIFY2(map->geometry().bottom() < FindControl<QPlainTextEdit>(&dialog, 1010)->geometry().top(),
                 "the map sits above the text");

        // ColumnOf turns a file offset into an x position and ToolTipAt turns that back into a
        // segment. Offset 65000 lies in the middle of 50000 to 80000, far from any rounding at the
        // edges.
        QCOMPARE(map->ToolTipAt(map->ColumnOf(65000)),
                 QStringLiteral("docs/half.txt\nBytes 50000 to 80000 (30000 bytes)\nsalvaged in part\n"
                                "Recovered 15000 of 60000 bytes"));
        QCOMPARE(map->ToolTipAt(map->ColumnOf(10)),
                 QStringLiteral("docs/big.txt\nBytes 0 to 50000 (50000 bytes)\nintact\nRecovered 90000 of 90000 bytes"));
        // At no more than 620 pixels, one column stands for at least 161 bytes, so the 40-byte
        // entry shares its column with its neighbours and must still win it.
        QVERIFY2(map->ToolTipAt(map->ColumnOf(80000)).startsWith(QStringLiteral("tiny.bin\n")),
                 "a lost entry narrower than a pixel still owns its column");
        QCOMPARE(map->ToolTipAt(map->ColumnOf(99500)).section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("Central directory"));
        // A position beyond the right edge belongs to no segment and gives an empty text.
        QVERIFY(map->ToolTipAt(map->width() + 5).isEmpty());

        // The tooltip the user sees is the one for the point.
        const QPoint at(map->ColumnOf(65000), 5);
        // The event is built by hand because no mouse rests over the widget. It carries the same
        // point in widget and in screen coordinates.
        QHelpEvent help(QEvent::ToolTip, at, map->mapToGlobal(at));
        QApplication::sendEvent(map, &help);
        // Keeps processing events until the tooltip appears or the time runs out, since it need
        // not be visible at once.
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY(QToolTip::text().startsWith(QStringLiteral("docs/half.txt\n")));
        // Hides the tooltip so that it does not stay up into the next test.
        QToolTip::hideText();
    }

    void clickingAMapSegmentAsksForItsEntry()
    {
        CReportDlg dialog(String("Report"), nullptr);
        QStringList asked;
        // The callback receives the entry name of the clicked segment. The list keeps the order,
        // so missing, extra and swapped calls all show in the final comparison.
        dialog.ShowMap(SampleMap(), [&asked](const String& name) { asked << QString::fromUtf8(name.c_str()); });
        DamageMapWidget* map = dialog.MapWidget();
        dialog.resize(620, 400);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // A y of 8 falls inside the bar. The last click uses the same column near the bottom edge,
        // so only its height separates the legend from the entry.
        QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(map->ColumnOf(65000), 8));
        QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(map->ColumnOf(80000), 8));
        QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(map->ColumnOf(99500), 8)); // the directory: no entry
        QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(map->ColumnOf(65000), map->height() - 3)); // the legend
        QCOMPARE(asked, (QStringList{"docs/half.txt", "tiny.bin"}));
        // Asking for an entry must not close the report, so that the user can go on to click
        // another one.
        QVERIFY(dialog.isVisible());
    }

    void mapPaintsEachStateInItsColour()
    {
        DamageMapWidget map;
        map.SetMap(SampleMap());
        // The preferred height leaves room for both the bar and the legend, and at 500 pixels a
        // column stands for roughly 200 bytes.
        map.resize(500, map.sizeHint().height());
        const QImage image = map.grab().toImage();
        const int y = 10;
        auto colour = [](MapKind kind) {
            // The expected colour comes from the shared ColourOf function, so a change of palette
            // does not break this test, while a wrong kind for a segment does.
            const MapColour c = ColourOf(kind);
            return QColor(c.r, c.g, c.b).rgb();
        };
        QCOMPARE(image.pixel(map.ColumnOf(25000), y), colour(MapKind::Intact));
        // The salvaged quarter first, then what was lost.
        QCOMPARE(image.pixel(map.ColumnOf(52000), y), colour(MapKind::Salvaged));
        // A quarter of the 30000 bytes is 7500, so the salvaged colour ends near 57500. Offset
        // 52000 lies before that point and 75000 well after it.
        QCOMPARE(image.pixel(map.ColumnOf(75000), y), colour(MapKind::Lost));
        QCOMPARE(image.pixel(map.ColumnOf(80000), y), colour(MapKind::Lost));
        QCOMPARE(image.pixel(map.ColumnOf(99800), y), colour(MapKind::Directory));
    }

    // Strip count and widths: never more than 100, the last one reaching the right edge.
    void labelGradientStrips_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("strips");
        QTest::addColumn<int>("stripWidth");
        QTest::addColumn<int>("lastWidth");
        QTest::newRow("300 pixels") << 300 << 100 << 3 << 3;
        // 250 / 100 is 2 in whole pixels, so 99 strips cover 198 and the last one takes the
        // remaining 52.
        QTest::newRow("250 pixels") << 250 << 100 << 2 << 52;
        // Below 100 pixels there is one strip for each pixel, which keeps the strip width from
        // dropping to 0.
        QTest::newRow("narrower than 100") << 40 << 40 << 1 << 1;
        QTest::newRow("one pixel") << 1 << 1 << 1 << 1;
        QTest::newRow("none") << 0 << 0 << 0 << 0;
    }
    void labelGradientStrips()
    {
        QFETCH(int, width);
        QFETCH(int, strips);
        QFETCH(int, stripWidth);
        QFETCH(int, lastWidth);
        const auto result = CLabel::GradientStrips(width, Qt::black, Qt::white);
        QCOMPARE(int(result.size()), strips);
        if (strips == 0)
            return;
        int x = 0;
        // Checks all strips but the last, which may be wider. Each must start where the one before
        // it ended, and the red part must not fall on the way from black to white.
        for (std::size_t i = 0; i + 1 < result.size(); ++i) {
            QCOMPARE(result[i].x, x);
            QCOMPARE(result[i].width, stripWidth);
            QVERIFY(result[i + 1].color.red() >= result[i].color.red());
            x += stripWidth;
        }
        // After the loop x is the total width of the earlier strips, 198 in the 250-pixel row, so
        // this shows there is no gap before the last one.
        QCOMPARE(result.back().x, x);
        QCOMPARE(result.back().width, lastWidth);
        // The start colour is met exactly, but the end colour is not: with 100 strips the last one
        // is 99 steps along, just short of white.
        QCOMPARE(result.front().color, QColor(Qt::black));
        // 255 * 99 / 100 in 8.8 fixed point
        if (strips == 100)
            QCOMPARE(result.back().color.red(), 252);
    }

    void labelPaintsItsGradient()
    {
        CLabel label(QString(), nullptr);
        label.resize(300, 20);
        label.SetBackColor(QColor(0, 0, 255), QColor(255, 0, 0), true);
        const QImage image = label.grab().toImage();
        // At 300 pixels each strip is 3 wide, so column 1 lies in the first strip and has the
        // exact start colour.
        QCOMPARE(image.pixelColor(1, 10), QColor(0, 0, 255));
        const QColor right = image.pixelColor(image.width() - 1, 10);
        // The last strip stops one step before the end colour, with red near 252 and blue near 3,
        // so the check allows a margin.
        QVERIFY(right.red() > 240 && right.blue() < 15);
        // A solid background replaces the gradient.
        label.SetBackColor(Qt::green);
        QCOMPARE(label.grab().toImage().pixelColor(150, 10), QColor(Qt::green));
    }

    void labelBlinksTextAndStops()
    {
        CLabel label(QStringLiteral("Step 1:"), nullptr);
        label.SetBackColor(Qt::white);
        label.SetForeColor(Qt::black);
        // Blinking starts in the off phase, so the text takes the background colour immediately
        // and not after the first tick.
        label.StartTextBlink(true);
        QVERIFY(label.IsBlinkTimerRunning());
        QCOMPARE(label.Blink(), CLabel::BlinkMode::Text);
        QCOMPARE(label.CurrentTextColor(), QColor(Qt::white)); // off: the background's colour
        QTRY_COMPARE_WITH_TIMEOUT(label.CurrentTextColor(), QColor(Qt::black), 2000);
        // Waiting for black and then for white again proves that the timer keeps running past its
        // first change.
        QTRY_COMPARE_WITH_TIMEOUT(label.CurrentTextColor(), QColor(Qt::white), 2000);
        // Stopped just after the text was seen in its off phase, so the black expected below shows
        // that stopping restores the text colour.
        label.StartTextBlink(false);
        QVERIFY(!label.IsBlinkTimerRunning());
        QCOMPARE(label.Blink(), CLabel::BlinkMode::None);
        QCOMPARE(label.CurrentTextColor(), QColor(Qt::black));
        label.StartBackBlink(true);
        QVERIFY(label.IsBlinkTimerRunning());
        QCOMPARE(label.Blink(), CLabel::BlinkMode::Background);
        label.StartBackBlink(false);
        QVERIFY(!label.IsBlinkTimerRunning());
    }

    void labelLinks_data()
    {
        QTest::addColumn<bool>("mail");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("notify");
        QTest::addColumn<QString>("opened");
        QTest::newRow("web, its own text") << false << "" << false << "https://www.trevanne.example/";
        QTest::newRow("web, a target") << false << "https://example.org/guide" << false
                                       << "https://example.org/guide";
        // For mail, the mailto: prefix is put before the label's text as it stands, even when that
        // text is a web address.
        QTest::newRow("mail") << true << "" << false << "mailto:https://www.trevanne.example/";
        // With notify set, the click is reported through the signal and no address is opened.
        QTest::newRow("parent told instead") << false << "" << true << "";
    }
    void labelLinks()
    {
        QFETCH(bool, mail);
        QFETCH(QString, target);
        QFETCH(bool, notify);
        QFETCH(QString, opened);
        CLabel label(QStringLiteral("https://www.trevanne.example/"), nullptr);
        // The linkClicked signal carries the control id, which lets a parent tell several labels
        // apart.
        SetControlId(&label, 1040);
        label.resize(200, 20);
        QStringList urls;
        // Collects the addresses, so no browser or mail program starts during the test.
        label.SetUrlOpener([&](const QUrl& url) { urls << url.toString(); });
        QSignalSpy clicks(&label, &CLabel::linkClicked);
        QTest::mouseClick(&label, Qt::LeftButton); // no link yet: nothing happens
        QVERIFY(urls.isEmpty());
        if (mail)
            label.SetMailLink(true, notify);
        else
            label.SetWebLink(true, notify);
        // An empty target makes the label fall back to its own text, as the first row expects.
        label.SetLinkTarget(target);
        QTest::mouseClick(&label, Qt::LeftButton);
        QCOMPARE(urls, opened.isEmpty() ? QStringList() : QStringList{opened});
        QCOMPARE(clicks.count(), notify ? 1 : 0);
        if (notify)
            QCOMPARE(clicks.front().front().toInt(), 1040);
    }

    void labelShadowAndRotationPaint()
    {
        CLabel label(QStringLiteral("WWWW"), nullptr);
        label.resize(120, 120);
        label.SetBackColor(Qt::white);
        label.SetForeColor(Qt::black);
        // Large letters give strokes thick enough to contain pixels of nearly full colour, which
        // both pixel searches below depend on.
        label.SetPointSize(20);
        label.SetShadowText(true, true);
        label.SetHighlightColor(Qt::red);
        const QImage shadowed = label.grab().toImage();
        bool red = false;
        for (int y = 0; y < shadowed.height() && !red; ++y)
            for (int x = 0; x < shadowed.width() && !red; ++x)
                red = shadowed.pixelColor(x, y).red() > 200 && shadowed.pixelColor(x, y).green() < 60;
        QVERIFY(red);
        // Turned by 90 degrees the text stands upright: taller than it is wide.
        label.SetShadowText(false);
        // The shadow has to be off by now: pure red has a lightness of about 127, so the search
        // below would count shadow pixels as text.
        label.SetRotation(90, true);
        const QImage turned = label.grab().toImage();
        // The box starts inside out, so the first dark pixel sets all four sides. If there is
        // none, right stays at -1 and left at the image width, which the check after the loops
        // catches.
        int left = turned.width(), right = -1, top = turned.height(), bottom = -1;
        for (int y = 0; y < turned.height(); ++y)
            for (int x = 0; x < turned.width(); ++x)
                if (turned.pixelColor(x, y).lightness() < 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        QVERIFY(right >= left);
        // Four wide letters in a row are wider than they are tall, so a box taller than wide can
        // only come from the rotation.
        QVERIFY(bottom - top > right - left);
    }
};

// Entry point for the test runner. The tests create and grab widgets, so a QApplication must exist
// before this is called.
int RunDialogTests(int argc, char** argv)
{
    DialogTests tests;
    // qExec returns the number of failed tests, so 0 means that all of them passed.
    return QTest::qExec(&tests, argc, argv);
}

#include "dialogs_test.moc"
