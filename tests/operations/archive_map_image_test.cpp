// The map written as PNG and SVG: read back here with zlib (the PNG's chunks, CRCs and
// pixels) and as text, so a damaged entry is always visible, however small.

#include "operations/ArchiveMapImage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// Checks the PNG and SVG pictures drawn from an archive map. Sample builds one fixed map; Decode
// takes the PNG apart, checking its signature and CRCs on the way, and hands back the unpacked
// rows, from which Pixel reads colours at the columns MapColumn gives. The SVG is searched as
// plain text instead. Decode reports through EXPECT and carries on, so one broken picture can show
// up as several failures.
struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rows; // each with its filter byte
    std::vector<std::string> chunks;
};

// PNG stores its numbers high byte first: 00 00 01 00 gives 256. The index is not checked, so four
// bytes must be there from at on.
std::uint32_t Big32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

Decoded Decode(const std::vector<std::uint8_t>& png)
{
    Decoded d;
    const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(png.size() > 8 && std::equal(signature.begin(), signature.end(), png.begin()));
    std::vector<std::uint8_t> idat;
    // A chunk is a 4-byte length, a 4-byte type, n data bytes and a 4-byte CRC, so fewer than 12
    // bytes cannot hold another one.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t n = Big32(png, at);
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // The CRC covers the type and the data but not the length, hence n + 4 bytes from the type
        // on.
        EXPECT_EQ(crc32(0, png.data() + at + 4, n + 4), Big32(png, at + 8 + n)) << type;
        if (type == "IHDR") {
            d.width = Big32(png, at + 8);
            d.height = Big32(png, at + 12);
            // Eight bits per channel and colour type 2 (plain RGB): the three bytes per pixel used
            // below and in Pixel rest on this.
            EXPECT_EQ(png[at + 16], 8);
            EXPECT_EQ(png[at + 17], 2);
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks, so the pieces are joined
            // before unpacking.
            idat.insert(idat.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        png.begin() + static_cast<std::ptrdiff_t>(at + 8 + n));
        }
        d.chunks.push_back(type);
        at += 12 + n;
    }
    d.rows.resize(static_cast<std::size_t>(d.width * 3 + 1) * d.height);
    uLongf size = d.rows.size();
    // The buffer has exactly the room IHDR calls for: a longer stream fails here, a shorter one at
    // the size check below.
    EXPECT_EQ(uncompress(d.rows.data(), &size, idat.data(), idat.size()), Z_OK);
    EXPECT_EQ(size, d.rows.size());
    return d;
}

MapColour Pixel(const Decoded& d, int x, int y)
{
    // Skips y whole rows, this row's filter byte, then x pixels: at width 10, pixel (2, 1) starts
    // at 31 + 1 + 6 = 38. No filter is undone, so the bytes are colours only in rows of filter
    // type 0.
    const std::size_t at = static_cast<std::size_t>(y) * (d.width * 3 + 1) + 1 + static_cast<std::size_t>(x) * 3;
    return {d.rows[at], d.rows[at + 1], d.rows[at + 2]};
}

MapSegment Segment(std::uint64_t start, std::uint64_t end, MapKind kind, const char* name, std::uint64_t size = 0,
                   std::uint64_t recovered = 0)
{
    MapSegment s;
    s.start = start;
    s.end = end;
    s.kind = kind;
    s.name = name;
    s.size = size;
    s.recovered = recovered;
    return s;
}

// 1 MB: an intact entry, one salvaged a quarter, a 50-byte lost one right before an intact
// entry (under a pixel), junk, a directory.
ArchiveMap Sample()
{
    ArchiveMap map;
    map.fileLength = 1000000;
    map.segments = {Segment(0, 400000, MapKind::Intact, "a", 1, 1),
                    Segment(400000, 600000, MapKind::Salvaged, "b", 8000, 2000),
                    Segment(600000, 600050, MapKind::Lost, "c", 100),
                    Segment(600050, 900000, MapKind::Intact, "d", 1, 1),
                    Segment(900000, 990000, MapKind::Unlisted, ""),
                    Segment(990000, 1000000, MapKind::Directory, "")};
    return map;
}

} // namespace

