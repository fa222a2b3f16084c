// bzip2 (method 12) through libbz2's streaming decompressor.

#include "engine/zip/MethodDecoders.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace keldor {

namespace {

std::string Bzip2Error(int result)
{
    switch (result) {
    case BZ_DATA_ERROR: return "bzip2 data are corrupt";
    case BZ_DATA_ERROR_MAGIC: return "not a bzip2 stream";
    case BZ_MEM_ERROR: return "out of memory for bzip2";
    default: return "bzip2 error " + std::to_string(result);
    }
}

class Bzip2Decoder final : public EntryDecoder {
public:
    Bzip2Decoder()
    {
        std::memset(&m_stream, 0, sizeof m_stream);
        m_ready = BZ2_bzDecompressInit(&m_stream, 0, 0) == BZ_OK;
    }
    ~Bzip2Decoder() override
    {
        if (m_ready)
            BZ2_bzDecompressEnd(&m_stream);
    }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    Step Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override
    {
        Step step;
        if (!m_ready) {
            step.status = Status::Damaged;
            step.error = "out of memory for bzip2";
            return step;
        }
        if (m_ended) {
            step.status = Status::End;
            return step;
        }
        const auto inSize = static_cast<unsigned>(std::min<std::size_t>(in.size(), UINT_MAX));
        const auto outSize = static_cast<unsigned>(std::min<std::size_t>(out.size(), UINT_MAX));
        // libbz2 takes non-const pointers but does not write through next_in.
        m_stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
        m_stream.avail_in = inSize;
        m_stream.next_out = reinterpret_cast<char*>(out.data());
        m_stream.avail_out = outSize;
        const int result = outSize == 0 && inSize == 0 ? BZ_OK : BZ2_bzDecompress(&m_stream);
        step.consumed = inSize - m_stream.avail_in;
        step.produced = outSize - m_stream.avail_out;
        if (result == BZ_STREAM_END) {
            m_ended = true;
            step.status = Status::End;
        } else if (result != BZ_OK) {
            step.status = Status::Damaged;
            step.error = Bzip2Error(result);
        } else if (in.empty() && step.produced == 0 && outSize > 0) {
            step.status = Status::Damaged;
            step.error = "the bzip2 stream is cut short";
        }
        return step;
    }

private:
    bz_stream m_stream;
    bool m_ready = false;
    bool m_ended = false;
};

} // namespace

std::unique_ptr<EntryDecoder> MakeBzip2Decoder()
{
    return std::make_unique<Bzip2Decoder>();
}

} // namespace keldor
