/*
 * Unpacks an archive on a worker thread and reports through the job's ExtractionUi. Run takes the
 * job, clears what an earlier run left, calls Extract and turns the way it ended into closing
 * actions; Extract opens the archive, adds up the sizes, handles the entries in order and dates
 * the folders last. An entry that fails goes through Fail or DiskFail into one list, and the loop
 * carries on with the next. Status derives the exit code from that list, the count of kept files
 * and the way the run ended.
 */
#include "sfx/Extraction.h"

#include "app/DirectoryChain.h"
#include "sfx/SafeTarget.h"
#include "sfx/SpindrelText.h"
#include "sfx/UnzipItems.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <cstdint>
#include <vector>

namespace spindrel {

namespace {

// 0, or the errno of the write that failed (a full disk, a file size limit).
int WriteAll(int fd, const unsigned char* data, std::size_t size)
{
    // write may take only part of the data, so the rest is offered again. A result of 0 becomes
    // ENOSPC: returning 0 would read as success, and trying again might go on forever.
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Box texts are single lines in a silent run's log.
std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\n')
            c = ' ';
    }
    return text;
}

std::string SystemReason(int error)
{
    return std::strerror(error);
}

// How many failures the closing box lists; each was shown as it happened.
constexpr std::size_t kListedFailures = 12;

// Progress in whole percent, counted in 64 bits so that large archives do not wrap.
class Progress {
public:
    Progress(ExtractionUi& ui, std::uint64_t total) : m_ui(ui), m_total(total) {}
    void Add(std::uint64_t bytes)
    {
        // A total of 0 reports nothing, which also avoids a division by zero. The sum is capped
        // because an entry may yield more than its stated size: 350 of 300 shows 100, not 116. The
        // ui is called only when the whole percent changes, not for each chunk.
        m_done += bytes;
        if (m_total == 0)
            return;
        const std::uint64_t done = m_done < m_total ? m_done : m_total;
        const int percent = static_cast<int>(done * 100 / m_total);
        if (percent != m_shown) {
            m_shown = percent;
            m_ui.SetProgress(percent);
        }
    }

private:
    ExtractionUi& m_ui;
    std::uint64_t m_total;
    std::uint64_t m_done = 0;
    int m_shown = 0;
};

std::string FolderOf(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash);
}

} // namespace

MessageBox CorruptArchiveBox()
{
    return {kCorruptArchiveCaption, kCorruptArchiveText, BoxIcon::Warning};
}

MessageBox CorruptFileBox(const std::string& name)
{
    return {kBoxCaption, "The file \"" + name + "\" is corrupt", BoxIcon::Information};
}

MessageBox UnreadableFileBox(const std::string& name, const std::string& why)
{
    return {kBoxCaption, "The file \"" + name + "\" is not extracted: " + why, BoxIcon::Information};
}

MessageBox RefusedLinkBox(const std::string& name, const std::string& why)
{
    return {kBoxCaption, "The link \"" + name + "\" is not created: " + why, BoxIcon::Information};
}

MessageBox ExtractedBox()
{
    return {kBoxCaption, kExtractedText, BoxIcon::Information};
}

// Expects the one-line texts Fail and DiskFail store. With 15 failures, 12 are listed, followed by
// "... and 3 more"; with exactly 12 that last line is left out.
MessageBox NotAllExtractedBox(const std::vector<std::string>& failures)
{
    std::string text = kNotAllExtractedText;
    text += '\n';
    for (std::size_t i = 0; i < failures.size() && i < kListedFailures; ++i)
        text += "\n" + failures[i];
    if (failures.size() > kListedFailures)
        text += "\n... and " + std::to_string(failures.size() - kListedFailures) + " more";
    return {kBoxCaption, text, BoxIcon::Warning};
}

MessageBox NotCreatedBox(const std::string& name, int error)
{
    return UnreadableFileBox(name, "it cannot be created (" + SystemReason(error) + ")");
}

