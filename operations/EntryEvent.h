#pragma once
// What a worker did with one entry, handed to the front end as soon as the entry is done, so
// that a verbose run can show its progress entry by entry.

#include "app/String.h"
#include "operations/OperationReport.h"

#include <optional>

enum class EntryStep {
    TestedOk,   // test: the entry is sound
    Corrupt,    // test: it failed its test
    Written,    // extract: written; repair: carried over
    Damaged,    // failed its test and written as far as it could be read (see damage)
    Skipped,    // failed its test and left out (skip damaged entries)
    Kept,       // extract: the file that was there stays (the user's answer)
    Folder,     // repair: a folder entry carried over
    Failed,     // could not be written (test: read); reason says why when known
    NotChecked, // test: a method or encryption that cannot be decoded; reason says which
    KeptUnchecked, // repair: copied as stored without a check; reason says why
};

struct EntryEvent {
    ReportKind kind = ReportKind::Test;
    EntryStep step = EntryStep::TestedOk;
    String name;
    String reason;                     // Failed, NotChecked, KeptUnchecked, NotChecked, KeptUnchecked
    std::optional<DamagedEntry> damage; // Damaged: its figures
};
