/*
 * Words the notices about a damaged archive or a lone volume of a split set, and shows them in a
 * label. The two text functions build plain text from the facts and counts handed to them and keep
 * no state. ShowNotice escapes that text, adds a warning sign and, on request, the join link, and
 * hides the label when the text is empty. Markup returned by the text functions would therefore
 * appear literally.
 */
#include "ui/DamageBanner.h"

#include "ui/EntryListModel.h"

#include <QFileInfo>

// The first sentence depends on which end of the set was opened, the second on whether other
// volumes are missing.
QString SplitVolumeNoticeText(const QString& fileName, const SplitVolumeFacts& facts)
{
    QStringList missing;
    // Directories are cut off, so "/data/set.z01" is listed as "set.z01".
    for (const std::string& name : facts.missing)
        missing << QFileInfo(QString::fromStdString(name)).fileName();
    QString notice = facts.last ? QStringLiteral("%1 is the last of the %2 volumes of a split archive, not a whole "
                                                 "archive: a test or repair of it alone finds damage that is not there.")
                                      .arg(fileName)
                                      .arg(facts.volumes)
                                : QStringLiteral("%1 is the first volume of a split archive, not a whole archive: its "
                                                 "directory is in the last volume (.zip).")
                                      .arg(fileName);
    if (missing.isEmpty())
        notice += QStringLiteral(" Join the volumes into one archive first.");
    else
        notice += QStringLiteral(" The other volumes are not all beside it (missing: %1): what they hold cannot be "
                                 "read until they are found and joined.")
                      .arg(missing.join(QStringLiteral(", ")));
    return notice;
}

// Up to four parts are added in a fixed order: unreadable directory, failed files, salvaged rows,
// State summary. Each later part puts a space before itself only if something precedes it, so with
// nothing to report the result stays empty and ShowNotice hides the bar. testedWhole matters only
// when headerDamaged is set.
QString DamageNoticeText(bool headerDamaged, int corruptFound, const EntryListModel& model, bool testedWhole)
{
    QString notice;
    const QString rebuilt = QStringLiteral("This Zip File is damaged: its central directory could not be read, so "
                                           "Keldor rebuilt the list of files from the local file headers.");
    // Once the whole archive is tested, the advice to test it is done with.
    if (headerDamaged && !testedWhole)
        notice = rebuilt + QStringLiteral(" Test it to find the corrupt files, or repair it to make a working copy.");
    else if (headerDamaged && corruptFound == 0)
        notice = rebuilt + QStringLiteral(" The test found no corrupt files; repair it to make a working copy with a "
                                          "directory.");
    else if (headerDamaged)
        notice = rebuilt + QStringLiteral(" Repair it to make a working copy.");
    if (corruptFound > 0) {
        if (!notice.isEmpty())
            notice += QLatin1Char(' ');
        notice += corruptFound == 1 ? QStringLiteral("1 file failed its test; it is marked in red.")
                                    : QStringLiteral("%1 files failed their test; they are marked in red.")
                                          .arg(corruptFound);
    }
    // A repaired copy: the rows its repair could only salvage in part.
    if (const int salvaged = model.SalvagedCopyCount(); salvaged > 0) {
        if (!notice.isEmpty())
            notice += QLatin1Char(' ');
        notice += salvaged == 1 ? QStringLiteral("1 file of this Zip File was salvaged by a repair from a damaged "
                                                 "entry: only part of it may be here; it is marked in the State column.")
                                : QStringLiteral("%1 files of this Zip File were salvaged by a repair from damaged "
                                                 "entries: only part of each may be here; they are marked in the "
                                                 "State column.")
                                      .arg(salvaged);
    }
    // What kinds of trouble, so the user knows at once whether a password or a repair helps.
    QStringList kinds;
    // The order here is the order in the sentence; a state left out of this list is not counted
    // there.
    for (const RowDamage damage : {RowDamage::CorruptData, RowDamage::CutShort, RowDamage::WrongPassword,
                                   RowDamage::MissingPassword, RowDamage::Failed, RowDamage::NotChecked}) {
        const int count = model.CountOf(damage);
        if (count > 0)
            kinds.push_back(QStringLiteral("%1 %2").arg(count).arg(EntryListModel::DamageText(damage)));
    }
    // Corrupt or cut-short rows alone do not bring up the State sentence: with corruptFound at 0
    // it needs a row that failed, was not checked, or has a wrong or missing password. Once shown,
    // it lists all the kinds collected above.
    if (!kinds.isEmpty() && (corruptFound > 0 || model.CountOf(RowDamage::Failed) > 0 ||
                             model.CountOf(RowDamage::WrongPassword) > 0 ||
                             model.CountOf(RowDamage::MissingPassword) > 0 ||
                             model.CountOf(RowDamage::NotChecked) > 0)) {
        if (!notice.isEmpty())
            notice += QLatin1Char(' ');
        notice += QStringLiteral("State: %1.").arg(kinds.join(QStringLiteral(", ")));
    }
    return notice;
}

DamageBanner::DamageBanner(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("damageBar"));
    setWordWrap(true);
    setMargin(6);
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The selector matches the object name set above; renaming only one of them loses the colours.
    setStyleSheet(QStringLiteral(
        "QLabel#damageBar { background: #fff1c2; color: #3a2a00; border-bottom: 1px solid #d9b54a; }"));
    hide();
}

void DamageBanner::ShowNotice(const QString& notice, bool joinLink)
{
    // The label renders rich text, so an ampersand or angle bracket in a file name must be escaped
    // to appear as typed. The link is added afterwards, or its own tag would be escaped too.
    QString html = QStringLiteral("\u26a0  ") + notice.toHtmlEscaped();
    if (joinLink)
        html += QStringLiteral(" <a href=\"%1\">Join the volumes...</a>").arg(QLatin1String(kJoinVolumesLink));
    setText(html);
    setVisible(!notice.isEmpty());
}
