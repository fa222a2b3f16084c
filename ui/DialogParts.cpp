/*
 * Builds small parts that several dialogs use and asks before a file is replaced. The functions
 * keep no state, and the widgets they create belong to the parent or dialog passed in. AskSavePath
 * runs a whole file dialog, while ConfirmReplace only asks about a path the caller already has.
 */
#include "ui/DialogParts.h"

#include "ui/ControlId.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QMessageBox>
#include <QPalette>

QFrame* SeparatorLine(QWidget* parent, bool vertical)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void UsePlainBackground(QDialog* dialog)
{
    QPalette palette = dialog->palette();
    // Base is the colour behind text fields; using it for the window makes both look like one
    // surface.
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);
}

QStringList ZipFilterList()
{
    return {QStringLiteral("Zip Files (*.zip)"), QStringLiteral("All Files (*.*)")};
}

QString AskSavePath(QWidget* owner, const QString& caption, const QString& proposed, const QStringList& filters)
{
    QFileDialog dialog(owner, caption, proposed);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.value(0));
    const auto suffixFor = [](const QString& filter) {
        // "Zip Files (*.zip)" gives "zip"; a catch-all filter gives "txt".
        const qsizetype star = filter.lastIndexOf(QStringLiteral("*."));
        // The text after the last "*." is taken and its closing bracket dropped, so the filter has
        // to end in one. "(*.zip *.jar)" gives "jar".
        const QString ext = star < 0 ? QString() : filter.mid(star + 2).chopped(1);
        return ext.isEmpty() || ext == QStringLiteral("*") ? QStringLiteral("txt") : ext;
    };
    dialog.setDefaultSuffix(suffixFor(filters.value(0)));
    // The suffix has to follow the filter, as the dialog adds the one set last to a name without
    // any.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, suffixFor](const QString& filter) { dialog.setDefaultSuffix(suffixFor(filter)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

QString ReplaceQuestion(const QString& path)
{
    return path + QStringLiteral(" already exists.\nDo you want to replace it?");
}

bool ConfirmReplace(QWidget* owner, const QString& caption, const QString& path)
{
    if (!QFileInfo::exists(path))
        return true;
    // No is the default button, so Enter alone replaces nothing.
    return QMessageBox::question(owner, caption, ReplaceQuestion(path), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// The row has no parent until the caller adds it to a layout. accept and reject are virtual, so a
// dialog's own override runs, as in CSettingsDlg.
QHBoxLayout* OkCancelRow(QDialog* dialog, int okId)
{
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    SetControlId(ok, okId);
    ok->setDefault(true); // Enter is OK
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    SetControlId(cancel, 2);
    // Otherwise Cancel would become the default button on getting the focus, and Enter would
    // cancel.
    cancel->setAutoDefault(false);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}
