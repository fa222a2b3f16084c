/*
 * Draws an archive map as a strip of coloured segments and writes it as SVG or PNG. Compose lays
 * out frame, strip, title and legend once, as boxes and texts in painting order, so both formats
 * work from the same layout and a later box covers an earlier one. MapToSvg turns the list into
 * elements; MapToPng paints it into a Raster, deflates the rows with zlib and wraps them in PNG
 * chunks. WriteMapImage chooses between them by the path's extension and has the image complete in
 * memory before it opens the file.
 */
#include "operations/ArchiveMapImage.h"

#include "operations/MapGlyphs.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// What both formats draw: boxes and lines of text, in pixels.
struct Box {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    MapColour colour;
    const MapSegment* segment = nullptr; // the strip's boxes: whose tooltip
};

struct Text {
    int x = 0;
    int y = 0; // top of the line
    std::string text;
};

struct Picture {
    int width = kMapImageWidth;
    int height = 0;
    std::vector<Box> boxes;
    std::vector<Text> texts;
};

constexpr MapColour kBackground{255, 255, 255};
constexpr MapColour kFrame{64, 64, 64};
// Has to stay equal to what ColourOf gives for Salvaged: a salvaged segment of size zero is drawn
// in that colour, while the legend's swatch comes from here.
constexpr MapColour kSalvagedPart{255, 193, 7};
constexpr int kLegendColumn = 195;
constexpr int kLegendRow = 18;
constexpr int kStripWidth = kMapImageWidth - 2 * kMapMargin;

} // namespace

// Compose paints from low rank to high, so the highest stays visible: a Lost segment (4) one pixel
// wide covers an Intact one (0) on the same column.
int MapDrawOrder(MapKind kind)
{
    switch (kind) {
    case MapKind::Intact:
    case MapKind::Directory:
    case MapKind::NotTested:
        return 0;
    case MapKind::Unlisted:
        return 1;
    case MapKind::NotChecked:
        return 2;
    case MapKind::Corrupt:
    case MapKind::Salvaged:
        return 3;
    case MapKind::Lost:
    case MapKind::DamagedDirectory:
        return 4;
    }
    return 0;
}

namespace {

// The commas go in from the right, so an insertion does not shift the places still to come:
// 1234567 becomes 1234,567 and then 1,234,567. Position zero ends the loop, so 123 gets no leading
// comma.
std::string Decimal(std::uint64_t n)
{
    std::string text = std::to_string(n);
    for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3)
        text.insert(static_cast<std::size_t>(at), ",");
    return text;
}

// The title cut to what fits, with only the characters the legend's letters have.
std::string Printable(std::string_view text, std::size_t room)
{
    std::string out;
    for (const char c : text)
        out.push_back(c >= 32 && c < 127 ? c : '?');
    // The front is dropped, which keeps the byte count at the title's end. With a room of 20, the
    // last 17 characters follow the dots. Room must be at least 3, or the subtraction wraps
    // around.
    if (out.size() > room)
        out = "..." + out.substr(out.size() - (room - 3));
    return out;
}

