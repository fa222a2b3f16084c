#include "sfx/Extraction.h"

#include "app/DirectoryChain.h"
#include "sfx/SafeTarget.h"
#include "sfx/SpindrelText.h"
#include "sfx/UnzipItems.h"

#include <unistd.h>

#include <sys/stat.h>

#include <cstdint>
#include <vector>

namespace spindrel {

namespace {

void WriteAll(int fd, const unsigned char* data, std::size_t size)
{
    // A file that cannot take its data is not reported; its bytes are simply lost.
    while (fd >= 0 && size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Progress in whole percent, counted in 64 bits so that large archives do not wrap.
class Progress {
public:
    Progress(ExtractionUi& ui, std::uint64_t total) : m_ui(ui), m_total(total) {}
    void Add(std::uint64_t bytes)
    {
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

std::string OpenAfterPath(const std::string& destination, const std::string& openAfter)
{
    if (destination.empty() || destination.back() == '/')
        return destination + openAfter;
    return destination + "/" + openAfter;
}

int ExtractionThread::Run()
{
    const std::unique_ptr<ExtractionJob> job = TakeJobAs<ExtractionJob>();
    if (!job || job->ui == nullptr)
        return 0;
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
    if (!archive.Open(job.archivePath)) {
        ui.ShowBox(CorruptArchiveBox());
        ui.HideProgress();
        return ExtractionEnd::NoArchive;
    }

    const std::size_t count = archive.Count();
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
        const TargetState state = InspectTarget(dest, item.name);
        if (state == TargetState::ThroughLink) {
            ui.ShowBox(CorruptFileBox(item.name));
            continue;
        }
        if ((item.attributes & kFolderAttribute) != 0) {
            // Empty folders are made too.
            if (!item.name.empty() && CreateDirectoryChain(target))
                folders.push_back(item);
            continue;
        }
        if (!item.unreadable.empty()) {
            ui.ShowBox(UnreadableFileBox(item.name, item.unreadable));
            progress.Add(item.size);
            continue;
        }
        CreateDirectoryChain(FolderOf(target));
        if (state == TargetState::Exists && !yesToAll) {
            const int answer = ui.ConfirmOverwrite(target);
            if (answer == kOverwriteCancel)
                return ExtractionEnd::Aborted;
            if (answer == kOverwriteNo)
                continue;
            if (answer == kOverwriteYesToAll)
                yesToAll = true;
        }

        if (item.link) {
            // The data is the target; a link leading outside the destination is not made.
            std::string linkTarget;
            bool whole = item.size <= 4095;
            for (ChunkResult chunk; whole;) {
                chunk = archive.UnzipChunk(i, buffer.data());
                linkTarget.append(reinterpret_cast<const char*>(buffer.data()), chunk.bytes);
                progress.Add(chunk.bytes);
                whole = chunk.outcome != ChunkOutcome::Failed && linkTarget.size() <= 4095;
                if (chunk.outcome == ChunkOutcome::End)
                    break;
            }
            const std::string why = whole ? LinkRefusal(item.name, linkTarget) : std::string();
            if (!whole || (why.empty() && !CreateLinkTarget(dest, item.name, linkTarget, item.modified)))
                ui.ShowBox(CorruptFileBox(item.name));
            else if (!why.empty())
                ui.ShowBox(RefusedLinkBox(item.name, why));
            continue;
        }
        OpenedTarget out = OpenTarget(dest, item.name);
        if (out.outcome == OpenOutcome::ThroughLink) {
            ui.ShowBox(CorruptFileBox(item.name));
            continue;
        }
        for (;;) {
            if (IsCancelled()) {
                ui.HideProgress();
                SetCancel(false);
                CloseTarget(out, true);
                return ExtractionEnd::Cancelled;
            }
            const ChunkResult chunk = archive.UnzipChunk(i, buffer.data());
            // Every byte that came out reaches the file, even before a failure.
            WriteAll(out.fd, buffer.data(), chunk.bytes);
            progress.Add(chunk.bytes);
            if (chunk.outcome == ChunkOutcome::Failed) {
                CloseTarget(out, false);
                ui.ShowBox(CorruptFileBox(item.name));
                break;
            }
            if (chunk.outcome == ChunkOutcome::End) {
                const timespec times[2] = {{0, UTIME_NOW}, item.modified};
                futimens(out.fd, times);
                break;
            }
        }
        CloseTarget(out, false);
    }

    dateFolders();
    ui.HideProgress();
    if (!job.silent)
        ui.ShowBox(ExtractedBox());
    return ExtractionEnd::Finished;
}

} // namespace spindrel
