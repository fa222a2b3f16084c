/*
 * Passes two buffers back and forth between a caller and a writer thread. The caller repeats Free,
 * fill and Submit, then calls Finish; Run writes the buffers in the same alternation. A nonzero
 * m_pending entry gives that buffer to the writer and zero gives it back, which is why the bytes
 * themselves are touched without the mutex.
 */
#include "engine/zip/WriteBehind.h"

#include "engine/zip/ZipBigFile.h"

namespace keldor {

WriteBehind::WriteBehind(CZipBigFile& file) : m_file(file)
{
    for (auto& buffer : m_buffers)
        buffer.resize(kBufferSize);
    m_writer = std::thread([this] { Run(); });
}

WriteBehind::~WriteBehind()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_writer.join();
}

void WriteBehind::Run()
{
    // The buffers are written in the order they were filled: 0, 1, 0, ...
    std::size_t next = 0;
    for (;;) {
        std::size_t n = 0;
        bool failed = false;
        {
            std::unique_lock lock(m_mutex);
            // Pending bytes win over m_stop, so what was submitted before the destructor ran is
            // still handled.
            m_changed.wait(lock, [&] { return m_pending[next] != 0 || m_stop; });
            if (m_pending[next] == 0)
                return; // stopped with nothing left
            n = m_pending[next];
            failed = m_failure != nullptr;
        }
        std::exception_ptr failure;
        try {
            // After a failed write nothing more is written: the file is not the entry.
            if (!failed)
                m_file.Write(m_buffers[next].data(), static_cast<std::uint32_t>(n));
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            if (failure && !m_failure)
                m_failure = failure;
            // Cleared after a failure too, or Free and Finish would wait forever.
            m_pending[next] = 0;
        }
        m_changed.notify_all();
        next ^= 1;
    }
}

void WriteBehind::RaiseFailure()
{
    // Needs m_mutex held by the caller. The failure is cleared before it is thrown, so it is
    // raised once.
    if (m_failure) {
        std::exception_ptr failure = m_failure;
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
}

std::span<std::uint8_t> WriteBehind::Free()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_pending[m_filling] == 0; });
    RaiseFailure();
    return {m_buffers[m_filling].data(), m_buffers[m_filling].size()};
}

void WriteBehind::Submit(std::size_t n)
{
    // Zero marks a free buffer, so an empty submit cannot be queued; the next Free gives the same
    // buffer again.
    if (n == 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_pending[m_filling] = n;
        m_filling ^= 1;
    }
    m_changed.notify_all();
}

void WriteBehind::Finish()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_pending[0] == 0 && m_pending[1] == 0; });
    RaiseFailure();
}

} // namespace keldor
