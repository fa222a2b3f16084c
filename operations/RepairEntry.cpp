#include "operations/RepairEntry.h"

#include "app/Settings.h"
#include "operations/EntryVerdict.h"

#include <utility>

namespace {

EntryResult Ended(const RepairingEntry& entry, EntryStep step, bool corrupt)
{
    EntryResult result;
    result.step = step;
    result.name = entry.name;
    result.corrupt = corrupt;
    result.cutShort = corrupt && entry.source && IsCutShort(*entry.source, entry.header);
    return result;
}

// How the entry ends when a step did not take it into the target.
EntryResult Unfinished(const RepairingEntry& entry, const StepOutcome& outcome, bool corrupt)
{
    EntryResult result = Ended(entry, EntryStep::Failed, corrupt);
    result.cancelled = outcome.IsCancelled();
    result.reason = outcome.reason;
    // An entry left out is always said why (an exception may carry no text of its own).
    if (result.reason.empty() && !result.cancelled)
        result.reason = corrupt ? "its data are damaged and nothing of it could be kept" : "it could not be written";
    return result;
}

EntryResult Damaged(const RepairingEntry& entry, DamagedEntry figures)
{
    EntryResult result = Ended(entry, EntryStep::Damaged, true);
    result.damage = std::move(figures);
    return result;
}

EntryResult Cancelled(const RepairingEntry& entry)
{
    return Unfinished(entry, StepOutcome::Cancelled(), false);
}

// Without the right password, or without a decoder for its method, the entry cannot be
// checked; that is not damage, and it goes over as it is stored (still encrypted with its
// own password), named as kept unchecked.
EntryResult KeepUnread(RepairRun& run, const RepairingEntry& entry, const EntryVerdict& verdict)
{
    const StepOutcome copied = CopyAsStored(run, entry);
    if (copied.IsCancelled())
        return Cancelled(entry);
    // The verdict stays the reason even when the copy failed too: the report reads a password
    // failure from it.
    EntryResult result = Ended(entry, copied.IsDone() ? EntryStep::KeptUnchecked : EntryStep::Failed, false);
    result.reason = verdict.reason;
    return result;
}

// Left out at the user's wish, with nothing salvaged.
EntryResult SkipDamaged(const RepairingEntry& entry)
{
    EntryResult result = Ended(entry, EntryStep::Skipped, true);
    DamagedEntry left;
    left.name = entry.name;
    left.size = entry.header.m_uncompressedSize;
    result.damage = left;
    return result;
}

} // namespace

EntryResult RepairFolderEntry(RepairRun& run, const RepairingEntry& entry)
{
    const StepOutcome kept = KeepFolder(run, entry);
    return kept.IsDone() ? Ended(entry, EntryStep::Folder, false) : Unfinished(entry, kept, false);
}

namespace {

// The entry's way after its test.
EntryResult RepairTestedFileEntry(RepairRun& run, const RepairingEntry& entry, TestOutcome test)
{
    // A test stopped by a cancel says nothing about the entry.
    if (run.cancelled())
        return Cancelled(entry);
    const EntryVerdict verdict =
        JudgeTest(entry.header, test.tested, test.failure, !entry.source->m_password.IsEmpty(), test.readError);
    if (verdict.IsUnread())
        return KeepUnread(run, entry, verdict);
    // Bytes the system could not read cannot be copied or decoded either: the entry is named
    // failed with the reason, neither damaged nor repaired.
    if (verdict.verdict == Verdict::ReadError) {
        EntryResult failed = Unfinished(entry, StepOutcome::Failed(verdict.reason), false);
        failed.readError = true;
        return failed;
    }
    const bool corrupt = !test.tested;
    if (corrupt && theSettings.m_bSkipDamaged)
        return SkipDamaged(entry);

    if (test.tested) {
        const StepOutcome copied = CopyAsStored(run, entry);
        if (copied.IsDone())
            return Ended(entry, EntryStep::Written, false);
        if (copied.IsCancelled())
            return Cancelled(entry);
        // Not copied: the entry takes the way through the cache.
    }
    if (corrupt) {
        // Bytes inserted into its data or repeated: taken out, the entry is whole again.
        CachedEntry whole;
        const StepOutcome fixed = TakeOutExtraBytes(run, entry, whole);
        if (fixed.IsCancelled())
            return Cancelled(entry);
        if (fixed.IsDone()) {
            if (const StepOutcome added = AddFromCache(run, entry, whole); !added.IsDone())
                return Unfinished(entry, added, corrupt);
            return Ended(entry, EntryStep::Written, corrupt);
        }
        // Not whole this way (or the cache refused it): the good front is kept as usual.
    }
    if (corrupt && !run.deep && !entry.header.IsEncrypted()) {
        DamagedEntry figures;
        const StepOutcome front = KeepGoodFront(run, entry, std::move(test.salvage), figures);
        if (front.IsDone())
            return Damaged(entry, std::move(figures));
        if (front.IsCancelled())
            return Cancelled(entry);
        // No good front to keep as stored: the entry takes the way through the cache.
    }

    CachedEntry cached;
    if (const StepOutcome extracted = ExtractToCache(run, entry, test, cached); !extracted.IsDone())
        return Unfinished(entry, extracted, corrupt);
    if (const StepOutcome added = AddFromCache(run, entry, cached); !added.IsDone())
        return Unfinished(entry, added, corrupt);
    if (cached.damage)
        return Damaged(entry, std::move(*cached.damage));
    return Ended(entry, EntryStep::Written, corrupt);
}

} // namespace

EntryResult RepairFileEntry(RepairRun& run, const RepairingEntry& entry, keldor::TestAhead* ahead)
{
    TestOutcome test = TestOrTakeAhead(run, entry, ahead);
    std::string sizeNote = test.sizeNote;
    EntryResult result = RepairTestedFileEntry(run, entry, std::move(test));
    if (!result.cancelled)
        result.sizeNote = std::move(sizeNote);
    return result;
}

void RecordEntry(ReportData& report, std::vector<String>& repaired, const EntryResult& result)
{
    if (result.corrupt)
        report.corrupt.push_back(result.name);
    if (result.cutShort)
        report.cutShort.push_back(result.name);
    AddSizeNote(report, result.name, result.sizeNote);
    switch (result.step) {
    case EntryStep::Failed:
        if (result.readError)
            AddReadFailure(report, result.name, result.reason);
        else
            AddFailure(report, result.name, result.reason);
        return;
    case EntryStep::Skipped:
        report.damaged.push_back(*result.damage);
        return;
    case EntryStep::KeptUnchecked:
        report.unchecked.push_back({result.name, String(std::string_view(result.reason))});
        break;
    case EntryStep::Damaged:
        report.damaged.push_back(*result.damage);
        break;
    case EntryStep::Folder:
        return;
    default:
        break;
    }
    repaired.push_back(result.name);
    ++report.completed;
}
