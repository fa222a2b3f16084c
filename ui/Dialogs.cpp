/*
 * Implements the report window, the overwrite question, the password prompt, the settings and the
 * about box. The dialog classes build their controls in their constructors and number them through
 * SetControlId. Answers leave in different ways: the overwrite dialog records a choice number, and
 * the password prompt yields text or nothing. The settings dialog copies theSettings into its
 * controls when built and writes them back only in accept, so Cancel changes nothing there.
 */
#include "ui/Dialogs.h"

#include "ui/ControlId.h"
#include "ui/DamageMapWidget.h"
#include "ui/QtText.h"
#include "ui/DialogParts.h"
#include "ui/QtFrontend.h"
#include "app/AppConstants.h"
#include "app/FileHelpers.h"
#include "app/Settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

// The text reaches the window's edges, so the outer layout has no side margins and the button row
// brings its own. ReportText later gives back the text as displayed, after DisplayText.
CReportDlg::CReportDlg(const String& report, QWidget* parent) : QDialog(parent), m_text(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("Report"));
    UsePlainBackground(this);
    m_text->setObjectName(QStringLiteral("reportText"));
    SetControlId(m_text, 1010);
    m_text->setReadOnly(true);
    m_text->setPlainText(DisplayText(report));
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A long report stays readable with the mouse: the vertical bar comes when it is needed.
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    SetControlId(close, 1);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->addWidget(m_text, 1);
    layout->addWidget(SeparatorLine(this));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 0, 6, 0);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(520, 360);
}

QString CReportDlg::ReportText() const
{
    return m_text->toPlainText();
}

// Adds at most one map per dialog: a second call, or an empty map, does nothing. The strip goes
// above the text and the window grows with it, so the text keeps its room. A click on an entry is
// handed to onEntry, which may be empty, and does not itself close the dialog.
void CReportDlg::ShowMap(const ArchiveMap& map, std::function<void(const String&)> onEntry)
{
    if (map.IsEmpty() || m_map != nullptr)
        return;
    m_map = new DamageMapWidget(this);
    m_map->SetMap(map);
    m_map->setToolTip(QString()); // each segment has its own
    connect(m_map, &DamageMapWidget::entryClicked, this,
            [onEntry = std::move(onEntry)](const QString& name) {
                if (onEntry)
                    onEntry(FromQt(name));
            });
    auto* box = new QVBoxLayout;
    box->setContentsMargins(6, 6, 6, 0);
    box->addWidget(m_map);
    // The cast holds because the constructor installs a QVBoxLayout; another layout type there
    // would break it.
    static_cast<QVBoxLayout*>(layout())->insertLayout(0, box);
    // The strip's hint is 22 + 6 + 2 * 18 = 64 pixels, so a window still 360 high becomes 430.
    resize(width(), height() + m_map->sizeHint().height() + 6);
}

COverwriteDlg::COverwriteDlg(const String& fileName, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Confirm overwrite"));
    // No close box: the user answers with one of the five buttons (Escape counts as Cancel).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    UsePlainBackground(this);
    auto* name = new QLineEdit(DisplayText(fileName), this);
    SetControlId(name, 1017);
    name->setReadOnly(true);
    name->setFrame(false);
    name->setFocusPolicy(Qt::NoFocus); // Enter goes to the default button, Yes
    name->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(new QLabel(QStringLiteral("This file already exists. Overwrite it?"), this));
    auto* row = new QHBoxLayout;
    // Listed from left to right. Control number and choice are separate numberings: "No to All" is
    // control 1013 but choice 5, and Cancel is control 2 but choice 4. Choose and reject depend on
    // 4 being Cancel.
    const struct {
        const char* text;
        int id;
        int choice;
    } buttons[] = {{"Yes", 1, 1},          {"Yes to all", 1012, 2}, {"No", 1015, 3},
                   {"No to All", 1013, 5}, {"Cancel", 2, 4}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), this);
        button->setObjectName(QString::fromLatin1(b.text));
        SetControlId(button, b.id);
        if (b.choice == 1) {
            button->setDefault(true);
            button->setFocus();
        }
        // Copied because the buttons array is gone by the time a button is clicked.
        const int choice = b.choice;
        connect(button, &QPushButton::clicked, this, [this, choice] { Choose(choice); });
        row->addWidget(button);
    }
    layout->addLayout(row);
}

// The choice is stored before done() ends the dialog. The result is Accepted even for No and No to
// All, so only m_nChoice tells the answers apart: No gives 3 with Accepted, Cancel gives 4 with
// Rejected.
void COverwriteDlg::Choose(int choice)
{
    m_nChoice = choice;
    done(choice == 4 ? QDialog::Rejected : QDialog::Accepted);
}

// Escape arrives here, while the Cancel button goes through Choose and done(). A choice of 0 means
// that no button has answered yet, and is recorded as Cancel.
void COverwriteDlg::reject()
{
    if (m_nChoice == 0)
        m_nChoice = 4;
    QDialog::reject();
}

