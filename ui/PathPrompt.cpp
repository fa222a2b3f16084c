/*
 * Turns a PathRequest into a Qt file dialog and hands the choice back as plain text. Single
 * choices use Qt's static dialogs, while OpenMany runs a reworked QFileDialog whose paths are
 * joined by line breaks and taken apart again by SplitPaths. An empty answer stands for a
 * cancelled dialog throughout. WithZipExtension works on the text alone and does not look at the
 * disk.
 */
#include "ui/PathPrompt.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTreeView>

#include <memory>

namespace {

// Qt's own file dialog, taught to take folders beside files: its views select many rows,
// and Open accepts whatever rows are selected, folders too.
QString AskFilesAndFolders(QWidget* parent, const PathRequest& request)
{
    QFileDialog dialog(parent, request.title, request.initial, request.filter);
    // Only Qt's own dialog has child widgets to find, so this must come before the searches below;
    // a native dialog would offer no views or buttons to change.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("&Add"));
    for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>())
        if (view->objectName() == QLatin1String("listView") || view->objectName() == QLatin1String("treeView"))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QStringList chosen;
    // These are the object names Qt gives its inner widgets. If the tree or the button is not
    // found, the dialog still works with its usual Open behaviour.
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* add = buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (tree != nullptr && add != nullptr) {
        // The dialog would step into a selected folder; the rows are taken as chosen instead.
        QObject::disconnect(add, &QPushButton::clicked, nullptr, nullptr);
        // selectedRows() gives one index per row, so a path is not repeated for each column. If
        // the model is of another type or no row is selected, the dialog's own selectedFiles() is
        // used.
        QObject::connect(add, &QPushButton::clicked, &dialog, [&dialog, &chosen, tree] {
            auto* model = qobject_cast<QFileSystemModel*>(tree->model());
            const QModelIndexList rows = tree->selectionModel()->selectedRows();
            for (const QModelIndex& row : rows)
                if (model != nullptr)
                    chosen << model->filePath(row);
            if (chosen.isEmpty())
                chosen = dialog.selectedFiles();
            // done() is protected in QFileDialog but public in QDialog, hence the cast; being
            // virtual, it still runs QFileDialog's version. Going through accept() instead would
            // step into a selected folder.
            static_cast<QDialog&>(dialog).done(QDialog::Accepted);
        });
        // Selecting a folder must not disable Add.
        QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, add,
                         [add, tree] {
                             add->setEnabled(tree->selectionModel()->hasSelection());
                             add->setText(QStringLiteral("&Add")); // not "Open" for a folder
                         });
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // Nothing was gathered if the dialog was accepted by some way other than the Add button's
    // handler.
    if (chosen.isEmpty())
        chosen = dialog.selectedFiles();
    return chosen.join(QLatin1Char('\n'));
}

} // namespace

QStringList SplitPaths(const QString& answer)
{
    // Skipping empty parts turns a cancelled answer into an empty list instead of a list holding
    // one empty path.
    return answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString AskWithFileDialog(QWidget* parent, const PathRequest& request)
{
    switch (request.kind) {
    case PathRequest::OpenFile:
        return QFileDialog::getOpenFileName(parent, request.title, request.initial, request.filter);
    case PathRequest::SaveFile:
        // Qt asks before replacing an existing file, unless the caller asks about the final name.
        return QFileDialog::getSaveFileName(parent, request.title, request.initial, request.filter, nullptr,
                                            request.confirmOverwrite ? QFileDialog::Options()
                                                                     : QFileDialog::DontConfirmOverwrite);
    case PathRequest::Folder:
        return QFileDialog::getExistingDirectory(parent, request.title, request.initial);
    case PathRequest::OpenMany:
        return AskFilesAndFolders(parent, request);
    }
    return {};
}

QString ZipFilters()
{
    return QStringLiteral("Zip Files (*.zip);;All Files (*)");
}

QString AllFilesFilter()
{
    return QStringLiteral("All Files (*)");
}

QString WithZipExtension(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so the name starts at 0; for "dir/report." it starts
    // at 4.
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    QString name = path.mid(nameStart);
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty())
        return path; // no file name at all ("", "dir/", ".."): nothing to complete
    // Compares lengths to learn whether dots were dropped: "report." becomes "report.zip", and
    // "a.zip." becomes "a.zip".
    const bool trailingDot = name.size() != path.size() - nameStart;
    if (name.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive))
        return trailingDot ? path.left(nameStart) + name : path;
    // "data.txt" is returned as it is. ".hidden" has its only dot at 0 and becomes ".hidden.zip";
    // in "report v1.2 final" the text after the dot is "2 final", whose space makes it part of the
    // name, so ".zip" is added.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (!trailingDot && dot > 0 && !name.mid(dot + 1).contains(QLatin1Char(' ')))
        return path;
    return path.left(nameStart) + name + QStringLiteral(".zip");
}
