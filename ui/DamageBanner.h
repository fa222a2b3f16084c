#pragma once
// The notice above the list about damage Keldor found, and the yellow bar that shows it.

#include <QLabel>

class EntryListModel;

// What the notice says about an open archive: a central directory that could not be read, the
// files that failed their test, and how many rows have each kind of trouble (so the user knows
// at once whether a password or a repair helps). Empty when there is nothing to say.
QString DamageNoticeText(bool headerDamaged, int corruptFound, const EntryListModel& model);

class DamageBanner : public QLabel {
public:
    explicit DamageBanner(QWidget* parent);
    // Shows the notice, or hides the bar when it is empty.
    void ShowNotice(const QString& notice);
};
