#pragma once
// The small modal dialogs the document and the workers ask for: Report, Confirm overwrite,
// Password Required, Settings and About. Controls carry their template identifiers
// (ui/ControlId.h).

#include "app/String.h"

#include <QDialog>

#include <functional>
#include <optional>

class DamageMapWidget;
class QLineEdit;
class QPlainTextEdit;
struct ArchiveMap;

class CReportDlg : public QDialog {
    Q_OBJECT
public:
    CReportDlg(const String& report, QWidget* parent);
    QString ReportText() const;
    // The map of the archive file above the text (nothing for an empty map); onEntry hears
    // the full name of an entry clicked on it.
    void ShowMap(const ArchiveMap& map, std::function<void(const String&)> onEntry);
    DamageMapWidget* MapWidget() const { return m_map; }

private:
    QPlainTextEdit* m_text;
    DamageMapWidget* m_map = nullptr;
};

class COverwriteDlg : public QDialog {
    Q_OBJECT
public:
    COverwriteDlg(const String& fileName, QWidget* parent);
    // 1 Yes, 2 Yes to all, 3 No, 4 Cancel, 5 No to All (the OverwriteAnswer codes); 0 until a
    // button was pressed.
    int Choice() const { return m_nChoice; }

protected:
    void reject() override;

private:
    void Choose(int choice);
    int m_nChoice = 0;
};

class CPasswordDlg : public QDialog {
    Q_OBJECT
public:
    explicit CPasswordDlg(QWidget* parent);
    String Password() const;

private:
    QLineEdit* m_edit;
};

// The Password Required dialog; nothing on Cancel.
std::optional<String> AskForPassword(QWidget* parent);

class QCheckBox;
class QLabel;
class QRadioButton;
class QSpinBox;

class CSettingsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSettingsDlg(QWidget* parent);
    // How "..." asks for a folder; tests replace it. An empty answer changes nothing.
    void SetFolderChooser(std::function<QString(const QString& current)> chooser)
    {
        m_chooseFolder = std::move(chooser);
    }

protected:
    void accept() override;

private:
    QLineEdit* m_folder;
    QCheckBox* m_showReport;
    QCheckBox* m_skipDamaged;
    QCheckBox* m_deepRecovery;
    QSpinBox* m_placeholder;
    QLabel* m_placeholderCaption = nullptr;
    QLabel* m_placeholderHex = nullptr;
    QRadioButton* m_openIn[3];
    QRadioButton* m_rateLeft;
    QRadioButton* m_rateCompressed;
    std::function<QString(const QString&)> m_chooseFolder;
};

void ShowAboutBox(QWidget* parent);
