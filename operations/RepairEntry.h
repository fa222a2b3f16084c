#pragma once
// One entry's way through a repair, as the list of its steps: tested, then copied into the
// target as it is stored when its data checks out; otherwise (or when the copy is refused)
// its good front kept as stored, or extracted into the cache (what can be decompressed of a
// damaged one) and added to the target anew. What became of it goes into the report.

#include "operations/EntryEvent.h"
#include "operations/RepairSteps.h"

#include <optional>
#include <string>
#include <vector>

namespace keldor {
class TestAhead;
}

struct EntryResult {
    EntryStep step = EntryStep::Written; // Folder, Written, Damaged, KeptUnchecked, Skipped or Failed
    String name;
    std::string reason;  // Failed, KeptUnchecked: why
    bool corrupt = false; // it failed its test
    bool cutShort = false; // corrupt, and the archive ends inside its data
    bool cancelled = false; // the user stopped the run while the entry was on its way
    bool readError = false; // Failed: the system could not read its bytes
    std::optional<DamagedEntry> damage; // Damaged, Skipped: what came back of it
    std::string sizeNote; // why the sizes it states were wrong, when its test said so
};

// A folder entry, kept as it was.
EntryResult RepairFolderEntry(RepairRun& run, const RepairingEntry& entry);

// A file entry through its steps; ahead, when given, has tested it already.
EntryResult RepairFileEntry(RepairRun& run, const RepairingEntry& entry, keldor::TestAhead* ahead);

// The entry in the report, in processing order; repaired lists the entries in the target.
void RecordEntry(ReportData& report, std::vector<String>& repaired, const EntryResult& result);