TEST(ArchiveMapImage, PngShowsEveryStateWhereItsBytesAre)
{
    const Decoded d = Decode(MapToPng(Sample(), "sample.zip"));
    EXPECT_EQ(d.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(d.width, static_cast<std::uint32_t>(kMapImageWidth));
    const int y = kMapStripTop + kMapStripHeight / 2;
    const std::uint64_t length = 1000000;
    const struct {
        std::uint64_t offset;
        // 410000 lies in the salvaged first quarter of b (up to 450000), 550000 in its lost rest.
        // 600000 is the 50-byte entry c, which must keep its colour although d falls into the same
        // pixel column.
        MapColour colour;
    } probes[] = {
        {200000, ColourOf(MapKind::Intact)},     {410000, ColourOf(MapKind::Salvaged)},
        {550000, ColourOf(MapKind::Lost)},       {600000, ColourOf(MapKind::Lost)},
        {700000, ColourOf(MapKind::Intact)},     {950000, ColourOf(MapKind::Unlisted)},
        {995000, ColourOf(MapKind::Directory)},
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(p.offset);
        const MapColour seen = Pixel(d, MapColumn(p.offset, length), y);
        EXPECT_EQ(seen, p.colour) << int(seen.r) << "," << int(seen.g) << "," << int(seen.b);
    }
    // The title is written in black above the strip; the legend below it.
    bool ink = false;
    for (int x = 0; x < 100 && !ink; ++x)
        for (int row = 8; row < 20 && !ink; ++row)
            ink = Pixel(d, x, row) == MapColour{0, 0, 0};
    EXPECT_TRUE(ink);
    EXPECT_GT(d.height, static_cast<std::uint32_t>(kMapStripTop + kMapStripHeight + 2 * 18));
}

TEST(ArchiveMapImage, SvgHasATooltipPerSegmentAndEscapesNames)
{
    ArchiveMap map = Sample();
    map.segments[0].name = "<a & \"b\">";
    const std::string svg = MapToSvg(map, "x&y.zip");
    EXPECT_NE(svg.find("<title>&lt;a &amp; &quot;b&quot;&gt;\nBytes 0 to 400000"), std::string::npos) << svg;
    EXPECT_NE(svg.find("x&amp;y.zip"), std::string::npos);
    // The raw name must appear nowhere, neither in a tooltip nor in a visible label.
    EXPECT_EQ(svg.find("<a &"), std::string::npos);
    std::size_t titles = 0;
    for (std::size_t at = svg.find("<title>"); at != std::string::npos; at = svg.find("<title>", at + 1))
        ++titles;
    // Six segments give seven tooltips, as b is drawn in two parts.
    EXPECT_EQ(titles, map.segments.size() + 1) << "the salvaged entry's two parts both carry its tooltip";
    for (const char* label : {">intact<", ">salvaged part<", ">lost<", ">unlisted bytes<", ">directory<"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;
}

// Case does not matter, and only a dot in the last path component counts: "my.png/map" and a bare
// "png" have no extension.
TEST(ArchiveMapImage, TheFormatComesFromTheExtension)
{
    EXPECT_EQ(MapImageFormatOf("map.png"), MapImageFormat::Png);
    EXPECT_EQ(MapImageFormatOf("dir/Map.PNG"), MapImageFormat::Png);
    EXPECT_EQ(MapImageFormatOf("map.svg"), MapImageFormat::Svg);
    EXPECT_EQ(MapImageFormatOf("map.jpg"), std::nullopt);
    EXPECT_EQ(MapImageFormatOf("png"), std::nullopt);
    EXPECT_EQ(MapImageFormatOf("my.png/map"), std::nullopt);
    EXPECT_EQ(MapImageFormatOf(".svg/x"), std::nullopt);
}

// A map without segments must still give a PNG that passes the checks in Decode.
TEST(ArchiveMapImage, AnEmptyFileStillGivesAPicture)
{
    ArchiveMap map;
    const Decoded d = Decode(MapToPng(map, "empty.zip"));
    EXPECT_EQ(d.width, static_cast<std::uint32_t>(kMapImageWidth));
}
