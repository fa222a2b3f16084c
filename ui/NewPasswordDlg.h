#pragma once
// Asks for the password files added to the open archive are encrypted with: typed twice
// (hidden, OK only when both agree) and the method, AES-256 unless chosen otherwise. Both
// fields left empty mean files are added unencrypted.

#include "app/String.h"
#include "engine/zip/ZipArchive.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CNewPasswordDlg : public QDialog {
    Q_OBJECT
public:
    CNewPasswordDlg(CZipArchive::Encryption method, QWidget* parent);
    String Password() const;
    CZipArchive::Encryption Method() const;
    bool Matches() const;
    // For tests and screenshots: the fields as a user would fill them.
    void Fill(const QString& password, const QString& again, int methodIndex);

protected:
    void accept() override;

private:
    void Update();

    QLineEdit* m_password;
    QLineEdit* m_again;
    QComboBox* m_method;
    QLabel* m_mismatch;
    QPushButton* m_ok = nullptr;
};
