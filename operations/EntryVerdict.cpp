#include "operations/EntryVerdict.h"

#include "engine/zip/EntryMethods.h"
#include "operations/OperationReport.h"

EntryVerdict JudgeTest(const CZipFileHeader& header, bool tested, EntryFailure failure, bool havePassword)
{
    if (tested)
        return {};
    // Checked first: an entry the engine cannot decode was never read, whatever the test
    // said about it.
    if (std::string why = keldor::UndecodableReason(header); !why.empty())
        return {Verdict::Unsupported, std::move(why)};
    if (header.IsEncrypted() && (!havePassword || failure == EntryFailure::PasswordMissing))
        return {Verdict::PasswordMissing, std::string(kPasswordMissingReason)};
    if (header.IsEncrypted() && failure == EntryFailure::PasswordWrong)
        return {Verdict::WrongPassword, std::string(kWrongPasswordReason)};
    return {Verdict::Corrupt, {}};
}

bool HasPasswordFailure(const ReportData& report)
{
    auto isPassword = [](const String& reason) {
        return reason.View() == kWrongPasswordReason || reason.View() == kPasswordMissingReason;
    };
    for (const String& reason : report.failedReasons)
        if (isPassword(reason))
            return true;
    for (const UncheckedEntry& entry : report.unchecked)
        if (isPassword(entry.reason))
            return true;
    return false;
}