// Builds the strip in layers: frame, background, segments of low rank, separators, then the higher
// ranks; the legend comes from the kinds met on the way. The boxes keep pointers into
// map.segments, so the map must stay alive and unchanged while the picture is in use.
Picture Compose(const ArchiveMap& map, std::string_view title)
{
    Picture picture;
    const std::size_t room = static_cast<std::size_t>(kStripWidth / kGlyphWidth);
    picture.texts.push_back(
        {kMapMargin, 8, Printable(std::string(title) + "  (" + Decimal(map.fileLength) + " bytes)", room)});
    picture.boxes.push_back({kMapMargin - 1, kMapStripTop - 1, kStripWidth + 2, kMapStripHeight + 2, kFrame});
    picture.boxes.push_back({kMapMargin, kMapStripTop, kStripWidth, kMapStripHeight, kBackground});

    std::vector<const MapSegment*> order;
    for (const MapSegment& segment : map.segments)
        order.push_back(&segment);
    std::stable_sort(order.begin(), order.end(),
                     [](const MapSegment* a, const MapSegment* b) { return MapDrawOrder(a->kind) < MapDrawOrder(b->kind); });
    std::vector<MapKind> shown;
    bool salvagedShown = false;
    // A thin line where each entry wide enough to see begins, so that neighbours of one state
    // stay apart; drawn under the damage, which must never be hidden by one.
    bool separated = false;
    auto separate = [&] {
        for (const MapSegment& segment : map.segments) {
            // No line at the strip's first column, where the frame already is, nor for an entry
            // under 4 columns, where it would take a third or more of the colour.
            const int x0 = MapColumn(segment.start, map.fileLength);
            if (segment.name.IsNotEmpty() && x0 > kMapMargin && MapColumn(segment.end, map.fileLength) - x0 >= 4)
                picture.boxes.push_back({x0, kMapStripTop, 1, kMapStripHeight, kBackground});
        }
        separated = true;
    };
    for (const MapSegment* segment : order) {
        // The segments come in rank order, so the first of rank 2 or higher ends the lower layers
        // and is the moment for the separators. Without such a segment, the call after the loop
        // draws them.
        if (!separated && MapDrawOrder(segment->kind) >= MapDrawOrder(MapKind::NotChecked))
            separate();
        // An offset at the file's end maps to 790, one past the strip. Pulled back to 789, the
        // segment still gets a column, and w below is at least 1.
        const int x0 = std::min(MapColumn(segment->start, map.fileLength), kMapMargin + kStripWidth - 1);
        // Every segment gets a column at least, a lost directory's mark two.
        const int least = segment->end == segment->start ? 2 : 1;
        const int x1 = std::max(MapColumn(segment->end, map.fileLength), x0 + least);
        const int w = std::min(x1, kMapMargin + kStripWidth) - x0;
        if (segment->kind == MapKind::Salvaged && segment->size > 0) {
            // The recovered front, then what was lost.
            picture.boxes.push_back({x0, kMapStripTop, w, kMapStripHeight, ColourOf(MapKind::Lost), segment});
            const long double part = static_cast<long double>(std::min(segment->recovered, segment->size)) /
                                     static_cast<long double>(segment->size);
            // With w 10 and 250 of 1000 bytes recovered, the share of 0.25 gives 2.5, cut to 2
            // columns. The minimum of 1 means that a salvaged segment one column wide shows no
            // lost part.
            const int front = std::max(1, static_cast<int>(part * w));
            picture.boxes.push_back({x0, kMapStripTop, front, kMapStripHeight, kSalvagedPart, segment});
            // True once some of the lost colour stays visible beside a front: the legend then
            // needs Lost even if no segment is of that kind.
            salvagedShown = salvagedShown || front < w;
        } else {
            picture.boxes.push_back({x0, kMapStripTop, w, kMapStripHeight, ColourOf(segment->kind), segment});
        }
        if (std::find(shown.begin(), shown.end(), segment->kind) == shown.end())
            shown.push_back(segment->kind);
    }
    if (!separated)
        separate();
    if (salvagedShown && std::find(shown.begin(), shown.end(), MapKind::Lost) == shown.end())
        shown.push_back(MapKind::Lost);
    std::sort(shown.begin(), shown.end());

    // The legend: the states on the strip, four to a row.
    const int legendTop = kMapStripTop + kMapStripHeight + 12;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // The sixth state (i is 5) lands in the second column of the second row: x is 10 + 195 =
        // 205, y is 82 + 18 = 100.
        const int x = kMapMargin + static_cast<int>(i % 4) * kLegendColumn;
        const int y = legendTop + static_cast<int>(i / 4) * kLegendRow;
        const MapColour swatch = shown[i] == MapKind::Salvaged ? kSalvagedPart : ColourOf(shown[i]);
        picture.boxes.push_back({x, y, 14, 12, kFrame});
        picture.boxes.push_back({x + 1, y + 1, 12, 10, swatch});
        std::string label = MapKindLabel(shown[i]);
        if (shown[i] == MapKind::Salvaged)
            label = "salvaged part";
        picture.texts.push_back({x + 20, y, label});
    }
    // Rounds up: five states need (5 + 3) / 4 = 2 rows, for a height of 82 + 36 + 5 = 123. With no
    // states, the space of one row remains.
    const int rows = static_cast<int>((shown.size() + 3) / 4);
    picture.height = legendTop + std::max(rows, 1) * kLegendRow + kMapMargin / 2;
    return picture;
}

