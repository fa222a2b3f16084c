#pragma once
// "Export to Self-Extracting Zip File": where to write the self-extractor, which folder it
// proposes, which file it opens afterwards; the copy runs on a worker with progress. The
// same dialog, without the self-extractor's choices, writes the archive out of an open
// self-extractor as a plain Zip File ("Export to Regular Zip File").

#include "operations/Frontend.h"
#include "operations/SfxContainer.h"
#include "platform/Thread.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

// Copies on its own thread; the dialog polls it, so the window never waits.
class ExportWorker : public Thread {
public:
    using Work = std::function<bool(const keldor::SfxProgress&, std::string* error)>;
    bool StartWork(Work work);
    void Stop() { m_bStop.store(true); }
    std::uint64_t Done() const { return m_nDone.load(); }
    std::uint64_t Total() const { return m_nTotal.load(); }
    bool Succeeded() const { return m_bOk.load(); }
    std::string Error() const;

protected:
    int Run() override;

private:
    Work m_work;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bOk{false};
    std::atomic<std::uint64_t> m_nDone{0};
    std::atomic<std::uint64_t> m_nTotal{0};
    mutable std::mutex m_errorMutex;
    std::string m_error;
};

class CExportDlg : public QDialog {
    Q_OBJECT
public:
    enum class Kind { SelfExtracting, Regular };

    // archivePath: the open archive (for Regular, the open self-extractor); files: the
    // archive's files, offered as the one to open after extraction.
    CExportDlg(Kind kind, const QString& archivePath, const QStringList& files, QWidget* parent);
    ~CExportDlg() override;

    Kind ExportKind() const { return m_kind; }
    bool IsExporting() const { return m_worker.IsRunning(); }
    // The file written when the dialog ended with OK.
    QString WrittenPath() const { return m_written; }

    // Where the dialog asks the user; tests replace them. An empty path means Cancel.
    void SetTargetChooser(std::function<QString(const QString& proposed)> chooser)
    {
        m_chooseTarget = std::move(chooser);
    }
    void SetReplaceQuestion(std::function<bool(const QString& path)> ask) { m_askReplace = std::move(ask); }
    void SetMessageShower(std::function<void(const QString& text)> show) { m_showMessage = std::move(show); }

    void OnBrowse();
    void OnExport();

    // The name proposed beside the archive: "photos.run" (or "photos.zip" for Regular).
    static QString ProposedTarget(Kind kind, const QString& archivePath);

public slots:
    void reject() override;

private:
    void UpdateControls();
    void PollWorker();
    void SetBusy(bool busy);

    Kind m_kind;
    QString m_archivePath;
    QLineEdit* m_target;
    QPushButton* m_browse;
    QRadioButton* m_whereOpened = nullptr;
    QRadioButton* m_custom = nullptr;
    QLineEdit* m_destination = nullptr;
    QComboBox* m_openAfter = nullptr;
    QProgressBar* m_progress;
    QPushButton* m_export;
    QPushButton* m_cancel;
    QTimer* m_pollTimer;
    bool m_bCancelWanted = false;
    QString m_confirmedTarget;
    QString m_pendingTarget;
    QString m_written;

    std::function<QString(const QString&)> m_chooseTarget;
    std::function<bool(const QString&)> m_askReplace;
    std::function<void(const QString&)> m_showMessage;

    ExportWorker m_worker; // last: ends before the rest of the dialog goes
};

// The command's menu text: Regular while the open archive is a self-extractor.
QString ExportCommandText(bool selfExtracting);

// Whether the open archive is a self-extractor: what the document says (".exe"), or the
// ".run" name Keldor gives the self-extractors it writes on Linux.
bool IsSelfExtractingArchive(bool documentSays, const QString& path);
