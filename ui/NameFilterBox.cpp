/*
 * A name filter field that takes the focus on the Find shortcut and hands it back to the rows
 * through a callback.
 */
#include "ui/NameFilterBox.h"

#include <QKeyEvent>
#include <QShortcut>

#include <utility>

NameFilterBox::NameFilterBox(std::function<void()> toRows, QWidget* parent)
    : QLineEdit(parent), m_toRows(std::move(toRows))
{
    setObjectName(QStringLiteral("filterBox"));
    setPlaceholderText(QStringLiteral("Filter by name (Ctrl+F)"));
    setClearButtonEnabled(true);
    // Owned by the parent and valid for its whole window, so it works wherever the focus is.
    auto* find = new QShortcut(QKeySequence::Find, parent);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &NameFilterBox::TakeFocus);
}

void NameFilterBox::TakeFocus()
{
    setFocus(Qt::ShortcutFocusReason);
    selectAll();
}

void NameFilterBox::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Only Escape drops the filter; Down and Enter keep it.
        if (key == Qt::Key_Escape)
            clear();
        m_toRows();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
