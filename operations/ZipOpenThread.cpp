#include "operations/ZipOpenThread.h"

#include "app/Settings.h"
#include "operations/OperationScope.h"
#include "operations/UiPort.h"
#include "operations/ZipDoc.h"
#include "engine/zip/ZipBigFile.h"
#include "platform/FileError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// A file, not a pipe or a terminal: opening or reading one of those could wait forever, and
// no archive was ever read from them.
bool CanReadFile(const String& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool file = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    ::close(fd);
    return file;
}

} // namespace

OpenFindings ZipOpenThread::Probe(const String& path, bool needsZipRecord, const std::function<bool()>& stop)
{
    OpenFindings findings;
    if (!CanReadFile(path))
        findings.kind = OpenFindings::Kind::Unreadable;
    else if (needsZipRecord && !HoldsZipRecord(path.ToStdString(), stop))
        findings.kind = OpenFindings::Kind::NotZip;
    else
        findings.kind = OpenFindings::Kind::Probed;
    return findings;
}

OpenFindings ZipOpenThread::Open(CZipDoc& doc, const String& path, bool readOnly, int lockWaitMs,
                                 const std::function<bool()>& stop)
{
    OpenFindings findings;
    findings.kind = OpenFindings::Kind::Opened;
    // The stop is for this open only: the workers that read the archive later have their own.
    struct StopScope {
        CZipArchive& zip;
        ~StopScope() { zip.SetReadStop({}); }
    } scope{doc.m_zip};
    doc.m_zip.SetReadStop(stop);
    try {
        doc.m_zip.SetWriteLockWait(lockWaitMs);
        // A text-mode transfer's damage is undone in a copy of our own: the file stays as it is.
        auto restored = std::make_shared<keldor::TextModeRestoration>(
            UndoTextModeTransfer(path.ToStdString(), theSettings.m_strTempFolder.ToStdString(), stop));
        if (restored->copy.Valid()) {
            doc.m_zip.Open(DescriptorPath(restored->copy), CZipArchive::zipOpenReadOnly);
            findings.textMode = std::move(restored);
        } else {
            doc.m_zip.Open(path.ToStdString(), readOnly ? CZipArchive::zipOpenReadOnly : CZipArchive::zipOpen);
        }
    } catch (const keldor::FileError& e) {
        // The system could not read the file: that says nothing of its state, and a list
        // of the part that was read would pass for the whole archive.
        findings.kind = OpenFindings::Kind::Failed;
        if (IsReadFailure(e)) {
            findings.kind = OpenFindings::Kind::ReadError;
            findings.readError = std::strerror(e.Errno());
        }
    } catch (...) {
        findings.kind = OpenFindings::Kind::Failed;
    }
    if (findings.kind == OpenFindings::Kind::Opened)
        findings.split = ProbeSplitVolume(path.ToStdString());
    return findings;
}

int ZipOpenThread::Run()
{
    auto job = TakeJobAs<OpenJob>();
    if (!job || job->doc == nullptr || job->ui == nullptr || !job->outcome)
        return 0;
    OpenFindings findings;
    {
        // The window shows the open as an operation that runs (its bar moves without an end:
        // the engine cannot say how far it is) and offers Cancel.
        const OperationScope operation(*job->ui);
        job->ui->SetProgress(0, 0);
        if (job->step != OpenJob::Step::Open)
            findings = Probe(job->path, job->needsZipRecord, [this] { return IsCancelled(); });
        const bool goOn = job->step == OpenJob::Step::ProbeAndOpen && findings.kind == OpenFindings::Kind::Probed;
        if (job->step == OpenJob::Step::Open || (goOn && !IsCancelled()))
            findings = Open(*job->doc, job->path, job->readOnly, job->lockWaitMs, [this] { return IsCancelled(); });
    }
    // What a stopped step leaves (an archive read after all, or half) the document undoes.
    findings.stopped = IsCancelled();
    SetCancel(false);
    job->outcome->Put(std::move(findings));
    return 0;
}
