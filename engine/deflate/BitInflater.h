#pragma once
// zlib's raw inflate, started at any bit of the input and stopping at every block boundary:
// what the tolerant inflater decodes with, once from the start and again at each place where
// decoding may pick up after damage.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace keldor::recovery {

// Output asked of one inflate step.
inline constexpr std::size_t kInflateChunk = 65536;

class BitInflater {
public:
    BitInflater();
    ~BitInflater();
    BitInflater(const BitInflater&) = delete;
    BitInflater& operator=(const BitInflater&) = delete;

    bool Ready() const { return m_ready; }

    // Positions the stream at bit `bit`; with a window, back-references before that point
    // read from it instead of failing.
    bool Start(std::span<const std::uint8_t> in, std::uint64_t bit, const std::vector<std::uint8_t>* window);

    // What one step did: zlib's status, the bytes written, and whether it stopped where a
    // block ended that was not the stream's last.
    struct Stepped {
        int status = Z_OK;
        std::size_t produced = 0;
        bool atBlockEnd = false;
    };
    // Inflates into out, stopping at the next block boundary.
    Stepped Step(std::uint8_t* out, std::size_t size);

    // The input bit that the stream has reached (exact at block boundaries).
    std::uint64_t BitPosition() const
    {
        return (m_base + m_stream.total_in) * 8 - static_cast<std::uint64_t>(m_stream.data_type & 7);
    }

    // Lets the stream read further into the same data (past a run that is not damage after all).
    void ExtendInput(std::span<const std::uint8_t> in) { m_in = in; }

private:
    bool InputLeft() const { return m_base + m_stream.total_in < m_in.size(); }
    void RefillInput();

    z_stream m_stream{};
    bool m_ready = false;
    std::span<const std::uint8_t> m_in;
    std::uint64_t m_base = 0;
};

} // namespace keldor::recovery