CPasswordDlg::CPasswordDlg(QWidget* parent) : QDialog(parent), m_edit(new QLineEdit(this))
{
    setWindowTitle(QStringLiteral("Password Required"));
    SetControlId(m_edit, 1028);
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setMinimumWidth(200);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Zip File Password:"), this));
    row->addWidget(m_edit, 1);
    layout->addLayout(row);
    layout->addWidget(SeparatorLine(this));
    layout->addLayout(OkCancelRow(this, 1));
    m_edit->setFocus();
}

// The password leaves as UTF-8, so a letter outside ASCII takes more than one byte: an e with an
// acute accent becomes C3 A9.
String CPasswordDlg::Password() const
{
    return String(m_edit->text().toUtf8().toStdString());
}

// Cancel gives nullopt, while OK on an empty field gives an empty string, so the caller can tell
// the two apart.
std::optional<String> AskForPassword(QWidget* parent)
{
    CPasswordDlg dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Password();
}

// Creates the controls, arranges and connects them, and only then fills them from theSettings. The
// folder picker is kept in m_chooseFolder; it returns an empty string when cancelled, which the
// browse button takes as no change.
CSettingsDlg::CSettingsDlg(QWidget* parent)
    : QDialog(parent), m_folder(new QLineEdit(this)),
      m_showReport(new QCheckBox(QStringLiteral("show a report after extracting (repairing) corrupt files"), this)),
      m_skipDamaged(new QCheckBox(QStringLiteral("don't extract (repair) corrupt files during batch operations"), this)),
      m_deepRecovery(new QCheckBox(QStringLiteral("Recover data after damaged spots (the file will contain gaps)"),
                                   this)),
      m_placeholder(new QSpinBox(this)),
      m_openIn{new QRadioButton(QStringLiteral("Keldor"), this),
               new QRadioButton(QStringLiteral("default archiver"), this),
               new QRadioButton(QStringLiteral("don't open"), this)},
      m_rateLeft(new QRadioButton(QStringLiteral("percent left of original size"), this)),
      m_rateCompressed(new QRadioButton(QStringLiteral("percent compressed"), this)),
      m_chooseFolder([this](const QString& current) {
          return QFileDialog::getExistingDirectory(this, QStringLiteral("Select temporary folder"), current);
      })
{
    setWindowTitle(QStringLiteral("Settings"));
    SetControlId(m_folder, 1008);
    SetControlId(m_showReport, 1009);
    SetControlId(m_skipDamaged, 1011);
    m_deepRecovery->setObjectName(QStringLiteral("deepRecovery"));
    m_placeholder->setObjectName(QStringLiteral("placeholder"));
    m_placeholder->setRange(0, 255);
    SetControlId(m_openIn[0], 1014);
    SetControlId(m_openIn[1], 1016);
    SetControlId(m_openIn[2], 1018);
    SetControlId(m_rateLeft, 1020);
    SetControlId(m_rateCompressed, 1019);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Folder for temporary files:"), this));
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(0);
    folderRow->addWidget(m_folder);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    SetControlId(browse, 1007);
    browse->setAutoDefault(false);
    browse->setMaximumWidth(browse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
    connect(browse, &QPushButton::clicked, this, [this] {
        // Only the folder text changes; boxes the user has toggled keep their state.
        const QString chosen = m_chooseFolder(m_folder->text());
        if (!chosen.isEmpty())
            m_folder->setText(chosen);
    });
    folderRow->addWidget(browse);
    layout->addLayout(folderRow);
    layout->addSpacing(6);
    layout->addWidget(new QLabel(QStringLiteral("Show reports:"), this));
    layout->addWidget(m_showReport);
    layout->addSpacing(4);
    layout->addWidget(new QLabel(QStringLiteral("Skip damaged files:"), this));
    layout->addWidget(m_skipDamaged);
    layout->addWidget(m_deepRecovery);
    m_placeholderCaption = new QLabel(QStringLiteral("Fill the gaps with byte:"), this);
    m_placeholderCaption->setBuddy(m_placeholder);
    m_placeholderHex = new QLabel(this);
    m_placeholderHex->setObjectName(QStringLiteral("placeholderHex"));
    // Gaps are usually looked at in a hex viewer: show the byte the way it appears there.
    const auto showHex = [this](int value) {
        // Padding keeps two digits for the whole range: 10 becomes "a", then "A", then "0A", shown
        // as 0x0A.
        m_placeholderHex->setText(QStringLiteral("0x") +
                                  QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0')));
    };
    // The byte means something only while there are gaps to fill.
    const auto enableByte = [this](bool on) {
        m_placeholderCaption->setEnabled(on);
        m_placeholder->setEnabled(on);
        m_placeholderHex->setEnabled(on);
    };
    connect(m_placeholder, &QSpinBox::valueChanged, this, showHex);
    connect(m_deepRecovery, &QCheckBox::toggled, this, enableByte);
    auto* placeholderRow = new QHBoxLayout;
    // Indented under the box's text, to read as part of it.
    placeholderRow->setContentsMargins(style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_deepRecovery) +
                                           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_deepRecovery),
                                       0, 0, 0);
    placeholderRow->addWidget(m_placeholderCaption);
    placeholderRow->addWidget(m_placeholder);
    placeholderRow->addWidget(m_placeholderHex);
    placeholderRow->addStretch();
    layout->addLayout(placeholderRow);
    layout->addSpacing(6);
    layout->addWidget(new QLabel(QStringLiteral("When finished repairing, open the repaired Zip File in:"), this));
    auto* openRow = new QHBoxLayout;
    // The radio buttons of both questions share this dialog as parent and would otherwise exclude
    // one another. A group per question lets each keep its own answer.
    auto* openGroup = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        openGroup->addButton(m_openIn[i], i);
        openRow->addWidget(m_openIn[i]);
    }
    openRow->addStretch();
    layout->addLayout(openRow);
    layout->addSpacing(6);
    layout->addWidget(new QLabel(QStringLiteral("Display compression rate as:"), this));
    auto* rateRow = new QHBoxLayout;
    auto* rateGroup = new QButtonGroup(this);
    rateGroup->addButton(m_rateLeft, 0);
    rateGroup->addButton(m_rateCompressed, 1);
    rateRow->addWidget(m_rateCompressed);
    rateRow->addWidget(m_rateLeft);
    rateRow->addStretch();
    layout->addLayout(rateRow);
    layout->addSpacing(6);
    layout->addWidget(SeparatorLine(this));
    layout->addLayout(OkCancelRow(this, 1006));

    m_folder->setText(QString::fromUtf8(theSettings.m_strTempFolder.c_str()));
    m_showReport->setChecked(theSettings.m_bShowReport);
    m_skipDamaged->setChecked(theSettings.m_bSkipDamaged);
    m_deepRecovery->setChecked(theSettings.m_bDeepRecovery);
    // Only the low eight bits are kept, to fit the box's range: a stored 300 shows as 44, where
    // the box itself would have cut it to 255.
    m_placeholder->setValue(theSettings.m_nPlaceholder & 0xFF);
    // Setting a control to the value it already has sends no signal, so a stored 0 or an unchecked
    // box would leave the hex text empty and the byte controls enabled. Both helpers are therefore
    // run once directly.
    showHex(m_placeholder->value());
    enableByte(m_deepRecovery->isChecked());
    // Stored values count from 1 and the buttons from 0, so 2 selects "default archiver". A value
    // outside 1 to 3 falls back to the first button.
    const int open = theSettings.m_nOpenWhenDone - 1;
    m_openIn[open >= 0 && open < 3 ? open : 0]->setChecked(true);
    (theSettings.m_bRateAsSaving ? m_rateCompressed : m_rateLeft)->setChecked(true);
}

