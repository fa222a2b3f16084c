#include "operations/RepairTarget.h"

#include "engine/zip/ZipArchive.h"
#include "platform/ReplaceFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

PendingTarget::~PendingTarget()
{
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
}

bool PendingTarget::MoveTo(const std::string& target)
{
    if (!keldor::MoveIntoPlace(m_temp, target))
        return false;
    m_temp.clear();
    return true;
}

bool OpenTarget(CZipArchive& target, const PendingTarget& pending)
{
    if (pending.Path().empty())
        return false;
    try {
        target.Open(pending.Path(), CZipArchive::zipCreate);
        return true;
    } catch (const std::exception&) {
        try {
            target.Close(true);
        } catch (const std::exception&) {
            // Refused either way, with the message users know.
        }
        return false;
    }
}

std::string DropUnfinishedEntry(CZipArchive& target, int countBefore)
{
    std::string trouble;
    try {
        // A stopped entry cannot be finished, only dropped.
        if (target.m_iFileOpened == 1 && !target.CloseNewEntry())
            target.AbandonNewEntry();
    } catch (const std::exception& e) {
        trouble = e.what();
    }
    try {
        const int count = target.GetEntryCount();
        if (count > countBefore && countBefore >= 0)
            target.DeleteEntries({static_cast<std::uint32_t>(countBefore)});
    } catch (const std::exception& e) {
        if (!trouble.empty())
            trouble += "; ";
        trouble += e.what();
    }
    return trouble.empty() ? trouble : "the unfinished entry could not be taken out again: " + trouble;
}

StepOutcome FinishTarget(CZipArchive& target, PendingTarget& pending, const std::string& targetPath)
{
    std::string failure;
    try {
        target.Close(false);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure.empty() && !pending.MoveTo(targetPath))
        failure = std::string("cannot move the repaired Zip File into place: ") + std::strerror(errno);
    if (failure.empty())
        return StepOutcome::Done();
    try {
        target.Close(true);
    } catch (const std::exception&) {
        // The file is given up either way; the first failure is the one that counts.
    }
    return StepOutcome::Failed(failure);
}

void KeepRepairedSoFar(CZipArchive& target, PendingTarget& pending, const std::string& targetPath)
{
    try {
        target.Close(false);
        pending.MoveTo(targetPath);
    } catch (const std::exception&) {
        // Nothing to keep then: the temporary file goes with pending, and the target's old
        // file stays as it was.
    }
}
