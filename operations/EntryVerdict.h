#pragma once
// The verdict on one entry after its test, shared by test, extract and repair so that every
// front end says the same: damage only where the data is damaged. A password that is wrong
// or missing, or a method the engine cannot decode, says nothing about the data.

#include "engine/zip/ZipArchive.h"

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
// the cause; havePassword says whether a password was set for the test.
EntryVerdict JudgeTest(const CZipFileHeader& header, bool tested, EntryFailure failure, bool havePassword);

struct ReportData;
// True when the report names an entry that the password did not open (or that had none).
bool HasPasswordFailure(const ReportData& report);