MessageBox WriteFailedBox(const std::string& name, int error)
{
    return UnreadableFileBox(name, "writing it failed (" + SystemReason(error) + ")");
}

MessageBox FolderNotCreatedBox(const std::string& name, int error)
{
    return {kBoxCaption, "The folder \"" + name + "\" is not created: " + SystemReason(error), BoxIcon::Information};
}

// An empty destination leaves the name relative to the current folder, where "/" + name would
// point at the root. "/out" and "a.txt" give "/out/a.txt", and "/out/" gives the same.
std::string OpenAfterPath(const std::string& destination, const std::string& openAfter)
{
    if (destination.empty() || destination.back() == '/')
        return destination + openAfter;
    return destination + "/" + openAfter;
}

// Failures outrank kept files: a finished run with one of each gives kExitNotExtracted. A worker
// that has not run a usable job counts as stopped.
int ExtractionThread::Status() const
{
    if (!m_ran)
        return kExitStopped;
    switch (m_end) {
    case ExtractionEnd::Finished:
        return !m_failures.empty() ? kExitNotExtracted : m_kept > 0 ? kExitKept : kExitExtracted;
    case ExtractionEnd::NoArchive:
        return kExitNoArchive;
    case ExtractionEnd::Cancelled:
    case ExtractionEnd::Aborted:
        break;
    }
    return kExitStopped;
}

// The text is stored before it is shown, so the closing box and Status know of the failure in
// silent runs and in the dialog alike.
void ExtractionThread::Fail(const ExtractionJob& job, const MessageBox& box)
{
    m_failures.push_back(OneLine(box.text));
    if (job.silent)
        job.ui->Log(m_failures.back());
    else
        job.ui->ShowBox(box);
}

// A full disk tends to fail every file that follows, so in the dialog only the first such failure
// of a run opens a box; later ones are just recorded for the closing box. A silent run logs each
// of them.
void ExtractionThread::DiskFail(const ExtractionJob& job, const MessageBox& box)
{
    if (job.silent || !m_diskFailureShown) {
        m_diskFailureShown = true;
        Fail(job, box);
        return;
    }
    m_failures.push_back(OneLine(box.text));
}

// TakeJobAs moves the job out of the worker, and it is freed when this returns. The program is
// ended after a finished or aborted run, with the file to open launched first. After a cancel the
// program is left running, so the user can start again.
int ExtractionThread::Run()
{
    const std::unique_ptr<ExtractionJob> job = TakeJobAs<ExtractionJob>();
    if (!job || job->ui == nullptr)
        return 0;
    m_ran = true;
    m_kept = 0;
    m_failures.clear();
    m_diskFailureShown = false;
    m_end = Extract(*job);
    switch (m_end) {
    case ExtractionEnd::Finished:
        if (!job->openAfter.empty())
            job->ui->OpenFile(OpenAfterPath(job->ui->Destination(), job->openAfter));
        job->ui->EndProgram();
        break;
    case ExtractionEnd::Aborted:
        job->ui->EndProgram();
        break;
    case ExtractionEnd::NoArchive:
        // A silent run has no one to close the dialog.
        if (job->silent)
            job->ui->EndProgram();
        break;
    case ExtractionEnd::Cancelled:
        break;
    }
    return 0;
}