std::string Escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        // The cast matters: where char is signed, the bytes of a UTF-8 letter are negative and
        // would all turn into question marks. A line break passes, a tab does not.
        default:
            // Control characters are not allowed in XML 1.0 text.
            if (static_cast<unsigned char>(c) < 32 && c != '\n')
                out += '?';
            else
                out += c;
        }
    }
    return out;
}

std::string Hex(MapColour c)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // PNG's numbers are big-endian.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data)
{
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, so the CRC leaves out the length and whatever chunks out
    // already holds.
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data.
    const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
    PutU32(out, static_cast<std::uint32_t>(crc));
}

// A canvas of RGB pixels, three bytes each, stored row by row from the top without padding and
// white at the start. Set checks no bounds: Fill and Write have to keep it inside.
class Raster {
public:
    Raster(int width, int height)
        : m_width(width), m_height(height), m_pixels(static_cast<std::size_t>(width * height) * 3, 255)
    {
    }
    void Fill(int x, int y, int w, int h, MapColour c)
    {
        for (int row = std::max(y, 0); row < std::min(y + h, m_height); ++row)
            for (int col = std::max(x, 0); col < std::min(x + w, m_width); ++col)
                Set(col, row, c);
    }
    // Only the right and bottom edges are checked here, so x and y must not be negative. Compose
    // places no text left of column 10 or above row 8.
    void Write(int x, int y, std::string_view text)
    {
        for (const char c : text) {
            // The glyph table starts at the space, code 32, so 'A' (65) is at index 33.
            const int index = c >= 32 && c < 127 ? c - 32 : '?' - 32;
            const auto& glyph = kMapGlyphs[static_cast<std::size_t>(index)];
            // Bit 0 of a glyph's row is its leftmost pixel.
            for (int row = 0; row < kGlyphHeight; ++row)
                for (int col = 0; col < kGlyphWidth; ++col)
                    if ((glyph[static_cast<std::size_t>(row)] >> col) & 1)
                        if (x + col < m_width && y + row < m_height)
                            Set(x + col, y + row, MapColour{0, 0, 0});
            x += kGlyphWidth;
        }
    }
    // Each row after its filter byte (0: none).
    std::vector<std::uint8_t> Scanlines() const
    {
        std::vector<std::uint8_t> out;
        out.reserve(m_pixels.size() + static_cast<std::size_t>(m_height));
        const std::size_t stride = static_cast<std::size_t>(m_width) * 3;
        for (int row = 0; row < m_height; ++row) {
            out.push_back(0);
            const auto begin = m_pixels.begin() + static_cast<std::ptrdiff_t>(row * stride);
            out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(stride));
        }
        return out;
    }

private:
    void Set(int x, int y, MapColour c)
    {
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) +
                                static_cast<std::size_t>(x)) * 3;
        m_pixels[at] = c.r;
        m_pixels[at + 1] = c.g;
        m_pixels[at + 2] = c.b;
    }
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace

MapColour ColourOf(MapKind kind)
{
    switch (kind) {
    case MapKind::Intact:
        return {76, 175, 80};
    case MapKind::Corrupt:
        return {251, 140, 0};
    case MapKind::Salvaged:
        return {255, 193, 7};
    case MapKind::Lost:
        return {211, 47, 47};
    case MapKind::NotChecked:
        return {144, 164, 174};
    case MapKind::NotTested:
        return {215, 215, 215};
    case MapKind::Unlisted:
        return {97, 97, 97};
    case MapKind::Directory:
        return {30, 136, 229};
    case MapKind::DamagedDirectory:
        return {142, 36, 170};
    }
    return {};
}

