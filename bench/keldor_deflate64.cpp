// Decodes the first entry of a ZIP archive as a Deflate64 stream (the local header at offset
// 0), as a reader would: the input in 1 MiB pieces, the output into a 1 MiB buffer, a CRC-32
// over it. Prints the size, whether the CRC matches the header's, and the decoding time.
// Used by deflate64_bench.sh.
// Usage: keldor-deflate64 ZIP

#include "engine/deflate/Deflate64.h"
#include "engine/zip/LittleEndian.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: keldor-deflate64 ZIP\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> zip(static_cast<std::size_t>(std::max<std::streamoff>(0, file.tellg())));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
    const std::span<const std::uint8_t> bytes(zip);
    try {
        if (keldor::LoadU32(bytes, 0) != 0x04034b50 || keldor::LoadU16(bytes, 8) != 9) {
            std::fprintf(stderr, "keldor-deflate64: the first entry is not Deflate64\n");
            return 2;
        }
        const std::uint32_t crc = keldor::LoadU32(bytes, 14);
        const std::size_t start = 30u + keldor::LoadU16(bytes, 26) + keldor::LoadU16(bytes, 28);
        if (start > bytes.size())
            throw keldor::RecordBoundsError("local header");
        // The stream ends itself: the decoder is given everything that follows the header.
        std::span<const std::uint8_t> in = bytes.subspan(start);

        const auto begin = std::chrono::steady_clock::now();
        keldor::recovery::Deflate64Decoder decoder;
        std::vector<std::uint8_t> out(1 << 20);
        std::uint64_t total = 0;
        uLong sum = crc32(0, nullptr, 0);
        for (;;) {
            const std::size_t piece = std::min<std::size_t>(in.size(), 1 << 20);
            const auto step = decoder.Decode(in.first(piece), out);
            in = in.subspan(step.consumed);
            total += step.produced;
            sum = crc32(sum, out.data(), static_cast<uInt>(step.produced));
            if (step.status == keldor::recovery::Deflate64Decoder::Status::Damaged) {
                std::fprintf(stderr, "keldor-deflate64: damaged: %s\n", step.error.c_str());
                return 1;
            }
            if (step.status == keldor::recovery::Deflate64Decoder::Status::End)
                break;
            if (step.consumed == 0 && step.produced == 0 && piece == in.size()) {
                std::fprintf(stderr, "keldor-deflate64: the stream is cut short\n");
                return 1;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const bool ok = sum == crc;
        std::printf("%llu bytes, crc %s, %.3f s\n", static_cast<unsigned long long>(total), ok ? "ok" : "WRONG",
                    seconds);
        return ok ? 0 : 1;
    } catch (const keldor::RecordBoundsError&) {
        std::fprintf(stderr, "keldor-deflate64: the local header is cut short\n");
        return 2;
    }
}
