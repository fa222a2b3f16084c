#include "operations/ZipMergeThread.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipBigFile.h"
#include "operations/JoinedArchive.h"
#include "operations/MergeDialogPort.h"
#include "operations/MergeJob.h"
#include "operations/OperationScope.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <exception>
#include <memory>
#include <string>

namespace {

constexpr std::uint32_t kSpanMarker = 0x08074b50;
constexpr std::uint32_t kOneVolumeMarker = 0x30304b50; // "PK00"
constexpr std::uint32_t kCopyBlock = 65535;

// The count field's text as a decimal number; 0 when it holds none.
int ParseCount(const String& text)
{
    int n = 0;
    for (const char c : text.View()) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || n > 100000000)
            break;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Opening a pipe or device for reading could block for ever; only plain files are volumes.
bool IsPlainFile(const String& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

int ZipMergeThread::Run()
{
    auto job = TakeJobAs<MergeJob>();
    if (!job || job->dialog == nullptr)
        return 0;
    MergeDialogPort& dialog = *job->dialog;
    const OperationScope operation(dialog); // the wizard's progress bar shows for the run

    CZipBigFile target;
    if (!target.Open(job->targetPath.ToStdString(),
                     CZipBigFile::modeCreate | CZipBigFile::modeNoTruncate | CZipBigFile::modeReadWrite)) {
        dialog.ShowMessage("Can't create target Zip File", "Error", MessageIcon::Warning);
        return 0;
    }
    CZipBigFile volume;
    if (!IsPlainFile(job->volumePath) || !volume.Open(job->volumePath.ToStdString(), CZipBigFile::modeRead)) {
        dialog.ShowMessage("Can't open the Spanned Zip File volume", "Error", MessageIcon::Warning);
        return 0;
    }

    // From here a failing read or write (a full disk, a volume gone) ends the run: the
    // destination is cut back to where it stood, so the same volume can be added again,
    // and the user is told why.
    std::uint64_t targetBefore = 0;
    bool recorded = false;
    try {
        targetBefore = target.GetLength();
        const std::uint64_t volumeLength = volume.GetLength();

        std::array<std::uint8_t, 4> head{};
        std::uint64_t from = 0;
        if (volume.Read(head.data(), 4) == 4) {
            const std::uint32_t sig = keldor::LoadU32(head, 0);
            if (sig == kSpanMarker || sig == kOneVolumeMarker)
                from = 4;
        }
        volume.Seek(static_cast<std::int64_t>(from), CZipBigFile::begin);
        target.SeekToEnd();

        // Copy no more than the volume held when it was opened: a volume that grows while
        // it is read (the destination itself, picked as a volume) must not loop for ever.
        const std::uint64_t toCopy = volumeLength > from ? volumeLength - from : 0;
        std::uint64_t left = toCopy;
        dialog.SetProgress(0, toCopy);
        auto buffer = std::make_unique<std::uint8_t[]>(kCopyBlock);
        while (left > 0) {
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kCopyBlock));
            const std::uint32_t got = volume.Read(buffer.get(), want);
            if (got == 0)
                break;
            target.Write(buffer.get(), got);
            left -= got;
            if (IsCancelled()) {
                SetCancel(false);
                return 0; // the destination keeps what was copied
            }
            dialog.SetProgress(toCopy - left, toCopy);
        }

        // A volume's offsets count from its own start, marker included.
        std::vector<std::uint64_t> starts;
        {
            const std::lock_guard<std::mutex> lock(m_startsLock);
            m_volumeStarts.push_back(targetBefore - from); // wraps for a marker at 0; sums wrap back
            starts = m_volumeStarts;
            recorded = true;
        }
        const JoinOutcome joined = FinishJoinedArchive(target, volumeLength, starts);
        m_nLastVolumeLength.store(volumeLength);
        if (joined.finished)
            dialog.EnableAddVolume(false);
        if (joined.incomplete)
            dialog.ShowMessage("The merged Zip File is damaged: not every file in its directory could be found. "
                               "Open it with Keldor to repair it.",
                               "Error", MessageIcon::Warning);
    } catch (const std::exception& e) {
        try {
            target.SetLength(targetBefore);
        } catch (...) {
        }
        if (recorded) {
            const std::lock_guard<std::mutex> lock(m_startsLock);
            if (!m_volumeStarts.empty())
                m_volumeStarts.pop_back(); // the volume is gone again
        }
        target.Close();
        volume.Close();
        dialog.ShowMessage(String("Can't merge the Spanned Zip File volume: ") + e.what(), "Error",
                           MessageIcon::Warning);
        return 0;
    }
    target.Close();
    volume.Close();

    dialog.SetTargetReadOnly(true);
    dialog.EnableBrowse(false);
    dialog.EnableFinish(true);
    dialog.SetMergedCountText(String::FromInt(ParseCount(dialog.GetMergedCountText()) + 1));
    return 0;
}
