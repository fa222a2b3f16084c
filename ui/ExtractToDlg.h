#pragma once
// Where a batch extraction goes: a folder beside the archive, named after it, unless every
// entry already sits in one top folder (then the archive's own folder, so nothing nests
// twice). The user may change the path or browse for another folder.

#include "app/String.h"

#include <QDialog>

#include <vector>

class QLineEdit;
class QPushButton;

// The folder first offered for extracting `names` out of the archive at archivePath.
QString ProposedExtractFolder(const QString& archivePath, const std::vector<String>& names);

class CExtractToDlg : public QDialog {
    Q_OBJECT
public:
    CExtractToDlg(const QString& title, const QString& proposed, QWidget* parent);

    QString Folder() const;
    void SetFolder(const QString& folder);
    QLineEdit* Edit() const { return m_edit; }

private:
    void Browse();

    QString m_leaf; // the proposed new folder's name; empty when none is proposed
    QLineEdit* m_edit;
    QPushButton* m_browse;
};
