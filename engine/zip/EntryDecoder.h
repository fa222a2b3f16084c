#pragma once
// The decoders of the read path for the methods other than stored and deflated (which keep
// their own paths: zlib streaming and the whole-buffer inflate). Each one takes an entry's
// compressed bytes in pieces and gives back its data, telling damage from a stream that
// merely wants more.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace keldor {

class EntryDecoder {
public:
    // Refused: the entry asks for more memory than a decoder gives one entry; nothing is
    // known of its data, which is not checked (kPastMemoryBoundReason), not called damaged.
    enum class Status { NeedMore, End, Damaged, Refused };
    struct Step { std::size_t consumed = 0; std::size_t produced = 0; Status status = Status::NeedMore; std::string error; };
    virtual ~EntryDecoder() = default;
    // Decodes from in into out; NeedMore asks for more input or more room. An empty in says
    // the input has ended: what the decoder still holds comes out, and a stream that has not
    // reached its end then is Damaged.
    virtual Step Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) = 0;
};

// Why an entry whose decoder refused it was not checked.
inline constexpr std::string_view kPastMemoryBoundReason =
    "its dictionary needs more than the 192 MiB of memory Keldor gives one entry";

// The decoder for a method other than stored and deflated; nullptr when there is none. size
// is the entry's stated size (0 when it states none): it bounds what a decoder allocates.
std::unique_ptr<EntryDecoder> MakeEntryDecoder(std::uint16_t method, std::uint16_t flags, std::uint64_t size = 0);

// A faster streaming inflate (raw deflate, method 8) for entries too big to be decoded in one
// piece; nullptr when the build has none, and zlib streams them.
std::unique_ptr<EntryDecoder> MakeFastInflateDecoder();

// Whether MakeEntryDecoder has one for the method, without making it.
bool HasEntryDecoder(std::uint16_t method);

} // namespace keldor
