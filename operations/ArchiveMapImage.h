#pragma once
// The archive map as a picture to keep with a report: a strip from the file's first byte to
// its last, each segment in the colour of its state (a salvaged entry's recovered front in
// its own colour), a title line and a legend of the states shown. Written as SVG (each
// segment with its tooltip) or PNG, without any toolkit.

#include "operations/ArchiveMap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MapColour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const MapColour&) const = default;
};

// The colour of a state; a salvaged entry's lost rest takes Lost's.
MapColour ColourOf(MapKind kind);

// Where several segments share a pixel, the higher one is drawn over the lower: damage shows.
int MapDrawOrder(MapKind kind);

// Where the strip lies in the picture, in pixels.
inline constexpr int kMapImageWidth = 800;
inline constexpr int kMapMargin = 10;
inline constexpr int kMapStripTop = 30;
inline constexpr int kMapStripHeight = 40;

// The strip's pixel column where byte offset of a file of length bytes starts.
int MapColumn(std::uint64_t offset, std::uint64_t length);

enum class MapImageFormat { Png, Svg };

// The format a file name asks for by its extension (.png or .svg, any case); nothing for
// another one.
std::optional<MapImageFormat> MapImageFormatOf(std::string_view path);

std::string MapToSvg(const ArchiveMap& map, std::string_view title);
std::vector<std::uint8_t> MapToPng(const ArchiveMap& map, std::string_view title);

// Writes the map to path in the format its extension names. Empty on success, else why not
// (an extension that is no image format, a path that cannot be written).
std::string WriteMapImage(const ArchiveMap& map, std::string_view title, const std::string& path);
