/*
 * Converts between little-endian header bytes and the ZIP64 structs, and searches or filters the
 * tagged blocks of an extra field. The three extra-field functions share one walker, ForEachBlock,
 * and differ in the visitor they hand it. ReadZip64Block expects the data of a block already
 * found, without tag and length, while AppendZip64Block writes those too. The end record and the
 * locator each have a parsing and an appending half, whose field order must stay the same.
 */
#include "engine/zip/Zip64Records.h"

namespace keldor {

namespace {

// Calls visit(tag, data, start, end) for every whole block; returns where parsing stopped.
template <typename Visit>
std::size_t ForEachBlock(std::span<const std::uint8_t> extra, Visit visit)
{
    std::size_t at = 0;
    // The walk never moves past the end of the field, so this subtraction cannot wrap.
    while (extra.size() - at >= 4) {
        const std::uint16_t tag = LoadU16(extra, at);
        const std::uint16_t size = LoadU16(extra, at + 2);
        // The stated length is compared with the bytes left: in a 12-byte field the first block
        // may state at most 8, and 9 ends the walk with at still 0.
        if (size > extra.size() - at - 4)
            break;
        // Stopping here returns the start of the block just shown, so a caller that copies the
        // tail from the returned position must let its visitor return true throughout.
        if (!visit(tag, extra.subspan(at + 4, size), at, at + 4 + size))
            return at;
        at += 4 + std::size_t{size};
    }
    return at;
}

} // namespace

std::optional<std::span<const std::uint8_t>> FindExtraBlock(std::span<const std::uint8_t> extra,
                                                            std::uint16_t tag)
{
    std::optional<std::span<const std::uint8_t>> found;
    ForEachBlock(extra, [&](std::uint16_t t, std::span<const std::uint8_t> data, std::size_t, std::size_t) {
        if (t != tag)
            return true;
        found = data;
        return false;
    });
    return found;
}

std::vector<std::uint8_t> WithoutExtraBlock(std::span<const std::uint8_t> extra, std::uint16_t tag)
{
    std::vector<std::uint8_t> out;
    out.reserve(extra.size());
    const std::size_t parsed =
        ForEachBlock(extra, [&](std::uint16_t t, std::span<const std::uint8_t>, std::size_t from, std::size_t to) {
            if (t != tag)
                out.insert(out.end(), extra.begin() + static_cast<std::ptrdiff_t>(from),
                           extra.begin() + static_cast<std::ptrdiff_t>(to));
            return true;
        });
    // The visitor never stops the walk, so this tail is only what did not parse as a whole block.
    out.insert(out.end(), extra.begin() + static_cast<std::ptrdiff_t>(parsed), extra.end());
    return out;
}

std::vector<std::uint8_t> KeptExtraBlocks(std::span<const std::uint8_t> extra,
                                          const std::function<bool(std::uint16_t, std::size_t)>& keep)
{
    std::vector<std::uint8_t> out;
    const std::size_t parsed =
        ForEachBlock(extra, [&](std::uint16_t t, std::span<const std::uint8_t> data, std::size_t from, std::size_t to) {
            if (keep(t, data.size()))
                out.insert(out.end(), extra.begin() + static_cast<std::ptrdiff_t>(from),
                           extra.begin() + static_cast<std::ptrdiff_t>(to));
            return true;
        });
    if (parsed < extra.size() && keep(0xFFFF, extra.size() - parsed))
        out.insert(out.end(), extra.begin() + static_cast<std::ptrdiff_t>(parsed), extra.end());
    return out;
}

// The block does not say which values it holds, so the reads are positional and wanted must match
// the header's saturated fields. With compressed and offset wanted, 12 bytes of data give
// compressed from the first 8, and offset stays empty.
Zip64Values ReadZip64Block(std::span<const std::uint8_t> data, Zip64Wanted wanted)
{
    Zip64Values v;
    LeReader r(data);
    try {
        if (wanted.uncompressed)
            v.uncompressed = r.U64();
        if (wanted.compressed)
            v.compressed = r.U64();
        if (wanted.offset)
            v.offset = r.U64();
        if (wanted.disk)
            v.disk = r.U32();
    } catch (const RecordBoundsError&) {
        // A short block gives what it holds; the rest stays saturated and fails later checks.
    }
    return v;
}

void AppendZip64Block(LeWriter& w, const Zip64Values& values)
{
    // The length must agree with the values written below: both sizes alone give 16, all four
    // values 28.
    const std::uint16_t size = static_cast<std::uint16_t>(
        (values.uncompressed ? 8 : 0) + (values.compressed ? 8 : 0) + (values.offset ? 8 : 0) +
        (values.disk ? 4 : 0));
    w.U16(kZip64ExtraTag);
    w.U16(size);
    if (values.uncompressed)
        w.U64(*values.uncompressed);
    if (values.compressed)
        w.U64(*values.compressed);
    if (values.offset)
        w.U64(*values.offset);
    if (values.disk)
        w.U32(*values.disk);
}

// Data behind the fixed fields is ignored. A bounds error from the reader is not caught here,
// unlike in ReadZip64Block, and reaches the caller.
std::optional<Zip64EndRecord> ParseZip64End(std::span<const std::uint8_t> raw)
{
    LeReader r(raw);
    if (r.U32() != kZip64EndSignature)
        return std::nullopt;
    r.Skip(8); // size of the rest of the record
    Zip64EndRecord e;
    e.versionMadeBy = r.U16();
    e.versionNeeded = r.U16();
    e.thisDisk = r.U32();
    e.diskWithDir = r.U32();
    e.entriesOnDisk = r.U64();
    e.entriesTotal = r.U64();
    e.dirSize = r.U64();
    e.dirOffset = r.U64();
    return e;
}

void AppendZip64End(LeWriter& w, const Zip64EndRecord& e)
{
    w.U32(kZip64EndSignature);
    // 56 - 12 = 44: the 4-byte signature and this 8-byte field are not counted.
    w.U64(kZip64EndSize - 12); // counts what follows this field
    w.U16(e.versionMadeBy);
    w.U16(e.versionNeeded);
    w.U32(e.thisDisk);
    w.U32(e.diskWithDir);
    w.U64(e.entriesOnDisk);
    w.U64(e.entriesTotal);
    w.U64(e.dirSize);
    w.U64(e.dirOffset);
}

std::optional<Zip64Locator> ParseZip64Locator(std::span<const std::uint8_t> raw)
{
    LeReader r(raw);
    if (r.U32() != kZip64LocatorSignature)
        return std::nullopt;
    Zip64Locator l;
    l.diskWithEnd = r.U32();
    l.endOffset = r.U64();
    l.totalDisks = r.U32();
    return l;
}

void AppendZip64Locator(LeWriter& w, const Zip64Locator& l)
{
    w.U32(kZip64LocatorSignature);
    w.U32(l.diskWithEnd);
    w.U64(l.endOffset);
    w.U32(l.totalDisks);
}

} // namespace keldor