ExtractionEnd ExtractionThread::Extract(const ExtractionJob& job)
{
    ExtractionUi& ui = *job.ui;
    ui.BeginExtraction();
    UnzipArchive archive;
    const bool opened = archive.Open(job.archivePath);
    if (!opened || !archive.Fault().empty()) {
        // Entries that share bytes are refused as Keldor refuses them; Keldor can rebuild
        // the list from the local headers, which this stub cannot.
        if (job.silent) {
            // The fault is added only when the archive opened. This entry in the list does not
            // affect Status, which answers NoArchive before looking at failures.
            m_failures.push_back(std::string(kCorruptArchiveLine) + (opened ? ": " + archive.Fault() : ""));
            ui.Log(m_failures.back());
        } else {
            ui.ShowBox(CorruptArchiveBox());
        }
        ui.HideProgress();
        return ExtractionEnd::NoArchive;
    }

    const std::size_t count = archive.Count();
    // Counts only the items GetItem can read, the same ones the main loop works on, so the bar is
    // measured against what will be handled.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        UnzipItem item;
        if (archive.GetItem(i, item))
            total += item.size;
    }
    Progress progress(ui, total);
    std::vector<unsigned char> buffer(kChunkSize);
    bool yesToAll = false;
    // Folders made, dated once everything has been written into them.
    std::vector<UnzipItem> folders;
    // Setting a folder's time does not change its parent's time, so the order of the list does not
    // matter here.
    const auto dateFolders = [&] {
        const std::string typed = ui.Destination();
        for (const UnzipItem& folder : folders)
            SetTargetTime(typed.empty() ? std::string(1, '.') : typed, folder.name, folder.modified);
    };

    for (std::size_t i = 0; i < count; ++i) {
        if (IsCancelled()) {
            ui.HideProgress();
            SetCancel(false);
            return ExtractionEnd::Cancelled;
        }
        UnzipItem item;
        if (!archive.GetItem(i, item))
            continue;

        // An empty edit means the current folder, never the root that "/name" would give.
        const std::string typed = ui.Destination();
        const std::string dest = typed.empty() ? std::string(1, '.') : typed;
        const std::string target = dest + "/" + item.name;
        // Looked at before anything is made for this entry, so an entry whose path leads through a
        // link is refused while nothing has been created for it. The same answer decides the
        // overwrite question further down.
        const TargetState state = InspectTarget(dest, item.name);
        if (state == TargetState::ThroughLink) {
            Fail(job, CorruptFileBox(item.name));
            progress.Add(item.size);
            continue;
        }
        if ((item.attributes & kFolderAttribute) != 0) {
            // Empty folders are made too.
            if (item.name.empty())
                continue;
            if (CreateDirectoryChain(target)) {
                folders.push_back(item);
            } else {
                // errno is saved first, as the string copy and stat below may change it. Trailing
                // slashes are cut because stat on "dest/a/" fails when "a" is a plain file, which
                // is the very case to be detected.
                int error = errno;
                std::string name = item.name;
                while (name.size() > 1 && name.back() == '/')
                    name.pop_back();
                struct stat st {};
                if (stat((dest + "/" + name).c_str(), &st) == 0)
                    error = EEXIST; // a file of that name is in the way
                DiskFail(job, FolderNotCreatedBox(name, error));
            }
            continue;
        }
        if (!item.unreadable.empty()) {
            Fail(job, UnreadableFileBox(item.name, item.unreadable));
            progress.Add(item.size);
            continue;
        }
        if (item.name.empty()) {
            // No file to write: the data is dropped.
            progress.Add(item.size);
            continue;
        }
        // The result is not examined here: whether the entry fails is decided by the step that
        // makes the file or the link.
        CreateDirectoryChain(FolderOf(target));
        if (state == TargetState::Exists && !yesToAll) {
            // A silent run asks no one: the existing file is kept.
            const int answer = job.silent ? kOverwriteNo : ui.ConfirmOverwrite(target);
            if (answer == kOverwriteCancel)
                return ExtractionEnd::Aborted;
            // Keeping a file is counted apart from the failures, so the closing box can still say
            // that everything was extracted. A plain yes falls through and covers this one file.
            if (answer == kOverwriteNo) {
                ++m_kept;
                if (job.silent)
                    ui.Log(OneLine(UnreadableFileBox(item.name, "a file of that name exists and is kept").text));
                progress.Add(item.size);
                continue;
            }
            if (answer == kOverwriteYesToAll)
                yesToAll = true;
        }

        if (item.link) {
            // The data is the target; a link leading outside the destination is not made.
            std::string linkTarget;
            // The limit is tested on the stated size and again on the collected bytes, since the
            // data may run longer than stated. An entry stating 10 bytes but yielding 5000 passes
            // the first test and is stopped by the second.
            bool whole = item.size <= 4095;
            for (ChunkResult chunk; whole;) {
                chunk = archive.UnzipChunk(i, buffer.data());
                linkTarget.append(reinterpret_cast<const char*>(buffer.data()), chunk.bytes);
                progress.Add(chunk.bytes);
                whole = chunk.outcome != ChunkOutcome::Failed && linkTarget.size() <= 4095;
                if (chunk.outcome == ChunkOutcome::End)
                    break;
            }
            // The link is created only when the target was read whole and LinkRefusal has no
            // objection. Unreadable data and a failed creation are both reported as corrupt, a
            // refusal with its own reason.
            const std::string why = whole ? LinkRefusal(item.name, linkTarget) : std::string();
            if (!whole || (why.empty() && !CreateLinkTarget(dest, item.name, linkTarget, item.modified)))
                Fail(job, CorruptFileBox(item.name));
            else if (!why.empty())
                Fail(job, RefusedLinkBox(item.name, why));
            continue;
        }
        OpenedTarget out = OpenTarget(dest, item.name);
        if (out.outcome != OpenOutcome::Opened) {
            if (out.outcome == OpenOutcome::ThroughLink)
                Fail(job, CorruptFileBox(item.name));
            else
                DiskFail(job, NotCreatedBox(item.name, out.error));
            progress.Add(item.size);
            continue;
        }
        for (;;) {
            if (IsCancelled()) {
                ui.HideProgress();
                // The request is cleared once it is honoured, so the next extraction does not stop
                // at its first entry.
                SetCancel(false);
                CloseTarget(out, true);
                return ExtractionEnd::Cancelled;
            }
            const ChunkResult chunk = archive.UnzipChunk(i, buffer.data());
            // Every byte that came out reaches the file, even before a failure.
            int error = WriteAll(out.fd, buffer.data(), chunk.bytes);
            progress.Add(chunk.bytes);
            if (error == 0 && chunk.outcome == ChunkOutcome::End) {
                // Set after the last write, which would otherwise move the modification time to
                // now, and before the close, while the descriptor is still open.
                const timespec times[2] = {{0, UTIME_NOW}, item.modified};
                futimens(out.fd, times);
                // Closing can report a write error that was held back until then, as on network
                // file systems, so the file counts as written only once this gives 0.
                error = CloseTargetFile(out);
            }
            // Tested before the chunk's own outcome: when data is corrupt and the write fails as
            // well, the write failure is the one reported, and it is reported once.
            if (error != 0) {
                // A file cut short is not left looking whole; its room goes to the next ones.
                CloseTarget(out, true);
                DiskFail(job, WriteFailedBox(item.name, error));
                break;
            }
            // Unlike a failed write, corrupt data leaves the file in place with the bytes
            // recovered so far.
            if (chunk.outcome == ChunkOutcome::Failed) {
                CloseTarget(out, false);
                Fail(job, CorruptFileBox(item.name));
                break;
            }
            if (chunk.outcome == ChunkOutcome::End)
                break;
        }
        // Reached however the loop was left by break, even when out has been closed already, so
        // CloseTarget must accept a repeated call.
        CloseTarget(out, false);
    }

    // Runs only when the loop has come to its end; a cancelled or aborted extraction returns
    // earlier and leaves the folder times as they are.
    dateFolders();
    ui.HideProgress();
    if (!job.silent)
        ui.ShowBox(m_failures.empty() ? ExtractedBox() : NotAllExtractedBox(m_failures));
    return ExtractionEnd::Finished;
}

} // namespace spindrel
