/*
 * Maps ZIP method numbers to names in one switch; the other two functions build on its text,
 * including its fallback for unlisted numbers.
 */
#include "engine/zip/MethodNames.h"

namespace keldor {

std::string MethodName(std::uint16_t method)
{
    switch (method) {
    case 0: return "stored";
    case 1: return "Shrink";
    case 2: case 3: case 4: case 5: return "Reduce";
    case 6: return "Implode";
    case 8: return "Deflate";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL Implode";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 20: case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES";
    default: return "unknown";
    }
}

bool IsKnownMethod(std::uint16_t method)
{
    // Relies on the default text of MethodName: rewording it there alone would make every number
    // count as known.
    return MethodName(method) != "unknown";
}

std::string UnsupportedMethodReason(std::uint16_t method)
{
    // AES (99) gets a reason too; 7 gives "compression method 7 (unknown) is not supported".
    if (method == kMethodStored || method == kMethodDeflated)
        return {};
    return "compression method " + std::to_string(method) + " (" + MethodName(method) + ") is not supported";
}

} // namespace keldor
