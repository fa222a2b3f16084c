#pragma once
// Writes a file on a thread of its own while the caller decodes what comes next: a big entry
// then takes as long as the slower of decoding and writing, not both. The caller fills one
// buffer while the other is written; a write failure is raised to the caller at its next
// buffer or at Finish.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

class CZipBigFile;

namespace keldor {

class WriteBehind {
public:
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

    explicit WriteBehind(CZipBigFile& file);
    // Waits for the writes under way; a failure not yet raised is dropped.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // A buffer to fill, once the writer is done with it.
    std::span<std::uint8_t> Free();
    // Writes the first n bytes of the buffer Free gave, after those submitted before.
    void Submit(std::size_t n);
    // Waits until everything submitted is written.
    void Finish();

private:
    void Run();
    void RaiseFailure();

    CZipBigFile& m_file;
    std::vector<std::uint8_t> m_buffers[2];
    std::size_t m_filling = 0;     // the buffer the caller fills next
    std::size_t m_pending[2] = {}; // bytes to write from each buffer, 0 when it is free
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_writer;
};

} // namespace keldor
