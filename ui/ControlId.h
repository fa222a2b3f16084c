#pragma once
// Dialog controls keep the identifiers of the dialog templates they come from, so that
// callers and tests can find "edit 1034" or "button 1038" in a laid-out Qt dialog.

#include <QVariant>
#include <QWidget>

inline void SetControlId(QWidget* control, int id)
{
    control->setProperty("controlId", id);
}

inline int ControlIdOf(const QWidget* control)
{
    const QVariant id = control->property("controlId");
    return id.isValid() ? id.toInt() : 0;
}

// The control with this identifier below root; nullptr when there is none.
template <typename Widget = QWidget>
Widget* FindControl(const QWidget* root, int id)
{
    for (Widget* child : root->findChildren<Widget*>())
        if (ControlIdOf(child) == id)
            return child;
    return nullptr;
}
