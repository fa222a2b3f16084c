#pragma once
// "Open or add?": asked when a single archive is dropped on the window.

#include <QDialog>

class QPushButton;

class CDroppedDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDroppedDlg(QWidget* parent);

    // Whether the user chose one of the two ways on (Cancel and the close box do not).
    bool Proceed() const { return m_bProceed; }
    bool AddAsFile() const { return m_bAddAsFile; }

    QPushButton* OpenButton() const { return m_open; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    void Choose(bool addAsFile);

    bool m_bProceed = false;
    bool m_bAddAsFile = false;
    QPushButton* m_open;
    QPushButton* m_add;
    QPushButton* m_cancel;
};
