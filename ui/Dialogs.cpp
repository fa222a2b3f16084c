#include "ui/Dialogs.h"

#include "ui/QtFrontend.h"
#include "app/AppConstants.h"
#include "app/FileHelpers.h"
#include "app/Settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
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
#include <QVBoxLayout>

CReportDlg::CReportDlg(const String& report, QWidget* parent) : QDialog(parent), m_text(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("Report"));
    m_text->setObjectName(QStringLiteral("reportText"));
    m_text->setReadOnly(true);
    m_text->setPlainText(DisplayText(report));
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(520, 360);
}

QString CReportDlg::ReportText() const
{
    return m_text->toPlainText();
}

COverwriteDlg::COverwriteDlg(const String& fileName, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Confirm overwrite"));
    // No close box: the user answers with one of the four buttons (Escape counts as Cancel).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* name = new QLineEdit(DisplayText(fileName), this);
    name->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(new QLabel(QStringLiteral("This file already exists. Overwrite it?"), this));
    auto* row = new QHBoxLayout;
    const struct {
        const char* text;
        int choice;
    } buttons[] = {{"Yes", 1}, {"Yes to all", 2}, {"No", 3}, {"Cancel", 4}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), this);
        button->setObjectName(QString::fromLatin1(b.text));
        if (b.choice == 1)
            button->setDefault(true);
        const int choice = b.choice;
        connect(button, &QPushButton::clicked, this, [this, choice] { Choose(choice); });
        row->addWidget(button);
    }
    layout->addLayout(row);
}

void COverwriteDlg::Choose(int choice)
{
    m_nChoice = choice;
    done(choice == 4 ? QDialog::Rejected : QDialog::Accepted);
}

void COverwriteDlg::reject()
{
    if (m_nChoice == 0)
        m_nChoice = 4;
    QDialog::reject();
}

CPasswordDlg::CPasswordDlg(QWidget* parent) : QDialog(parent), m_edit(new QLineEdit(this))
{
    setWindowTitle(QStringLiteral("Password Required"));
    m_edit->setEchoMode(QLineEdit::Password);
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Zip File Password:"), this), 0, 0);
    layout->addWidget(m_edit, 0, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box, 1, 0, 1, 2);
}

String CPasswordDlg::Password() const
{
    return String(m_edit->text().toUtf8().toStdString());
}

std::optional<String> AskForPassword(QWidget* parent)
{
    CPasswordDlg dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Password();
}

CSettingsDlg::CSettingsDlg(QWidget* parent)
    : QDialog(parent), m_folder(new QLineEdit(this)),
      m_showReport(new QCheckBox(QStringLiteral("show a report after extracting (repairing) corrupt files"), this)),
      m_skipDamaged(new QCheckBox(QStringLiteral("don't extract (repair) corrupt files during batch operations"), this)),
      m_openIn{new QRadioButton(QStringLiteral("Keldor"), this),
               new QRadioButton(QStringLiteral("default archiver"), this),
               new QRadioButton(QStringLiteral("don't open"), this)},
      m_rateLeft(new QRadioButton(QStringLiteral("percent left of original size"), this)),
      m_rateCompressed(new QRadioButton(QStringLiteral("percent compressed"), this))
{
    setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Folder for temporary files:"), this));
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folder);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setFixedWidth(32);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Select temporary folder"),
                                                                 m_folder->text());
        if (!chosen.isEmpty())
            m_folder->setText(chosen);
    });
    folderRow->addWidget(browse);
    layout->addLayout(folderRow);
    layout->addWidget(new QLabel(QStringLiteral("Show reports:"), this));
    layout->addWidget(m_showReport);
    layout->addWidget(new QLabel(QStringLiteral("Skip damaged files:"), this));
    layout->addWidget(m_skipDamaged);
    layout->addWidget(new QLabel(QStringLiteral("When finished repairing, open the repaired Zip File in:"), this));
    auto* openRow = new QHBoxLayout;
    auto* openGroup = new QButtonGroup(this);
    for (auto* button : m_openIn) {
        openGroup->addButton(button);
        openRow->addWidget(button);
    }
    layout->addLayout(openRow);
    layout->addWidget(new QLabel(QStringLiteral("Display compression rate as:"), this));
    auto* rateRow = new QHBoxLayout;
    auto* rateGroup = new QButtonGroup(this);
    rateGroup->addButton(m_rateCompressed);
    rateGroup->addButton(m_rateLeft);
    rateRow->addWidget(m_rateCompressed);
    rateRow->addWidget(m_rateLeft);
    layout->addLayout(rateRow);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    m_folder->setText(QString::fromUtf8(theSettings.m_strTempFolder.c_str()));
    m_showReport->setChecked(theSettings.m_bShowReport);
    m_skipDamaged->setChecked(theSettings.m_bSkipDamaged);
    const int open = theSettings.m_nOpenWhenDone - 1;
    m_openIn[open >= 0 && open < 3 ? open : 0]->setChecked(true);
    (theSettings.m_bRateAsSaving ? m_rateCompressed : m_rateLeft)->setChecked(true);
}

void CSettingsDlg::accept()
{
    String folder(m_folder->text().toUtf8().toStdString());
    CreateDirectoryChain(folder);
    if (PathExists(folder, true)) {
        theSettings.m_strTempFolder = folder;
    } else {
        Settings defaults;
        defaults.SetDefaults();
        theSettings.m_strTempFolder = defaults.m_strTempFolder;
    }
    theSettings.m_bShowReport = m_showReport->isChecked();
    theSettings.m_bSkipDamaged = m_skipDamaged->isChecked();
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
    QMessageBox::about(parent, QStringLiteral("About ") + product,
                       QStringLiteral("<b>%1</b> version %2<br><br>"
                                      "Opens, tests, extracts and repairs Zip Files, damaged ones included.")
                           .arg(product, version));
}
