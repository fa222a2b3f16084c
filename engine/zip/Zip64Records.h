#pragma once
// The ZIP64 records: the extended-information extra field (tag 0x0001) that carries the
// 64-bit value of every saturated size, offset or disk field of a header, the ZIP64 end
// record and its locator. Classic fields hold 0xFFFF / 0xFFFFFFFF when the real value lives
// in one of these.

#include "engine/zip/LittleEndian.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace keldor {

constexpr std::uint16_t kZip64ExtraTag = 0x0001;
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFFu;
constexpr std::uint16_t kSaturated16 = 0xFFFFu;
// Version needed to extract a record that uses ZIP64.
constexpr std::uint16_t kZip64Version = 45;

constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSize = 56;     // without extensible data
constexpr std::uint32_t kZip64LocatorSize = 20;

// True when a 32-bit field cannot hold v (the all-ones value itself means "see ZIP64").
constexpr bool NeedsZip64(std::uint64_t v) { return v >= kSaturated32; }

// The data of the first block with this tag in an extra field, or nothing. A block whose
// stated length runs past the field ends the search: nothing behind it is trusted.
std::optional<std::span<const std::uint8_t>> FindExtraBlock(std::span<const std::uint8_t> extra,
                                                            std::uint16_t tag);
// The extra field without any block of this tag; bytes that do not parse as blocks are kept.
std::vector<std::uint8_t> WithoutExtraBlock(std::span<const std::uint8_t> extra, std::uint16_t tag);
// The extra field with only the blocks keep(tag, data size) takes, in their order; bytes
// that do not parse as blocks are kept when keep(0xFFFF, their count) takes them too.
std::vector<std::uint8_t> KeptExtraBlocks(std::span<const std::uint8_t> extra,
                                          const std::function<bool(std::uint16_t, std::size_t)>& keep);

// The values of a ZIP64 extra block. Only the fields asked for are present, in the standard
// order (uncompressed size, compressed size, local header offset, disk); a field that the
// block is too short to hold stays empty.
struct Zip64Values {
    std::optional<std::uint64_t> uncompressed;
    std::optional<std::uint64_t> compressed;
    std::optional<std::uint64_t> offset;
    std::optional<std::uint32_t> disk;
};
struct Zip64Wanted {
    bool uncompressed = false;
    bool compressed = false;
    bool offset = false;
    bool disk = false;
};
Zip64Values ReadZip64Block(std::span<const std::uint8_t> data, Zip64Wanted wanted);
// Appends a whole ZIP64 extra block (tag, length, the present values in order).
void AppendZip64Block(LeWriter& w, const Zip64Values& values);

struct Zip64EndRecord {
    std::uint16_t versionMadeBy = kZip64Version;
    std::uint16_t versionNeeded = kZip64Version;
    std::uint32_t thisDisk = 0;
    std::uint32_t diskWithDir = 0;
    std::uint64_t entriesOnDisk = 0;
    std::uint64_t entriesTotal = 0;
    std::uint64_t dirSize = 0;
    std::uint64_t dirOffset = 0;
};
// Parses the fixed part of a ZIP64 end record; nothing for a wrong signature.
std::optional<Zip64EndRecord> ParseZip64End(std::span<const std::uint8_t> raw);
void AppendZip64End(LeWriter& w, const Zip64EndRecord& record);

struct Zip64Locator {
    std::uint32_t diskWithEnd = 0;
    std::uint64_t endOffset = 0;
    std::uint32_t totalDisks = 1;
};
std::optional<Zip64Locator> ParseZip64Locator(std::span<const std::uint8_t> raw);
void AppendZip64Locator(LeWriter& w, const Zip64Locator& locator);

} // namespace keldor
