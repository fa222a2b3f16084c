#include "operations/RepairSteps.h"

#include "app/FileHelpers.h"
#include "engine/parallel/TestAhead.h"
#include "engine/zip/ExtraBytes.h"
#include "operations/DeepAhead.h"
#include "operations/DamagedEntryFile.h"
#include "operations/EntryPaths.h"
#include "operations/EntryVerdict.h"
#include "operations/RepairCache.h"
#include "operations/RepairTarget.h"
#include "operations/RepairedEntry.h"
#include "platform/FileError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unistd.h>
#include <vector>
#include <utility>

namespace {

constexpr std::uint32_t kCacheChunk = 1u << 16;

// An entry whose recorded sizes and CRC are all 0 is an empty file: its content is known
// even when its local header is unreadable (the extraction then leaves nothing) or when the
// archive was rebuilt, where every entry without data counts as a folder. Its existence is
// all there is to salvage, and losing it would go unreported.
bool IsKnownEmptyFile(const CZipFileHeader& header, const String& name)
{
    const std::string_view view = name.View();
    return !view.empty() && view.back() != '/' && header.m_compressedSize == 0 &&
           header.m_uncompressedSize == 0 && header.m_crc32 == 0 &&
           !header.IsDirectoryByAttributes() && !header.IsEncrypted();
}

// Why a read of the entry gave nothing, when the engine raised nothing to say it.
std::string DescribeFailure(EntryFailure failure)
{
    switch (failure) {
    case EntryFailure::PasswordMissing:
        return std::string(kPasswordMissingReason);
    case EntryFailure::PasswordWrong:
        return std::string(kWrongPasswordReason);
    case EntryFailure::Unsupported:
        return "its compression method or encryption is not supported";
    case EntryFailure::ReadError:
        return ReadErrorReason({});
    case EntryFailure::Other:
        return "the entry could not be read";
    case EntryFailure::None:
    case EntryFailure::Data:
        break;
    }
    return "its data or headers are damaged";
}

// reason, followed by what went wrong while the target was put right again, if anything.
std::string WithCleanup(std::string reason, const std::string& cleanup)
{
    if (!cleanup.empty())
        reason += "; " + cleanup;
    return reason;
}

// The target did not take the entry: it is left well formed without the half-written entry.
// A cancel that stopped the add is the outcome; else the entry ends as `kind`, saying why.
StepOutcome NotTaken(RepairRun& run, int countBefore, std::string why, StepOutcome::Kind kind)
{
    why = WithCleanup(std::move(why), DropUnfinishedEntry(run.target, countBefore));
    if (run.cancelled())
        return StepOutcome::Cancelled();
    return {kind, std::move(why)};
}

std::uint64_t SizeOf(const RepairingEntry& entry)
{
    return entry.header.m_uncompressedSize;
}

// The extraction and the add each take half of the entry's second share.
std::uint64_t FirstHalf(const RepairingEntry& entry)
{
    return SizeOf(entry) / 2;
}

// The entry's data decoded into fd as an extraction writes it: up to the first damaged spot
// for a damaged entry (the read then raises), all of it for a good one. opened says whether
// the entry could be opened at all. True when the data checked out; a failed write of fd
// raises keldor::FileError.
bool ExtractToFile(CZipArchive& source, const RepairingEntry& entry, int fd, const String& cache,
                   const ZipProgressCallback& callback, bool& opened)
{
    opened = source.OpenEntry(entry.index);
    if (!opened)
        return false;
    const std::uint64_t total = entry.header.m_uncompressedSize;
    std::vector<std::uint8_t> buffer(kCacheChunk);
    std::uint64_t done = 0;
    for (;;) {
        const std::uint32_t got = source.ReadEntryData(buffer.data(), kCacheChunk);
        for (std::uint32_t at = 0; at < got;) {
            const ssize_t n = ::write(fd, buffer.data() + at, got - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw keldor::FileError(cache.ToStdString(), n < 0 ? errno : EIO, "cannot write the cache file in");
            at += static_cast<std::uint32_t>(n);
        }
        done += got;
        if (got != 0 && callback && !callback(total, done, nullptr))
            break;
        if (got < kCacheChunk)
            break;
    }
    return source.CloseEntry(std::string(), false) == 1;
}

} // namespace

RepairingEntry ReadEntry(CZipArchive& source, std::uint32_t index)
{
    RepairingEntry entry;
    entry.source = &source;
    entry.index = index;
    try {
        if (source.GetEntryInfo(entry.header, index))
            entry.name = String(std::string_view(entry.header.GetName()));
    } catch (const std::exception& e) {
        entry.unreadable = e.what();
    }
    entry.stored = SafeRelativeName(entry.name).ToStdString();
    return entry;
}

bool IsFolder(const RepairingEntry& entry)
{
    try {
        return entry.source->IsEntryDirectory(entry.index);
    } catch (const std::exception&) {
        // A damaged list cannot say; the entry is taken for a file, whose test will tell.
        return false;
    }
}

StepOutcome KeepFolder(RepairRun& run, const RepairingEntry& entry)
{
    const int before = run.target.GetEntryCount();
    try {
        run.target.SetPassword(std::string_view());
        if (AddFolderWithSourceFacts(run.target, entry.header, entry.stored))
            return StepOutcome::Done();
        return StepOutcome::Failed("the repaired Zip File takes no more entries");
    } catch (const std::exception& e) {
        return StepOutcome::Failed(WithCleanup(e.what(), DropUnfinishedEntry(run.target, before)));
    }
}

TestOutcome TestOrTakeAhead(RepairRun& run, const RepairingEntry& entry, keldor::TestAhead* ahead)
{
    const std::uint64_t size = SizeOf(entry);
    TestOutcome outcome;
    if (ahead != nullptr) {
        const ZipProgressCallback progress = run.share(size);
        keldor::TestAhead::Result result =
            ahead->Take(entry.index, [&progress](std::uint64_t t, std::uint64_t d) { return progress(t, d, nullptr); });
        if (result.known) {
            progress(size, size, nullptr);
            outcome.tested = result.tested;
            outcome.failure = result.failure;
            outcome.salvage = std::move(result.salvage);
            // Sizes stated cut to 32 bits: the copy takes the data whole, with ZIP64 records.
            if (result.wrapped)
                entry.source->AdoptWrappedSizes(entry.index, *result.wrapped);
            outcome.sizeNote = SizeNote(outcome.tested, result.failureReason, result.wrapped);
            return outcome;
        }
    }
    try {
        outcome.tested = entry.source->TestEntry(entry.index, run.share(size));
    } catch (const std::exception& e) {
        outcome.tested = false;
        outcome.reason = e.what();
    }
    outcome.failure = outcome.tested ? EntryFailure::None : entry.source->GetLastFailure();
    outcome.sizeNote = SizeNote(outcome.tested, entry.source->GetLastFailureReason(), entry.source->GetLastWrappedSizes());
    if (outcome.failure == EntryFailure::ReadError)
        outcome.readError = entry.source->GetLastReadError();
    return outcome;
}

StepOutcome CopyAsStored(RepairRun& run, const RepairingEntry& entry)
{
    const int before = run.target.GetEntryCount();
    std::string why;
    try {
        if (!run.target.CopyEntryRaw(*entry.source, entry.index, entry.stored, EntryComment(entry.header),
                                     run.share(SizeOf(entry))))
            why = "it cannot be copied as it is stored";
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (why.empty())
        return StepOutcome::Done();
    return NotTaken(run, before, std::move(why), StepOutcome::Kind::Declined);
}

StepOutcome KeepGoodFront(RepairRun& run, const RepairingEntry& entry,
                          std::optional<CZipArchive::SalvagedPrefix> prefix, DamagedEntry& figures)
{
    std::string why;
    try {
        if (!prefix)
            prefix = entry.source->DecodeSalvagedPrefix(entry.index, run.share(FirstHalf(entry)));
    } catch (const std::exception& e) {
        prefix.reset();
        why = e.what();
    }
    if (run.cancelled())
        return StepOutcome::Cancelled();
    if (!prefix || prefix->cut.Bits() == 0)
        return StepOutcome::Declined(why.empty() ? "no whole block in front of the damage" : why);

    figures.name = entry.name;
    figures.size = entry.header.m_uncompressedSize;
    figures.salvaged = prefix->size;
    const int before = run.target.GetEntryCount();
    try {
        if (run.target.AddSalvagedPrefix(*entry.source, entry.index, *prefix, entry.stored,
                                         SalvageComment(figures, EntryComment(entry.header)),
                                         run.share(SizeOf(entry) - FirstHalf(entry))))
            return StepOutcome::Done();
        why = "the good front cannot be kept as it is stored";
    } catch (const std::exception& e) {
        why = e.what();
    }
    // The entry takes the way through the cache.
    return NotTaken(run, before, std::move(why), StepOutcome::Kind::Declined);
}

StepOutcome ExtractToCache(RepairRun& run, const RepairingEntry& entry, const TestOutcome& test, CachedEntry& cached)
{
    CZipArchive& source = *entry.source;
    cached.data = keldor::CreateUnlinkedFile(run.cache.ToStdString());
    if (!cached.data.Valid())
        return StepOutcome::Failed(std::string("no file can be made in the cache: ") + std::strerror(errno));

    bool extracted = false;
    bool opened = false;
    std::string writeFailure;
    std::string readFailure;
    // How much of its half of the bar the extraction filled: a damaged entry's stops at the
    // damage, and deep recovery fills the rest as it decodes on.
    const std::uint64_t half = FirstHalf(entry);
    std::uint64_t filled = 0;
    const ZipProgressCallback extractBar = run.share(half);
    const ZipProgressCallback counted = [&filled, &extractBar, half](std::uint64_t t, std::uint64_t d, void* user) {
        if (t == half)
            filled = std::max(filled, std::min(d, half));
        else if (t != 0)
            filled = std::max(filled, static_cast<std::uint64_t>(static_cast<long double>(std::min(d, t)) /
                                                                 static_cast<long double>(t) *
                                                                 static_cast<long double>(half)));
        return extractBar(t, d, user);
    };
    try {
        extracted = ExtractToFile(source, entry, cached.data.Get(), run.cache, counted, opened);
        // Nothing raised to say why: what the test said, else the engine's class of failure.
        if (!extracted)
            readFailure = test.reason.empty() ? DescribeFailure(source.GetLastFailure()) : test.reason;
    } catch (const keldor::FileError& e) {
        // The cache refused the data (full, over a size limit, an I/O error): what it holds
        // is not the entry, and adding it would pass an empty or cut file as repaired.
        writeFailure = e.what();
    } catch (const std::exception& e) {
        readFailure = e.what();
    }
    if (!extracted) {
        try {
            source.CloseEntry(std::string(), true);
        } catch (const std::exception&) {
            // Closing after a failed read only frees what the read held; the read's own
            // failure is the one that counts.
        }
    }
    // Stopped by a cancel, the file in the cache is cut short wherever the stop fell.
    if (run.cancelled()) {
        cached.data.Reset();
        return StepOutcome::Cancelled();
    }
    if (!writeFailure.empty()) {
        cached.data.Reset();
        return StepOutcome::Failed(writeFailure);
    }
    // A damaged entry leaves the bytes that could be decompressed: that is salvage too. An
    // entry that could not even be opened left nothing, unless it is known to be empty.
    if (!extracted && !opened && !IsKnownEmptyFile(entry.header, entry.name)) {
        cached.data.Reset();
        const std::string& why = entry.unreadable.empty() ? readFailure : entry.unreadable;
        return StepOutcome::Failed("nothing of it could be read: " + why);
    }

    // What came back of a damaged entry (decoded on past its damage when asked for) is said
    // in its comment.
    cached.comment = EntryComment(entry.header);
    if (test.tested)
        return StepOutcome::Done();
    std::optional<DeepRecoveryOptions> deep = run.deep;
    if (deep) {
        const ZipProgressCallback deepBar = run.share(half - std::min(half, filled));
        deep->progress = [deepBar](std::uint64_t total, std::uint64_t done) { deepBar(total, done, nullptr); };
    }
    std::optional<DeepRecovered> ready;
    if (deep && run.deepAhead != nullptr)
        ready = run.deepAhead->Take(entry.index, entry.header);
    DamagedFileOutcome finished =
        FinishDamagedData(source, entry.header, entry.name, cached.data.Get(), deep, std::move(ready));
    if (finished.cancelled) {
        // Stopped inside its deep recovery, the entry is not taken at all.
        cached.data.Reset();
        return StepOutcome::Cancelled();
    }
    if (!finished.writeFailure.empty()) {
        cached.data.Reset();
        return StepOutcome::Failed(finished.writeFailure);
    }
    cached.comment = SalvageComment(finished.figures, cached.comment);
    cached.damage = std::move(finished.figures);
    return StepOutcome::Done();
}

StepOutcome TakeOutExtraBytes(RepairRun& run, const RepairingEntry& entry, CachedEntry& cached)
{
    try {
        if (!keldor::ExtraBytesOf(*entry.source, entry.index))
            return StepOutcome::Declined("its stored bytes are as long as stated");
    } catch (const std::exception& e) {
        return StepOutcome::Declined(e.what());
    }
    cached.data = keldor::CreateUnlinkedFile(run.cache.ToStdString());
    if (!cached.data.Valid())
        return StepOutcome::Failed(std::string("no file can be made in the cache: ") + std::strerror(errno));
    std::string writeFailure;
    const int fd = cached.data.Get();
    const auto sink = [&](std::span<const std::uint8_t> bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                writeFailure = keldor::FileError(run.cache.ToStdString(), n < 0 ? errno : EIO,
                                                 "cannot write the cache file in")
                                   .what();
                return false;
            }
            at += static_cast<std::size_t>(n);
        }
        return !run.cancelled();
    };
    std::optional<keldor::ExtraBytesFix> fix;
    std::string why;
    try {
        fix = keldor::DecodeWithoutExtraBytes(*entry.source, entry.index, sink);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (fix) {
        cached.comment = EntryComment(entry.header);
        return StepOutcome::Done();
    }
    cached.data.Reset();
    if (run.cancelled())
        return StepOutcome::Cancelled();
    if (!writeFailure.empty())
        return StepOutcome::Failed(writeFailure);
    return StepOutcome::Declined(why.empty() ? "no removal of its extra bytes makes it whole" : why);
}

StepOutcome AddFromCache(RepairRun& run, const RepairingEntry& entry, CachedEntry& cached)
{
    const int before = run.target.GetEntryCount();
    std::string why;
    try {
        run.target.SetPassword(entry.header.IsEncrypted() ? std::string_view(run.password) : std::string_view());
        // Encrypted again as it was: an AES entry does not come back under the weaker cipher.
        run.target.SetEncryption(CZipArchive::EncryptionOf(entry.header));
        if (::lseek(cached.data.Get(), 0, SEEK_SET) != 0)
            throw std::runtime_error(std::string("the cache file cannot be read back: ") + std::strerror(errno));
        why = AddWithSourceFacts(run.target, entry.header, entry.stored, cached.data.Get(), cached.comment,
                                 run.share(SizeOf(entry) - FirstHalf(entry)));
    } catch (const std::exception& e) {
        why = e.what();
    }
    ::close(cached.data.Release()); // decrypted data stays no longer than needed
    if (why.empty())
        return StepOutcome::Done();
    // An entry the target did not take is not repaired.
    return NotTaken(run, before, std::move(why), StepOutcome::Kind::Failed);
}
