#pragma once
// Small pieces the program's dialogs share: separator lines, the plain painted background,
// the Zip Files save dialog and the question asked before a typed path replaces a file.

#include <QString>
#include <QStringList>

class QDialog;
class QFrame;
class QHBoxLayout;
class QWidget;

QFrame* SeparatorLine(QWidget* parent, bool vertical = false);

// The OK (the default button, control `okId`) and Cancel (control 2) row at a dialog's
// foot, right-aligned, accepting and rejecting the dialog.
QHBoxLayout* OkCancelRow(QDialog* dialog, int okId);

// Report, Confirm overwrite and Open or add? fill their whole area with one solid colour.
void UsePlainBackground(QDialog* dialog);

// "Zip Files (*.zip)" and "All Files (*.*)", the first selected.
QStringList ZipFilterList();

// A save dialog with the overwrite prompt: a name typed without an extension receives "zip"
// while the Zip Files filter is selected and "txt" under All Files. Empty on Cancel.
QString AskSavePath(QWidget* owner, const QString& caption, const QString& proposed, const QStringList& filters);

// "PATH already exists.\nDo you want to replace it?"
QString ReplaceQuestion(const QString& path);

// True when path names an existing file that the user agreed to replace, or no file at all.
// Used where a path was typed rather than chosen in a save dialog (which asks by itself).
bool ConfirmReplace(QWidget* owner, const QString& caption, const QString& path);
