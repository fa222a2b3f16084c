#pragma once
// Appends one volume of a split archive to the joined file per run; once the joined file
// holds the end record, turns it into a single-volume archive. Belongs to the merge wizard,
// which starts one run per volume and whose controls it drives through MergeDialogPort.

#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class ZipMergeThread : public Thread {
public:
    // The length of the volume file appended last (a skipped marker included). Carries over
    // from run to run, as does where each volume appended so far starts in the destination;
    // the wizard resets both on Finish and Cancel.
    std::uint64_t GetLastVolumeLength() const { return m_nLastVolumeLength.load(); }
    void ResetLastVolumeLength()
    {
        m_nLastVolumeLength.store(0);
        const std::lock_guard<std::mutex> lock(m_startsLock);
        m_volumeStarts.clear();
    }

protected:
    int Run() override;

private:
    std::atomic<std::uint64_t> m_nLastVolumeLength{0};
    std::mutex m_startsLock;
    // Per volume appended: the destination position its offsets count from.
    std::vector<std::uint64_t> m_volumeStarts;
};
