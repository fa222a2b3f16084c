/*
 * Builds ZIP archives in memory field by field, and supplies sample contents and a snapshot of a
 * folder tree. An entry starts in StoredEntry, and DeflatedEntry reworks it for method 8 with data
 * from RawDeflate; a test can then change fields before BuildArchive writes them out. BuildArchive
 * checks no field against the data, so a false size or CRC reaches the archive as given.
 */
#include "ReadFixtures.h"

#include "engine/zip/LittleEndian.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace keldor::test {

std::string RawDeflate(const std::string& data, int level)
{
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&s, Z_FINISH);
    deflateEnd(&s);
    if (r != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(s.total_out);
    return out;
}

RawEntry StoredEntry(const std::string& name, const std::string& content)
{
    RawEntry e;
    e.name = name;
    e.data = content;
    e.crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    e.compressedSize = e.uncompressedSize = static_cast<std::uint32_t>(content.size());
    return e;
}

// The CRC and uncompressedSize stay those of the plain content, as StoredEntry set them; only the
// method, the data and the compressed size change.
RawEntry DeflatedEntry(const std::string& name, const std::string& content)
{
    RawEntry e = StoredEntry(name, content);
    e.method = 8;
    e.data = RawDeflate(content);
    e.compressedSize = static_cast<std::uint32_t>(e.data.size());
    return e;
}

std::vector<std::uint8_t> BuildArchive(const std::vector<RawEntry>& entries, bool withDirectory)
{
    LeWriter w;
    std::vector<std::uint32_t> offsets;
    for (const auto& e : entries) {
        // Taken before the header is written, because the directory has to point at the first byte
        // of the entry's local header.
        offsets.push_back(static_cast<std::uint32_t>(w.Size()));
        // Bit 3 (value 8) tells a reader that the CRC and sizes follow the data, so flags 0x0800
        // with a descriptor become 0x0808. The local fields are then 0, while the directory still
        // gets the values.
        const auto flags = static_cast<std::uint16_t>(e.flags | (e.descriptor ? 8 : 0));
        w.U32(0x04034b50);
        w.U16(20);
        w.U16(flags);
        w.U16(e.method);
        w.U16(e.dosTime);
        w.U16(e.dosDate);
        w.U32(e.descriptor ? 0 : e.crc);
        w.U32(e.descriptor ? 0 : e.compressedSize);
        w.U32(e.descriptor ? 0 : e.uncompressedSize);
        w.U16(static_cast<std::uint16_t>(e.name.size()));
        w.U16(0);
        w.Bytes(e.name.data(), e.name.size());
        w.Bytes(e.data.data(), e.data.size());
        if (e.descriptor) {
            w.U32(0x08074b50);
            w.U32(e.crc);
            w.U32(e.compressedSize);
            w.U32(e.uncompressedSize);
        }
    }
    if (withDirectory) {
        const auto dirOffset = static_cast<std::uint32_t>(w.Size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            w.U32(0x02014b50);
            w.U16(20);
            w.U16(20);
            w.U16(static_cast<std::uint16_t>(e.flags | (e.descriptor ? 8 : 0)));
            w.U16(e.method);
            w.U16(e.dosTime);
            w.U16(e.dosDate);
            w.U32(e.crc);
            w.U32(e.compressedSize);
            w.U32(e.uncompressedSize);
            w.U16(static_cast<std::uint16_t>(e.name.size()));
            w.U16(0);
            w.U16(0);
            w.U16(0);
            w.U16(0);
            w.U32(e.attributes);
            w.U32(offsets[i]);
            w.Bytes(e.name.data(), e.name.size());
        }
        // Measured before the end record is begun, so that it covers the directory's records
        // alone.
        const auto dirSize = static_cast<std::uint32_t>(w.Size() - dirOffset);
        w.U32(0x06054b50);
        w.U16(0);
        w.U16(0);
        w.U16(static_cast<std::uint16_t>(entries.size()));
        w.U16(static_cast<std::uint16_t>(entries.size()));
        w.U32(dirSize);
        w.U32(dirOffset);
        w.U16(0);
    }
    return w.Data();
}

std::string SampleBytes(std::size_t size, std::uint32_t seed)
{
    // Draws come straight from mt19937, whose sequence the C++ standard fixes, so a seed gives the
    // same bytes with any library. Changing the order or number of draws changes the sample a seed
    // stands for.
    std::mt19937 rng(seed);
    static const char* const words[] = {"archive ", "entry ", "keldor ", "data ", "folder ",
                                        "damaged ", "\n", "header ", "0123 ", "zip "};
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        if (rng() % 8 == 0) {
            const std::size_t n = 1 + rng() % 300;
            for (std::size_t i = 0; i < n; ++i)
                out.push_back(static_cast<char>(rng() & 0xFF));
        } else {
            out += words[rng() % 10];
        }
    }
    // The last word or noise run (up to 300 bytes) may overshoot, so the tail is cut to the exact
    // size.
    out.resize(size);
    return out;
}

std::map<std::string, std::string> ReadTree(const std::string& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // Tested before is_directory, which follows links and would report a link to a folder as a
        // folder.
        if (it->is_symlink()) {
            tree[rel] = "<link>";
        } else if (it->is_directory()) {
            tree[rel] = "<dir>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            tree[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

} // namespace keldor::test
