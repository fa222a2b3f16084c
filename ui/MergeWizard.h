#pragma once
// The "Merge Spanned Zip File" wizard: the user names a destination, then adds the volumes
// of a split archive one at a time; its merge worker appends each one and, after the last,
// turns the joined file into an ordinary archive.
//
// The volumes are joined into a fresh hidden file beside the destination, which takes the
// destination's name only when Finish is pressed on a complete archive. So every run starts
// from nothing, an existing file is never appended to, it is replaced only after the user
// agreed, and a cancelled, failed or incomplete merge leaves nothing behind.

#include "app/String.h"
#include "operations/Frontend.h"
#include "operations/ZipMergeThread.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CLabel;
class QCheckBox;
class QLabel;
class QListWidget;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QtMergeDialogPort;

class CMergeDlg : public QDialog {
    Q_OBJECT
public:
    explicit CMergeDlg(QWidget* parent);
    ~CMergeDlg() override;

    // What Finish leaves for the opener.
    String Target() const { return m_strTarget; }
    bool OpenWhenDone() const { return m_bOpenWhenDone; }
    bool IsMerging() const { return m_mergeWorker.IsRunning(); }
    // The file the volumes are joined into until Finish; empty when there is none.
    QString PartialPath() const { return m_partPath; }

    // Where the wizard asks the user; tests replace them. An empty path means Cancel.
    void SetVolumeChooser(std::function<QString()> chooser) { m_chooseVolume = std::move(chooser); }
    void SetTargetChooser(std::function<QString(const QString& current)> chooser)
    {
        m_chooseTarget = std::move(chooser);
    }
    void SetReplaceQuestion(std::function<bool(const QString& path)> ask) { m_askReplace = std::move(ask); }
    void SetMessageShower(std::function<void(const QString&, const QString&, MessageIcon)> show)
    {
        m_showMessage = std::move(show);
    }

    // The wizard opened on a split set found on disk: the destination is proposed and each
    // "Add volume..." takes the next of these volumes, in order, without asking.
    void OfferSet(const QString& destination, const QStringList& volumes);
    QStringList VolumesToCome() const { return m_volumesToCome; }
    // Why Finish is disabled, as the wizard says it; empty once it is offered.
    QString FinishReason() const;

    void OnBrowse();
    void OnAddVolume();
    void OnFinish();

    // Called on the user-interface thread for the worker (through QtMergeDialogPort).
    void ApplyProgressVisible(bool visible);
    void ApplyProgress(std::int64_t low, std::int64_t high, std::int64_t position);
    void ApplyTargetReadOnly(bool readOnly);
    void ApplyBrowseEnabled(bool enable);
    void ApplyFinishEnabled(bool enable);
    void ApplyAddVolumeEnabled(bool enable);
    void ApplyMergedCount(const QString& text);
    void ShowMessage(const QString& text, const QString& caption, MessageIcon icon);

public slots:
    void reject() override;

private:
    bool PrepareFreshPart(const QString& destination);
    void DiscardPart();
    void CloseWhenWorkerEnds();
    void ShowVolumesToCome();
    void MoveVolume(int by);
    void RemoveVolume();
    void UpdateFinishReason();

    CLabel* m_title;
    CLabel* m_steps[3];
    QLineEdit* m_target;
    QPushButton* m_browse;
    QLineEdit* m_count;
    QLabel* m_found;
    QListWidget* m_setList;   // the volumes still to add, in the order they will be
    QPushButton* m_up;
    QPushButton* m_down;
    QPushButton* m_remove;
    QLabel* m_why;            // why Finish is not offered yet
    QPushButton* m_addVolume;
    QCheckBox* m_openBox;
    QProgressBar* m_progress;
    QPushButton* m_finish;
    QPushButton* m_cancel;
    QTimer* m_waitTimer;

    String m_strTarget;
    bool m_bOpenWhenDone = true;
    bool m_bComplete = false;  // the joined file holds its end record
    bool m_bClosing = false;   // Cancel pressed while the worker still runs
    QString m_partPath;        // the hidden file the volumes are joined into
    QString m_confirmedTarget; // a destination whose replacement the user already agreed to
    QString m_volumeFolder;
    QStringList m_volumesToCome; // the rest of a set found on disk, in order
    QStringList m_volumesMerged; // the volumes added so far, in order

    std::function<QString()> m_chooseVolume;
    std::function<QString(const QString&)> m_chooseTarget;
    std::function<bool(const QString&)> m_askReplace;
    std::function<void(const QString&, const QString&, MessageIcon)> m_showMessage;

    // Declared last: the worker ends (and is joined) before the port it talks to goes.
    std::unique_ptr<QtMergeDialogPort> m_port;
    ZipMergeThread m_mergeWorker;
};
