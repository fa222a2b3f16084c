#pragma once
// The plain-text report of a test, extract or repair run: "\r\n" line breaks, numbers in
// decimal. The wording is part of the program's interface (users and scripts read it).

#include "app/String.h"

#include <cstdint>
#include <string>
#include <vector>

enum class ReportKind { Test, Extract, Repair };

// What came back of one entry that failed its test (extract, repair): written as far as it
// could be read, or left out (skip damaged entries) with nothing salvaged.
struct DamagedEntry {
    String name;
    std::uint64_t size = 0;        // what the archive says the entry holds
    std::uint64_t salvaged = 0;    // bytes written
    bool deep = false;             // decoded on past its damaged spots
    std::uint64_t afterDamage = 0; // of salvaged: bytes decoded after the first damaged spot
    std::uint64_t gaps = 0;        // of salvaged: placeholder bytes after it, where data was lost
    bool budgetCut = false;        // deep recovery's work budget ran out before all damage was searched
};

// An entry that was not checked (a method or encryption that cannot be decoded, or, for a
// repair, a password that does not open it), with the reason; a repair keeps it as stored.
struct UncheckedEntry {
    String name;
    String reason;
};

// An entry's name with a sentence about it.
struct EntryNote {
    String name;
    String text;
};

struct ReportData {
    ReportKind kind = ReportKind::Test;
    String archivePath;
    bool headerDamaged = false;
    // The archive went through a text-mode transfer and was read from a copy with what it
    // lost put back: the line that says so (kTextModeRestoredLine, LostCrsLine); else empty.
    String textModeNote;
    int queued = 0;
    std::vector<String> corrupt;  // failed their test, in processing order
    std::vector<String> cutShort; // of corrupt: the archive ends inside their data (AddCorrupt)
    // Entries whose stated sizes are wrong, with why: corrupt ones whose data decode to another
    // size, and ones stated cut to 32 bits, taken whole at the sizes their data have.
    std::vector<EntryNote> sizeNotes;
    std::vector<String> failed;   // could not be written (extract, repair)
    std::vector<String> failedReasons; // why, parallel to failed (empty text when unknown)
    std::vector<String> readErrors; // of failed: the system could not read their bytes (AddReadFailure)
    int completed = 0;            // files extracted or repaired
    int skipped = 0;              // extract: files the user chose to keep as they were
    String target;                // repair: where the repaired archive is
    bool targetMissing = false;   // repair: the target could not be written, nothing is there
    std::vector<DamagedEntry> damaged; // corrupt entries written or left out, in processing order
    // Test: entries that could not be checked; repair: entries kept unchecked, as stored.
    std::vector<UncheckedEntry> unchecked;
};

// Names the entry among the failed ones, with its reason.
void AddFailure(ReportData& report, const String& name, const std::string& reason);
// Names an entry the system could not read among the failed ones, with the reason (see
// ReadErrorReason): every report then says why, and the run cannot pass for a success.
void AddReadFailure(ReportData& report, const String& name, const std::string& reason);

// The entry's figures in data.damaged; nullptr when there are none (its write failed).
const DamagedEntry* FindDamaged(const ReportData& data, const String& name);

// The report's line for an archive read with its line ends put back.
inline constexpr const char* kTextModeRestoredLine =
    "This archive was transferred in text mode; every CR before an LF was taken out to restore it.";
// The line for one whose CR LF pairs lost their CRs, which were put back in entries files.
std::string LostCrsLine(std::uint64_t entries);

String BuildReport(const ReportData& data);
