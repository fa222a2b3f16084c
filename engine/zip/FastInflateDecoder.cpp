// The streaming inflate for entries too big to decode in one piece: Intel's ISA-L, several
// times faster than zlib on one core, where the build found it (KELDOR_HAVE_ISAL); without
// it, nothing, and zlib streams such entries as every other.

#include "engine/zip/EntryDecoder.h"

#if KELDOR_HAVE_ISAL
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>
#endif

namespace keldor {

#if KELDOR_HAVE_ISAL

namespace {

class IsalInflateDecoder final : public EntryDecoder {
public:
    IsalInflateDecoder() : m_state(std::make_unique<inflate_state>())
    {
        isal_inflate_init(m_state.get());
        m_state->crc_flag = ISAL_DEFLATE; // raw deflate: the entry's CRC is the caller's
    }

    Step Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override
    {
        Step step;
        if (m_ended) {
            step.status = Status::End;
            return step;
        }
        constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
        const auto inSize = static_cast<std::uint32_t>(std::min(in.size(), kMost));
        const auto outSize = static_cast<std::uint32_t>(std::min(out.size(), kMost));
        inflate_state& s = *m_state;
        // ISA-L only reads through next_in.
        s.next_in = const_cast<std::uint8_t*>(in.data());
        s.avail_in = inSize;
        s.next_out = out.data();
        s.avail_out = outSize;
        const int result = isal_inflate(&s);
        step.consumed = inSize - s.avail_in;
        step.produced = outSize - s.avail_out;
        if (result < 0) {
            step.status = Status::Damaged;
            step.error = result == ISAL_INVALID_LOOKBACK ? "a deflate distance reaches before the data"
                                                         : "invalid deflate data";
        } else if (s.block_state == ISAL_BLOCK_FINISH && (s.avail_out > 0 || out.empty())) {
            // Finished with the output full may still hold bytes of its own to hand out: the
            // end is told once a call leaves room unused.
            m_ended = true;
            step.status = Status::End;
        } else if (in.empty() && step.produced == 0) {
            step.status = Status::Damaged;
            step.error = "the deflate stream is cut short";
        }
        return step;
    }

private:
    std::unique_ptr<inflate_state> m_state; // large (its own output buffer): on the heap
    bool m_ended = false;
};

} // namespace

std::unique_ptr<EntryDecoder> MakeFastInflateDecoder()
{
    return std::make_unique<IsalInflateDecoder>();
}

#else

std::unique_ptr<EntryDecoder> MakeFastInflateDecoder()
{
    return nullptr;
}

#endif

} // namespace keldor
