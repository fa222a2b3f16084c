#pragma once
// The repaired archive while it is written. It lies beside the target under a temporary name
// and takes the target's name only when it is complete, so a killed repair never leaves half
// an archive under the target's name; the temporary file goes when the run gives up.

#include "operations/StepOutcome.h"

#include <string>

class CZipArchive;

class PendingTarget {
public:
    explicit PendingTarget(std::string temp) : m_temp(std::move(temp)) {}
    ~PendingTarget();
    PendingTarget(const PendingTarget&) = delete;
    PendingTarget& operator=(const PendingTarget&) = delete;
    const std::string& Path() const { return m_temp; }
    // False, with errno set, when the file cannot take the target's name.
    bool MoveTo(const std::string& target);

private:
    std::string m_temp;
};

// Opens target as a new archive in pending's file. False when there is no such file or it
// cannot be written.
bool OpenTarget(CZipArchive& target, const PendingTarget& pending);

// After a failed add the target must stay a well-formed archive without the half-written
// entry: it is finished (or, stopped, abandoned), then taken out again. Empty when the target
// is as it was before the entry; else why not.
std::string DropUnfinishedEntry(CZipArchive& target, int countBefore);

// The last step: the target's directory written and the file moved to the target's name.
// Failed with the reason when either cannot be done; the temporary file is then left to
// pending to remove.
StepOutcome FinishTarget(CZipArchive& target, PendingTarget& pending, const std::string& targetPath);

// Cancelled: what was repaired so far is kept, as a complete archive, as far as it can be
// (a cancelled run has no report to say more).
void KeepRepairedSoFar(CZipArchive& target, PendingTarget& pending, const std::string& targetPath);
