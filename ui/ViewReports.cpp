// What the workers' reports leave on the list (each damaged row's state, the offer to open a
// repaired copy) and previews the user edits and saves.

#include "ui/KeldorView.h"
#include "ui/QtText.h"

#include "ui/EntryViews.h"
#include "ui/PreviewWatcher.h"
#include "app/Settings.h"
#include "operations/EntryVerdict.h"
#include "operations/Workers.h"
#include "operations/ZipDoc.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>

#include <utility>

namespace {

// Damage a failure reason of the workers stands for.
RowDamage DamageOfFailure(const String& reason)
{
    if (reason.View() == kWrongPasswordReason)
        return RowDamage::WrongPassword;
    if (reason.View() == kPasswordMissingReason)
        return RowDamage::MissingPassword;
    return RowDamage::Failed;
}

} // namespace

void CKeldorView::ApplyReport(const ReportData& report)
{
    if (report.kind == ReportKind::Test && m_bWholeTestRunning)
        m_bTestedWhole = true;
    const int marked = m_model.MarkCorrupt(report.corrupt);
    m_nCorruptFound = std::max(m_nCorruptFound, marked);
    m_model.MarkSalvaged(report.damaged);
    for (std::size_t i = 0; i < report.failed.size(); ++i) {
        const String reason = i < report.failedReasons.size() ? report.failedReasons[i] : String();
        m_model.MarkDamage(report.failed[i], DamageOfFailure(reason), reason);
    }
    // Not checked (or, in a repair, kept unchecked): the password's state, or the reason.
    for (const UncheckedEntry& entry : report.unchecked) {
        const RowDamage damage = DamageOfFailure(entry.reason);
        m_model.MarkDamage(entry.name, damage == RowDamage::Failed ? RowDamage::NotChecked : damage, entry.reason);
    }
    // The report says which corrupt entries the archive ends inside of; their rows say so
    // once the worker is done, over the state it gave them.
    m_cutShortCheck.insert(m_cutShortCheck.end(), report.cutShort.begin(), report.cutShort.end());
    UpdateDamageBar();
}

bool CKeldorView::SelectEntry(const String& name)
{
    for (int row = 0; row < m_model.rowCount(); ++row) {
        if (m_model.FullName(row) != name)
            continue;
        QAbstractItemView* view = m_views->Active();
        const QModelIndex index = m_model.index(row, 0);
        view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
        view->scrollTo(index);
        return true;
    }
    return false;
}

void CKeldorView::AskPasswordAgain(const ReportData& report)
{
    // The entries the password did not open; the rest need no second run.
    std::vector<String> names;
    for (std::size_t i = 0; i < report.failed.size() && i < report.failedReasons.size(); ++i)
        if (report.failedReasons[i].View() == kWrongPasswordReason ||
            report.failedReasons[i].View() == kPasswordMissingReason)
            names.push_back(report.failed[i]);
    m_retryNames = std::move(names);
    m_bRetryPending = true;
}

void CKeldorView::MarkCutShort()
{
    const std::vector<String> names = std::exchange(m_cutShortCheck, {});
    if (!m_doc.IsArchiveOpen())
        return;
    bool changed = false;
    for (const String& name : names)
        changed = m_model.MarkDamage(name, RowDamage::CutShort) || changed;
    if (changed)
        UpdateDamageBar();
}

void CKeldorView::OnOperationEnded()
{
    if (m_previewName.IsEmpty())
        return;
    const String name = std::exchange(m_previewName, String());
    const QString path = std::exchange(m_previewPath, QString());
    if (QFileInfo(path).isFile()) {
        m_watchedArchive = m_doc.GetPathName();
        m_previews->Watch(name, path);
    }
}

void CKeldorView::OnArchiveChanged()
{
    // Previews belong to the archive they came from.
    if (m_doc.IsArchiveOpen() && m_doc.GetPathName().View() == m_watchedArchive.View())
        return;
    m_previews->Clear();
    m_updatesWanted.clear();
    m_watchedArchive = String();
}

void CKeldorView::OnPreviewChanged(const String& entryName, const QString& path)
{
    if (!m_doc.IsArchiveOpen() || m_doc.GetPathName().View() != m_watchedArchive.View())
        return;
    if (IsAnyOperationRunning() || IsBusy()) {
        m_updatesWanted.emplace_back(entryName, path); // asked once the worker is done
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Update Zip File"),
                    QStringLiteral("The file \"%1\" was changed after it was opened from the Zip File.\n\n"
                                   "Update it in the Zip File?")
                        .arg(ToQt(entryName)),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (RunDialog(box) != QMessageBox::Yes) {
        m_previews->Accept(path);
        return;
    }
    if (!m_doc.CanAddFiles()) {
        RefuseDamagedAdd();
        return;
    }
    m_previews->Accept(path);
    // The entry is replaced: the old one goes, the edited file comes in under the same name
    // (the temporary folder is the root it was extracted below).
    String root = theSettings.m_strTempFolder;
    root.TrimTrailingBackslashes();
    m_doc.RemoveEntries({entryName});
    StartOrQueueAdd({ZAT_DATA{FromQt(path), root}});
}
