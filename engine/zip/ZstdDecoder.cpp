// Zstandard (method 93, and 20 from early writers) through libzstd's streaming decoder.

#include "engine/zip/MethodDecoders.h"

#include <zstd.h>

namespace keldor {

namespace {

class ZstdDecoder final : public EntryDecoder {
public:
    ZstdDecoder() : m_stream(ZSTD_createDStream()) {}
    ~ZstdDecoder() override { ZSTD_freeDStream(m_stream); }
    // A copy would share the raw stream pointer and free it twice.
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    Step Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override
    {
        Step step;
        // A failed ZSTD_createDStream leaves null, which the constructor lets pass; it surfaces
        // here instead.
        if (m_stream == nullptr) {
            step.status = Status::Damaged;
            step.error = "out of memory for Zstandard";
            return step;
        }
        // libzstd would take more input as the start of a new frame, so it is not called again.
        if (m_ended) {
            step.status = Status::End;
            return step;
        }
        ZSTD_inBuffer input{in.data(), in.size(), 0};
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        const std::size_t result = ZSTD_decompressStream(m_stream, &output, &input);
        // Input may be left over when out fills first: with 100 bytes in and input.pos at 60, the
        // last 40 are still undecoded.
        step.consumed = input.pos;
        step.produced = output.pos;
        if (ZSTD_isError(result)) {
            step.status = Status::Damaged;
            step.error = std::string("Zstandard: ") + ZSTD_getErrorName(result);
        } else if (result == 0) {
            // One frame is the entry's data, as every writer makes it.
            m_ended = true;
            step.status = Status::End;
        } else if (in.empty() && step.produced == 0 && !out.empty()) {
            // Empty input alone does not prove truncation, since libzstd may still hold decoded
            // bytes that did not fit before. Room in out and nothing produced does.
            step.status = Status::Damaged;
            step.error = "the Zstandard stream is cut short";
        }
        return step;
    }

private:
    ZSTD_DStream* m_stream;
    bool m_ended = false;
};

} // namespace

std::unique_ptr<EntryDecoder> MakeZstdDecoder()
{
    return std::make_unique<ZstdDecoder>();
}

} // namespace keldor
