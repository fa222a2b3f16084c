#include "operations/ZipAddThread.h"

#include "operations/ZipDoc.h"
#include "operations/Jobs.h"
#include "operations/OperationScope.h"
#include "operations/ProgressMeter.h"
#include "operations/UiPort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// The directory goes to disk as soon as the files are in: until then the archive on disk has
// none, and a crash or a kill would leave it unreadable to every other tool.
void WriteDirectoryNow(CZipArchive& zip)
{
    try {
        zip.FlushDirectory();
    } catch (...) {
        // Closing the archive tries again, and reports what goes wrong then.
    }
}

// The length of a plain file that can be read, else 0. Looked at, not opened: a pipe among
// the files must not stall the count, and an open and a close per file cost twice the calls.
std::uint64_t ReadableLength(const String& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Adds the files as one operation; false when a cancel cut it short.
bool AddFiles(const Thread& worker, CZipDoc& doc, UiPort& ui, const std::vector<ZAT_DATA>& files)
{
    CZipArchive& zip = doc.m_zip;
    ProgressMeter meter(ui);
    const OperationScope operation(ui);

    std::uint64_t total = 0;
    std::vector<std::uint64_t> sizes;
    sizes.reserve(files.size());
    for (const auto& file : files) {
        sizes.push_back(ReadableLength(file.path));
        total += sizes.back();
    }
    meter.SetRange(total);
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& file : files)
        paths.push_back(file.path.ToStdString());
    zip.AddFilesAhead(std::move(paths), std::move(sizes));

    for (const auto& file : files) {
        if (worker.IsCancelled()) {
            // The files added whole stay, the one being added when Cancel came is dropped; the
            // list shows the old content until the next refresh.
            zip.StopAddingAhead();
            WriteDirectoryNow(zip);
            return false;
        }
        meter.ResetCounter();
        try {
            // Cancel is heard inside a file too (a large one takes long): the engine then drops
            // that file's entry, and the loop ends at its next turn.
            zip.AddFile(file.path.ToStdString(), true,
                        [&worker, &meter](std::uint64_t t, std::uint64_t d, void*) {
                            return meter.OnEngineProgress(t, d) && !worker.IsCancelled();
                        },
                        file.root.ToStdString());
        } catch (...) {
            // Drop the half-written entry; a failure that closed the archive is undone by
            // opening it again (which does nothing while it is still open).
            try {
                zip.CloseEntry({}, true);
            } catch (...) {
            }
            try {
                zip.Open(doc.GetPathName().ToStdString(), CZipArchive::zipOpen);
            } catch (...) {
            }
        }
    }

    zip.StopAddingAhead();
    WriteDirectoryNow(zip);
    return true;
}

} // namespace

int ZipAddThread::Run()
{
    auto job = TakeJobAs<AddJob>();
    if (!job || job->doc == nullptr || job->ui == nullptr)
        return 0;
    CZipDoc& doc = *job->doc;
    UiPort& ui = *job->ui;
    doc.BeginWriting();
    const bool whole = AddFiles(*this, doc, ui, job->files);
    doc.EndWriting();
    if (!whole) {
        SetCancel(false);
        return 0;
    }
    job.reset();
    doc.GetFrontend().UpdateAllViews();
    ui.ResortList();
    return 0;
}
