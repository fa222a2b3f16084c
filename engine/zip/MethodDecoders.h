#pragma once
// The decoders behind MakeEntryDecoder, one file per library: Bzip2Decoder.cpp (libbz2),
// LzmaDecoders.cpp (liblzma: ZIP's LZMA and xz), ZstdDecoder.cpp (libzstd), and
// Deflate64Decoder.cpp (our own, in the deflate tools).

#include "engine/zip/EntryDecoder.h"

namespace keldor {

std::unique_ptr<EntryDecoder> MakeBzip2Decoder();
std::unique_ptr<EntryDecoder> MakeDeflate64Decoder();
// ZIP's LZMA: a 4-byte header (version, size of the properties), the properties, then raw
// LZMA1, ended by a marker or by the entry's size (0 when it states none).
std::unique_ptr<EntryDecoder> MakeZipLzmaDecoder(std::uint64_t size);
std::unique_ptr<EntryDecoder> MakeXzDecoder();
std::unique_ptr<EntryDecoder> MakeZstdDecoder();

} // namespace keldor
