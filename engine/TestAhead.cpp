#include "engine/TestAhead.h"

#include "engine/ZipArchive.h"
#include "engine/ZipException.h"

#include <memory>
#include <system_error>

namespace {

// Whether both objects list the same entries at the same places with the same data.
bool SameEntries(const CZipArchive& a, const CZipArchive& b)
{
    if (a.GetEntryCount() != b.GetEntryCount())
        return false;
    for (int i = 0; i < a.GetEntryCount(); ++i) {
        CZipFileHeader x;
        CZipFileHeader y;
        const auto index = static_cast<std::uint32_t>(i);
        if (!a.GetEntryInfo(x, index) || !b.GetEntryInfo(y, index))
            return false;
        if (x.m_localHeaderOffset != y.m_localHeaderOffset || x.m_compressedSize != y.m_compressedSize ||
            x.m_uncompressedSize != y.m_uncompressedSize || x.m_crc32 != y.m_crc32 || x.m_method != y.m_method ||
            x.m_flags != y.m_flags || x.GetName() != y.GetName())
            return false;
    }
    return true;
}

} // namespace

CTestAhead::CTestAhead(const CZipArchive& like, const std::string& path, const std::string& password,
                       unsigned threads, std::uint32_t window)
    : m_window(window == 0 ? 1 : window)
{
    if (threads == 0 || like.IsClosed() || like.GetEntryCount() <= 1)
        return;
    auto zip = std::make_unique<CZipArchive>();
    try {
        zip->Open(path, CZipArchive::zipOpenReadOnly);
        zip->SetPassword(password);
        if (!SameEntries(like, *zip))
            return;
        m_results.resize(static_cast<std::size_t>(like.GetEntryCount()));
        m_running = true;
        m_thread = std::thread([this, z = std::move(zip)] { Work(*z); });
    } catch (...) {
        // No copy of our own (or no thread): the caller tests everything itself.
        m_running = false;
        m_results.clear();
    }
}

CTestAhead::~CTestAhead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CTestAhead::Work(CZipArchive& zip)
{
    const auto count = static_cast<std::uint32_t>(m_results.size());
    for (std::uint32_t index = 0; index < count; ++index) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || index < m_taken + m_window; });
            if (m_stop)
                break;
        }
        Result result;
        try {
            if (!zip.IsEntryDirectory(index)) {
                result.tested = zip.TestEntry(index, [this](std::uint64_t, std::uint64_t, void*) {
                    std::lock_guard lock(m_mutex);
                    return !m_stop;
                });
                result.known = true;
            }
        } catch (const CZipException& e) {
            result.wrongPassword = e.m_iCode == CZipException::badPassword;
            result.known = true;
        } catch (...) {
            result.known = true;
        }
        std::lock_guard lock(m_mutex);
        if (m_stop)
            break; // a test broken off says nothing
        m_results[index] = result;
        m_done = index + 1;
        m_changed.notify_all();
    }
    try {
        zip.Close(true);
    } catch (...) {
    }
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_changed.notify_all();
}

CTestAhead::Result CTestAhead::Take(std::uint32_t index)
{
    std::unique_lock lock(m_mutex);
    if (index < m_taken || index >= m_results.size())
        return {};
    m_taken = index;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_done > index || !m_running; });
    m_taken = index + 1;
    m_changed.notify_all();
    return m_done > index ? m_results[index] : Result{};
}
