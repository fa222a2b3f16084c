// libFuzzer target: opens arbitrary bytes as an archive, takes in the entries the directory
// does not list, walks every entry's header (copy, folder test, name look-ups, local
// header) and tests every entry without and with a password. Only Keldor's own error types may escape the engine; anything else, a crash, a
// hang, a huge allocation or a zlib allocation left behind is a finding.

#include "FuzzArchive.h"

#include "engine/zip/RebuildError.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"
#include "platform/FileError.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

void WalkHeaders(CZipArchive& zip)
{
    const int count = zip.GetEntryCount();
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        CZipFileHeader h;
        if (!zip.GetEntryInfo(h, index))
            std::abort();
        (void)zip.IsEntryDirectory(index);
        const std::string name = h.GetName();
        const int found = zip.FindEntry(name, true);
        if (found < 0 && name == std::string(h.m_fileName.View()))
            std::abort(); // every listed name must be found again
        (void)zip.FindEntry(name, false);
        if (found >= 0 && zip.FindEntries(name, true).empty())
            std::abort(); // the single look-up and the full one agree
        try {
            CZipStorage& s = zip.m_storage;
            s.ChangeVolume(h.m_diskStart);
            // As reading does: entries in front of the archive proper wrap around.
            s.m_pFile->Seek(static_cast<std::int64_t>(h.m_localHeaderOffset + zip.m_centralDir.m_uBytesBeforeZip),
                            CZipBigFile::begin);
            std::uint16_t extra = 0;
            (void)h.ReadLocalHeader(s, extra);
        } catch (const CZipException&) {
        } catch (const keldor::FileError&) {
        }
    }
}

// Each entry is tested to its end, but no further than this many bytes: a small input can
// claim (and inflate to) gigabytes, which proves nothing more than the first few do.
constexpr std::uint64_t kTestBudget = 8u << 20;

void TestEntries(CZipArchive& zip)
{
    const auto count = static_cast<std::uint32_t>(zip.GetEntryCount());
    const auto withinBudget = [](std::uint64_t, std::uint64_t done, void*) {
        return done < kTestBudget;
    };
    for (const char* password : {"", "secret"}) {
        zip.SetPassword(password);
        for (std::uint32_t i = 0; i < count; ++i) {
            try {
                (void)zip.TestEntry(i, withinBudget);
            } catch (const CZipException&) {
            } catch (const keldor::FileError&) {
            }
            if (zip.m_iFileOpened != 0 || !zip.m_zlibAllocations.empty())
                std::abort(); // a test must leave no entry open and no inflate state behind
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CZipArchive zip;
    if (!fuzz::OpenInput(zip, data, size))
        return 0;
    try {
        // Entries in front of the directory join the list before it is walked, so that
        // they are read like any other.
        (void)zip.IncludeUnlistedEntries();
        WalkHeaders(zip);
        TestEntries(zip);
    } catch (const std::invalid_argument&) {
        std::abort(); // indices come from GetEntryCount: never out of range
    }
    zip.Close(true);
    return 0;
}