// OK leads here through OkCancelRow. The folder is settled first, then the other controls are
// copied to theSettings. The base class closes the dialog last, so the new values are in place
// once exec() returns.
void CSettingsDlg::accept()
{
    String folder(m_folder->text().trimmed().toUtf8().toStdString());
    // Temporary files may be decrypted entries: folders made here are the user's alone.
    if (!folder.IsEmpty())
        CreateDirectoryChain(folder, 0700);
    // Success is judged by looking for the folder, not by what CreateDirectoryChain reports. An
    // empty text, or a folder that is still absent, selects the default one.
    if (!folder.IsEmpty() && PathExists(folder, true)) {
        theSettings.m_strTempFolder = folder;
    } else {
        // The default is read from a separate Settings object, so the other fields of theSettings
        // are left alone.
        Settings defaults;
        defaults.SetDefaults();
        theSettings.m_strTempFolder = defaults.m_strTempFolder;
    }
    theSettings.m_bShowReport = m_showReport->isChecked();
    theSettings.m_bSkipDamaged = m_skipDamaged->isChecked();
    theSettings.m_bDeepRecovery = m_deepRecovery->isChecked();
    theSettings.m_nPlaceholder = m_placeholder->value();
    // Reverses the constructor's step: button 0 is stored as 1. The group keeps a single button
    // checked, so one assignment takes place.
    for (int i = 0; i < 3; ++i)
        if (m_openIn[i]->isChecked())
            theSettings.m_nOpenWhenDone = i + 1;
    theSettings.m_bRateAsSaving = m_rateCompressed->isChecked();
    QDialog::accept();
}

void ShowAboutBox(QWidget* parent)
{
    const QString product = QString::fromLatin1(keldor::kProductName);
    const QString version = QString::fromLatin1(keldor::kProductVersion);
    // One arg call fills in both values, so a percent sign in the first is not taken for a
    // placeholder.
    QMessageBox::about(parent, QStringLiteral("About ") + product,
                       QStringLiteral("<b>%1</b> version %2<br><br>"
                                      "Opens, tests, extracts and repairs Zip Files, damaged ones included.")
                           .arg(product, version));
}
