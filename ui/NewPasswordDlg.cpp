/*
 * Collects a password and an encryption method through widgets that Password() and Method() read
 * back directly. An edit that changes either field runs Update(), which compares the two texts and
 * sets the warning and the OK button from the result. accept() makes the same comparison again, so
 * the dialog cannot be accepted with differing texts. The list rows and kMethods are tied together
 * by index alone.
 */
#include "ui/NewPasswordDlg.h"

#include "ui/DialogParts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace {

// In the order of the list; the first is the default.
constexpr std::array<CZipArchive::Encryption, 3> kMethods = {
    CZipArchive::Encryption::Aes256, CZipArchive::Encryption::Aes128, CZipArchive::Encryption::Traditional};

} // namespace

CNewPasswordDlg::CNewPasswordDlg(CZipArchive::Encryption method, QWidget* parent)
    : QDialog(parent), m_password(new QLineEdit(this)), m_again(new QLineEdit(this)), m_method(new QComboBox(this)),
      m_mismatch(new QLabel(QStringLiteral("The passwords do not match."), this))
{
    setWindowTitle(QStringLiteral("Password for New Files"));
    m_password->setObjectName(QStringLiteral("newPassword"));
    m_again->setObjectName(QStringLiteral("newPasswordAgain"));
    m_method->setObjectName(QStringLiteral("newPasswordMethod"));
    for (QLineEdit* edit : {m_password, m_again}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setMinimumWidth(220);
        connect(edit, &QLineEdit::textChanged, this, &CNewPasswordDlg::Update);
    }
    // Labels must stay in the order of kMethods, because Method() uses the row as an index into
    // it: row 1 reads AES-128 and gives kMethods[1].
    m_method->addItems({QStringLiteral("AES-256"), QStringLiteral("AES-128"), QStringLiteral("ZipCrypto (weak)")});
    // A method not found in kMethods leaves row 0 selected, which the combo box made current when
    // its first item was added.
    for (std::size_t i = 0; i < kMethods.size(); ++i)
        if (kMethods[i] == method)
            m_method->setCurrentIndex(static_cast<int>(i));
    m_mismatch->setStyleSheet(QStringLiteral("color: #b00000"));
    // The dialog does not jump as the warning comes and goes.
    QSizePolicy keep = m_mismatch->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_mismatch->setSizePolicy(keep);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Password:"), m_password);
    form->addRow(QStringLiteral("Confirm password:"), m_again);
    form->addRow(QStringLiteral("Encryption:"), m_method);
    layout->addLayout(form);
    layout->addWidget(m_mismatch);
    layout->addWidget(new QLabel(QStringLiteral("Files you add from now on are encrypted until the Zip File is "
                                                "closed.\nLeave both empty to add files unencrypted."),
                                 this));
    layout->addWidget(SeparatorLine(this));
    layout->addLayout(OkCancelRow(this, 1));
    // OK is recognised as the default button, so this search has to come after OkCancelRow has
    // made the buttons. Without a default button m_ok stays null, which Update() allows for.
    for (auto* button : findChildren<QPushButton*>())
        if (button->isDefault())
            m_ok = button;
    m_password->setFocus();
    Update();
}

String CNewPasswordDlg::Password() const
{
    return String(m_password->text().toUtf8().toStdString());
}

CZipArchive::Encryption CNewPasswordDlg::Method() const
{
    // The index is -1 when no row is selected, for instance after Fill() with -1; the answer is
    // then AES-256.
    const int index = m_method->currentIndex();
    return index >= 0 && index < static_cast<int>(kMethods.size()) ? kMethods[static_cast<std::size_t>(index)]
                                                                   : kMethods[0];
}

// Two empty fields match as well, which keeps OK enabled for adding files unencrypted.
bool CNewPasswordDlg::Matches() const
{
    return m_password->text() == m_again->text();
}

void CNewPasswordDlg::Fill(const QString& password, const QString& again, int methodIndex)
{
    // Changed text emits textChanged, so Update() runs just as it does for typing.
    m_password->setText(password);
    m_again->setText(again);
    m_method->setCurrentIndex(methodIndex);
}

void CNewPasswordDlg::accept()
{
    // Enter reaches here too, whatever the button's state.
    if (!Matches())
        return;
    QDialog::accept();
}

// With "abc" and an empty second field OK is disabled but no warning shows; with "abc" and "abd"
// the warning shows too.
void CNewPasswordDlg::Update()
{
    // Said only once the second field has something to compare.
    m_mismatch->setVisible(!m_again->text().isEmpty() && !Matches());
    if (m_ok != nullptr)
        m_ok->setEnabled(Matches());
}
