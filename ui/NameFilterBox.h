#pragma once
// The filter box above the list (Ctrl+F): Escape gives up the filter, and Escape, Down, Return
// and Enter take the user on to the rows.

#include <QLineEdit>

#include <functional>

class NameFilterBox : public QLineEdit {
public:
    // `toRows` moves the focus on to the rows; Ctrl+F reaches the box anywhere in the window
    // that holds `parent`.
    NameFilterBox(std::function<void()> toRows, QWidget* parent);
    void TakeFocus();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> m_toRows;
};
