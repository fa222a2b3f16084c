// libFuzzer target: opens arbitrary bytes as an archive and runs deep recovery on every entry
// it takes (deflated and bzip2 ones), with a small search and output bound so that one input
// stays fast. A crash, a hang, more output than the entry states or an exception other than
// Keldor's own is a finding.

#include "FuzzArchive.h"

#include "engine/zip/DeepRecovery.h"
#include "engine/zip/RebuildError.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"
#include "platform/FileError.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Output past this is not looked at: the decoder is stopped, which is a path worth reaching.
constexpr std::uint64_t kOutputBudget = 4u << 20;

void RecoverEntries(const CZipArchive& zip)
{
    const auto count = static_cast<std::uint32_t>(zip.GetEntryCount());
    for (std::uint32_t i = 0; i < count; ++i) {
        CZipFileHeader h;
        if (!zip.GetEntryInfo(h, i))
            std::abort();
        if (!DeepRecoveryRefusal(zip, h).empty())
            continue;
        DeepRecoveryOptions options;
        options.searchLimit = 64u << 10;
        options.searchWork = 50000000;
        std::uint64_t given = 0;
        const auto sink = [&](const std::uint8_t*, std::size_t n) {
            given += n;
            return given < kOutputBudget;
        };
        try {
            const DeepRecoveryResult r = RecoverDeflatedEntry(zip, h, sink, options);
            if (r.ran && h.m_uncompressedSize != 0 && r.written > h.m_uncompressedSize)
                std::abort(); // never more than the stated size
        } catch (const CZipException&) {
        } catch (const keldor::FileError&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CZipArchive zip;
    if (!fuzz::OpenInput(zip, data, size))
        return 0;
    (void)zip.IncludeUnlistedEntries();
    RecoverEntries(zip);
    zip.Close(true);
    return 0;
}
