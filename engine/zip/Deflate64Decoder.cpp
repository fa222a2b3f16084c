// Deflate64 entries (method 9) through the deflate tools' own decoder.

#include "engine/deflate/Deflate64.h"
#include "engine/zip/MethodDecoders.h"

namespace keldor {

namespace {

class Deflate64EntryDecoder final : public EntryDecoder {
public:
    Step Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override
    {
        const recovery::Deflate64Decoder::Step inner = m_decoder->Decode(in, out);
        Step step;
        step.consumed = inner.consumed;
        step.produced = inner.produced;
        step.error = inner.error;
        switch (inner.status) {
        case recovery::Deflate64Decoder::Status::End: step.status = Status::End; break;
        case recovery::Deflate64Decoder::Status::Damaged: step.status = Status::Damaged; break;
        case recovery::Deflate64Decoder::Status::NeedMore:
            // The data have ended (empty input) and nothing more comes out: the stream is cut.
            if (in.empty() && inner.produced == 0) {
                step.status = Status::Damaged;
                step.error = "the data end before the Deflate64 stream does";
            } else {
                step.status = Status::NeedMore;
            }
            break;
        }
        return step;
    }

private:
    // Held apart: its code tables are too big for a thread's stack.
    std::unique_ptr<recovery::Deflate64Decoder> m_decoder = std::make_unique<recovery::Deflate64Decoder>();
};

} // namespace

std::unique_ptr<EntryDecoder> MakeDeflate64Decoder()
{
    return std::make_unique<Deflate64EntryDecoder>();
}

} // namespace keldor