// Runs from 10 for offset 0 to 790 for an offset at or past length. That last value lies one
// column beyond the strip, so a segment's end serves as an exclusive bound. The middle of a file
// gives 10 + 390 = 400.
int MapColumn(std::uint64_t offset, std::uint64_t length)
{
    if (length == 0)
        return kMapMargin;
    // In whole numbers, a large offset times the strip's width could overflow 64 bits.
    const long double share = static_cast<long double>(std::min(offset, length)) / static_cast<long double>(length);
    return kMapMargin + static_cast<int>(share * kStripWidth);
}

// The last dot counts only after the last slash: in "maps.png/report" it belongs to a folder, so
// the result is nothing. "map.PNG" gives Png.
std::optional<MapImageFormat> MapImageFormatOf(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::nullopt;
    std::string extension(path.substr(dot + 1));
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == "png")
        return MapImageFormat::Png;
    if (extension == "svg")
        return MapImageFormat::Svg;
    return std::nullopt;
}

std::string MapToSvg(const ArchiveMap& map, std::string_view title)
{
    const Picture picture = Compose(map, title);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(picture.width) + "\" height=\"" +
           std::to_string(picture.height) + "\" viewBox=\"0 0 " + std::to_string(picture.width) + " " +
           std::to_string(picture.height) + "\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    for (const Box& box : picture.boxes) {
        svg += "<rect x=\"" + std::to_string(box.x) + "\" y=\"" + std::to_string(box.y) + "\" width=\"" +
               std::to_string(box.w) + "\" height=\"" + std::to_string(box.h) + "\" fill=\"" + Hex(box.colour) + "\"";
        // Viewers show a title child as the tooltip. Both boxes of a salvaged segment carry it, so
        // it appears over the recovered and the lost part alike.
        if (box.segment != nullptr) {
            svg += " class=\"segment\"><title>" + Escaped(DescribeSegment(*box.segment).View()) + "</title></rect>\n";
        } else {
            svg += "/>\n";
        }
    }
    // Text.y is the top of the line, but SVG places text by its baseline, hence the 10 pixels
    // more.
    for (const Text& text : picture.texts)
        svg += "<text x=\"" + std::to_string(text.x) + "\" y=\"" + std::to_string(text.y + 10) +
               "\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"11\">" + Escaped(text.text) +
               "</text>\n";
    svg += "</svg>\n";
    return svg;
}

std::vector<std::uint8_t> MapToPng(const ArchiveMap& map, std::string_view title)
{
    const Picture picture = Compose(map, title);
    Raster raster(picture.width, picture.height);
    for (const Box& box : picture.boxes)
        raster.Fill(box.x, box.y, box.w, box.h, box.colour);
    for (const Text& text : picture.texts)
        raster.Write(text.x, text.y, text.text);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutU32(header, static_cast<std::uint32_t>(picture.width));
    PutU32(header, static_cast<std::uint32_t>(picture.height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, filtered rows, no interlace
    PutChunk(png, "IHDR", header);

    const std::vector<std::uint8_t> rows = raster.Scanlines();
    // The worst-case size, so the buffer is large enough for any result. compress2 then stores the
    // real size in packedSize, and the resize cuts off the unused rest.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9) != Z_OK)
        return {};
    packed.resize(packedSize);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return png;
}

std::string WriteMapImage(const ArchiveMap& map, std::string_view title, const std::string& path)
{
    const std::optional<MapImageFormat> format = MapImageFormatOf(path);
    if (!format)
        return "a map is written as .png or .svg, not as \"" + path + "\"";
    // Made before fopen, whose "wb" empties an existing file: when the compression fails, that
    // file is still as it was.
    std::vector<std::uint8_t> bytes;
    if (*format == MapImageFormat::Png) {
        bytes = MapToPng(map, title);
        if (bytes.empty())
            return "the picture could not be compressed";
    } else {
        const std::string svg = MapToSvg(map, title);
        bytes.assign(svg.begin(), svg.end());
    }
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return std::strerror(errno);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        // A short write need not set errno, and the text for zero would read like success, so EIO
        // takes its place.
        const int error = errno;
        return std::strerror(error != 0 ? error : EIO);
    }
    // Closed by hand because the last buffered bytes may be written only in fclose: a full disk
    // can show up there first, and Closer would drop that result.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0)
        return std::strerror(errno);
    return {};
}
