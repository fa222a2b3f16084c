#pragma once
// The notice above the list about damage Keldor found, and the yellow bar that shows it.

#include "operations/ArchiveProbe.h"

#include <QLabel>

class EntryListModel;

// The link in the notice of a split volume that opens the merge wizard on its set.
inline constexpr const char* kJoinVolumesLink = "join";

// What the notice says about one volume of a split set opened alone: it is not a whole
// archive, so what a test or repair of it finds is not damage; how to join the set, or which
// volumes are missing beside it. Plain text (the banner adds the link).
QString SplitVolumeNoticeText(const QString& fileName, const SplitVolumeFacts& facts);

// What the notice says about an open archive: a central directory that could not be read, the
// files that failed their test, and how many rows have each kind of trouble (so the user knows
// at once whether a password or a repair helps). Empty when there is nothing to say.
// testedWhole: every entry has been tested since the archive was opened.
QString DamageNoticeText(bool headerDamaged, int corruptFound, const EntryListModel& model, bool testedWhole = false);

class DamageBanner : public QLabel {
public:
    explicit DamageBanner(QWidget* parent);
    // Shows the notice, or hides the bar when it is empty; with joinLink, a link after it
    // offers to join the volumes of the set (linkActivated with kJoinVolumesLink).
    void ShowNotice(const QString& notice, bool joinLink = false);
};
