#pragma once
// The steps one file entry can take through a repair: its test (or the one a thread ran
// ahead), the copy of its stored bytes, for a damaged deflated entry the good front kept as it
// is stored, else its extraction into the cache and the add from there. Each step says how it
// came out; a step that fails says why.

#include "app/String.h"
#include "engine/zip/DeepRecovery.h"
#include "engine/zip/ZipArchive.h"
#include "operations/OperationReport.h"
#include "operations/StepOutcome.h"
#include "platform/SafeCreate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace keldor {
class TestAhead;
}
class DeepAhead;

// What every step of one run shares.
struct RepairRun {
    CZipArchive& target;
    String cache;
    // Encrypted entries go into the target encrypted with the password that opened them.
    std::string password;
    std::optional<DeepRecoveryOptions> deep;
    // One engine call's progress as `units` of the bar; the call stops when the user cancels.
    std::function<ZipProgressCallback(std::uint64_t units)> share;
    std::function<bool()> cancelled;
    // Deep recoveries made ahead on other cores, for the entries of the archive being repaired
    // (not for those it does not list).
    DeepAhead* deepAhead = nullptr;
};

// The entry the steps work on.
struct RepairingEntry {
    CZipArchive* source = nullptr;
    std::uint32_t index = 0;
    CZipFileHeader header;
    String name;
    std::string stored;      // the name it gets in the target
    std::string unreadable;  // why its header could not be read, when it could not
};

// The entry's header and names, as far as they can be read.
RepairingEntry ReadEntry(CZipArchive& source, std::uint32_t index);

// Folder entries (by name or attributes, the engine's one rule) create nothing to test.
bool IsFolder(const RepairingEntry& entry);

// A folder entry goes into the target as it was, empty folders included.
StepOutcome KeepFolder(RepairRun& run, const RepairingEntry& entry);

struct TestOutcome {
    bool tested = false;                       // the data checked out
    EntryFailure failure = EntryFailure::None; // else why, as the engine classed it
    std::string reason;                        // what the engine said, when the test raised
    std::string readError;                     // the system's reason, for a ReadError
    std::string sizeNote;                      // why its stated sizes were wrong (SizeNote)
    // The good front of a damaged entry, when the thread ahead found it.
    std::optional<CZipArchive::SalvagedPrefix> salvage;
};

// The entry's test: taken from ahead when one is given and tested it, else run here. Either
// way its half of the entry's share of the bar is filled.
TestOutcome TestOrTakeAhead(RepairRun& run, const RepairingEntry& entry, keldor::TestAhead* ahead);

// The entry's stored bytes into the target as they are: nothing is decompressed again,
// recompressed or decrypted, and nothing of it is written to the cache. Declined (a header
// that cannot be followed, a read or write that failed) with the target well formed without
// it.
StepOutcome CopyAsStored(RepairRun& run, const RepairingEntry& entry);

// A damaged deflated entry keeps the whole blocks in front of its damage as they are stored;
// only what decoded after the last of them is deflated again, and nothing goes through the
// cache. The data is what the extraction would give; figures say how much. Declined when
// there is no such front or the target did not take it (the target then as it was).
StepOutcome KeepGoodFront(RepairRun& run, const RepairingEntry& entry,
                          std::optional<CZipArchive::SalvagedPrefix> prefix, DamagedEntry& figures);

// The entry's data waiting in the cache, with the comment it gets in the target and, for a
// damaged one, what came back of it. The file has no name (it may hold decrypted data, which
// a killed run must not leave behind) and goes with the descriptor.
struct CachedEntry {
    keldor::UniqueFd data;
    std::string comment;
    std::optional<DamagedEntry> damage;
};

// The entry extracted into the cache: what can be decompressed of a damaged one (decoded on
// past its damage when deep recovery is asked for), an empty file for a known empty one whose
// data could not be read. Failed when nothing of it came back or the cache refused the data,
// whose cut remains are removed.
StepOutcome ExtractToCache(RepairRun& run, const RepairingEntry& entry, const TestOutcome& test, CachedEntry& cached);

// A damaged entry whose stored bytes run on past its stated size to the next record (bytes
// inserted into its data, or repeated): decoded whole into the cache without the bytes whose
// removal gives its size and CRC. Declined when there are no such bytes or no removal found
// makes it whole; failed when the cache refused the data.
StepOutcome TakeOutExtraBytes(RepairRun& run, const RepairingEntry& entry, CachedEntry& cached);

// The cached data added to the target anew, dated and marked as the entry was; the cache file
// is closed at once (it may hold decrypted data). Failed, with the target well formed without it,
// when the target did not take it.
StepOutcome AddFromCache(RepairRun& run, const RepairingEntry& entry, CachedEntry& cached);
