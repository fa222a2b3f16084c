/*
 * Builds a question with three buttons and turns the click into two flags that the caller reads
 * once the dialog has closed. Open and Add both end in Choose, which stores the answer and
 * accepts; Cancel goes straight to reject and leaves the flags at their initial false.
 */
#include "ui/OpenOrAddDlg.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CDroppedDlg::CDroppedDlg(QWidget* parent)
    : QDialog(parent), m_open(new QPushButton(QStringLiteral("Open Zip File"), this)),
      m_add(new QPushButton(QStringLiteral("Add as file"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setWindowTitle(QStringLiteral("Open or add?"));
    setObjectName(QStringLiteral("CDroppedDlg"));
    m_open->setObjectName(QStringLiteral("button1022"));
    m_add->setObjectName(QStringLiteral("button1021"));
    m_cancel->setObjectName(QStringLiteral("button2"));

    auto* text = new QLabel(QStringLiteral("The file you've dropped here can be either opened in Keldor or added to "
                                           "the current/new Zip File.\n\nWhat would you like to to?"),
                            this);
    text->setWordWrap(true);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_open);
    buttons->addWidget(m_add);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(line);
    layout->addLayout(buttons);
    // Enter opens the archive unless another button has the focus.
    m_open->setDefault(true);

    connect(m_open, &QPushButton::clicked, this, [this] { Choose(false); });
    connect(m_add, &QPushButton::clicked, this, [this] { Choose(true); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CDroppedDlg::Choose(bool addAsFile)
{
    // Both flags are set before accept() ends the dialog. AddAsFile() means something only when
    // Proceed() is true, because its false also stands for Cancel.
    m_bProceed = true;
    m_bAddAsFile = addAsFile;
    accept();
}
