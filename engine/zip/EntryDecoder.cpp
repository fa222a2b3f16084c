#include "engine/zip/EntryDecoder.h"

#include "engine/zip/MethodDecoders.h"

namespace keldor {

std::unique_ptr<EntryDecoder> MakeEntryDecoder(std::uint16_t method, std::uint16_t flags, std::uint64_t size)
{
    // Whether an LZMA stream ends with a marker (flag bit 1) needs no telling: the decoder
    // takes either, and the entry's size ends one without.
    static_cast<void>(flags);
    switch (method) {
    case 9: return MakeDeflate64Decoder();
    case 12: return MakeBzip2Decoder();
    case 14: return MakeZipLzmaDecoder(size);
    case 20: // the number early zstd writers used before 93 was assigned
    case 93: return MakeZstdDecoder();
    case 95: return MakeXzDecoder();
    default: return nullptr;
    }
}

bool HasEntryDecoder(std::uint16_t method)
{
    switch (method) {
    case 9:
    case 12:
    case 14:
    case 20:
    case 93:
    case 95: return true;
    default: return false;
    }
}

} // namespace keldor
