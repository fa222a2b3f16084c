#pragma once
// The verdict on one entry after its test, shared by test, extract and repair so that every
// front end says the same: damage only where the data is damaged. A password that is wrong
// or missing, or a method the engine cannot decode, says nothing about the data.

#include "app/String.h"
#include "engine/zip/ZipArchive.h"

#include <optional>
#include <string>
#include <string_view>

// The reasons front ends show for entries that were not read for want of a password.
inline constexpr std::string_view kWrongPasswordReason = "wrong password";
inline constexpr std::string_view kPasswordMissingReason = "password missing";

enum class Verdict {
    Sound,           // the data checked out
    Corrupt,         // the data is damaged
    PasswordMissing, // encrypted, and no password was given
    WrongPassword,   // the password given does not open it
    Unsupported,     // a compression method or encryption the engine cannot decode
    ReadError,       // the system could not read the entry's bytes: nothing is known of them
};

struct EntryVerdict {
    Verdict verdict = Verdict::Sound;
    std::string reason; // for every verdict but Sound and Corrupt

    bool IsPasswordTrouble() const
    {
        return verdict == Verdict::PasswordMissing || verdict == Verdict::WrongPassword;
    }
    // The entry was not read at all: it can only be kept as it is stored.
    bool IsUnread() const { return IsPasswordTrouble() || verdict == Verdict::Unsupported; }
};

// The verdict on an entry whose test gave `tested`, the engine having named `failure` as
// the cause; havePassword says whether a password was set for the test. readError is the
// system's reason for a ReadError (CZipArchive::GetLastReadError).
EntryVerdict JudgeTest(const CZipFileHeader& header, bool tested, EntryFailure failure, bool havePassword,
                       const std::string& readError = {});

// What the report says of an entry that could not be read: "read error: " and the reason.
std::string ReadErrorReason(const std::string& systemReason);

struct ReportData;
// True when the report names an entry that the password did not open (or that had none).
bool HasPasswordFailure(const ReportData& report);

// The archive ends inside the entry's data (an interrupted download, a full disk): the entry
// is "cut short". Its local header is counted without its extra field, so an entry whose data
// is whole never counts. Never for an archive spread over several volumes, whose offsets
// count within a volume.
bool IsCutShort(const CZipArchive& zip, const CZipFileHeader& header);

// Names a corrupt entry in the report, and among those cut short when it is.
void AddCorrupt(ReportData& report, const String& name, const CZipArchive& zip, const CZipFileHeader& header);

// What a test said of the entry's stated sizes: why they are wrong (failureReason, for an entry
// that failed), or, for one that passed, that they were cut to 32 bits and the true ones taken.
// Empty when it said nothing.
std::string SizeNote(bool tested, const std::string& failureReason, const std::optional<keldor::WrappedSizes>& wrapped);

// Names the entry among those whose stated sizes are wrong; nothing for an empty note.
void AddSizeNote(ReportData& report, const String& name, const std::string& note);
