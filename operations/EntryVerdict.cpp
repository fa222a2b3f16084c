#include "operations/EntryVerdict.h"

#include "engine/zip/EntryDecoder.h"
#include "engine/zip/EntryMethods.h"
#include "engine/zip/ZipStorage.h"
#include "operations/OperationReport.h"

std::string ReadErrorReason(const std::string& systemReason)
{
    return "read error: " + (systemReason.empty() ? std::string("the archive could not be read") : systemReason);
}

EntryVerdict JudgeTest(const CZipFileHeader& header, bool tested, EntryFailure failure, bool havePassword,
                       const std::string& readError)
{
    if (tested)
        return {};
    // Bytes the system could not read are neither damaged nor sound.
    if (failure == EntryFailure::ReadError)
        return {Verdict::ReadError, ReadErrorReason(readError)};
    // Checked first: an entry the engine cannot decode was never read, whatever the test
    // said about it.
    if (std::string why = keldor::UndecodableReason(header); !why.empty())
        return {Verdict::Unsupported, std::move(why)};
    // A method that decodes, but a decoder that refused this entry's memory needs.
    if (failure == EntryFailure::Unsupported)
        return {Verdict::Unsupported, std::string(keldor::kPastMemoryBoundReason)};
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

bool IsCutShort(const CZipArchive& zip, const CZipFileHeader& header)
{
    const CZipStorage& storage = zip.m_storage;
    if (storage.m_pFile == nullptr || storage.GetSpanMode() != 0)
        return false;
    const std::uint64_t length = storage.m_pFile->GetLength();
    // Unsigned: an entry in front of the archive proper has an offset that wraps around,
    // which adding the bytes in front undoes.
    const std::uint64_t start = zip.m_centralDir.m_uBytesBeforeZip + header.m_localHeaderOffset;
    // The name as stored, not as converted for display (which may be longer).
    const CZipAutoBuffer& name = header.m_nameAsRead ? header.m_storedName : header.m_fileName;
    const std::uint64_t fixed = CZipFileHeader::kLocalSize + std::uint64_t{name.GetSize()};
    // Compared without sums that could wrap: a size near 2^64 must not look small.
    return start > length || fixed > length - start || header.m_compressedSize > length - start - fixed;
}

void AddCorrupt(ReportData& report, const String& name, const CZipArchive& zip, const CZipFileHeader& header)
{
    report.corrupt.push_back(name);
    if (IsCutShort(zip, header))
        report.cutShort.push_back(name);
}

std::string SizeNote(bool tested, const std::string& failureReason, const std::optional<keldor::WrappedSizes>& wrapped)
{
    if (tested)
        return wrapped ? keldor::WrappedSizesNote(*wrapped) : std::string();
    return failureReason;
}

void AddSizeNote(ReportData& report, const String& name, const std::string& note)
{
    if (!note.empty())
        report.sizeNotes.push_back({name, String(std::string_view(note))});
}
