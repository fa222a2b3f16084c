/*
 * Draws the program's picture from filled rectangles and keeps one image for each size asked for.
 * SpindrelIcon looks in its map and, on the first request for a size, lets Draw paint a Canvas
 * whose pixels then back the image.
 */
#include "sfx/SpindrelIcon.h"

#include <FL/Fl_RGB_Image.H>

#include <map>
#include <memory>
#include <vector>

namespace spindrel {

namespace {

struct Rgba {
    unsigned char r, g, b, a;
};

// Paints in a unit square scaled to the image, so every size shows the same drawing.
class Canvas {
public:
    // All bytes start at 0, alpha included, so whatever is not painted stays transparent.
    explicit Canvas(int size) : m_size(size), m_pixels(static_cast<std::size_t>(size * size) * 4, 0) {}

    void Fill(double x0, double y0, double x1, double y1, Rgba c)
    {
        for (int y = Px(y0); y < Px(y1); ++y) {
            for (int x = Px(x0); x < Px(x1); ++x)
                Set(x, y, c);
        }
    }

    std::vector<unsigned char> Take() { return std::move(m_pixels); }

private:
    // Rounds to the nearest pixel. At size 48, 0.06 becomes 3 and 0.94 becomes 45; Fill leaves out
    // the end, so it covers 3 to 44, and rectangles sharing an edge neither overlap nor leave a
    // gap.
    int Px(double v) const { return static_cast<int>(v * m_size + 0.5); }
    void Set(int x, int y, Rgba c)
    {
        if (x < 0 || y < 0 || x >= m_size || y >= m_size)
            return;
        unsigned char* p = &m_pixels[static_cast<std::size_t>(y * m_size + x) * 4];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
    }

    int m_size;
    std::vector<unsigned char> m_pixels;
};

constexpr Rgba kOutline {92, 64, 24, 255};
constexpr Rgba kCarton {222, 176, 96, 255};
constexpr Rgba kFlap {240, 204, 132, 255};
constexpr Rgba kZipper {70, 70, 78, 255};
constexpr Rgba kTooth {196, 196, 204, 255};
constexpr Rgba kPull {38, 112, 200, 255};

// Later rectangles cover earlier ones, so the order is from back to front.
std::vector<unsigned char> Draw(int size)
{
    Canvas c(size);
    c.Fill(0.06, 0.20, 0.94, 0.94, kOutline);
    c.Fill(0.10, 0.24, 0.90, 0.90, kCarton);
    c.Fill(0.10, 0.24, 0.90, 0.36, kFlap);
    // The zipper down the middle, teeth alternating.
    c.Fill(0.44, 0.20, 0.56, 0.94, kZipper);
    for (int i = 0; i < 7; ++i) {
        const double y = 0.26 + i * 0.095;
        // Even teeth fill the left half of the zipper, 0.44 to 0.50, odd ones the right half.
        const double x = i % 2 == 0 ? 0.44 : 0.50;
        c.Fill(x, y, x + 0.06, y + 0.045, kTooth);
    }
    // A pull tab at the top of the zipper: this parcel opens itself.
    c.Fill(0.40, 0.08, 0.60, 0.22, kOutline);
    c.Fill(0.44, 0.11, 0.56, 0.19, kPull);
    return c.Take();
}

} // namespace

const Fl_RGB_Image* SpindrelIcon(int size)
{
    struct Made {
        // Fl_RGB_Image does not copy the pixels it is given, so they are stored beside it and must
        // not be changed or resized afterwards.
        std::vector<unsigned char> pixels;
        std::unique_ptr<Fl_RGB_Image> image;
    };
    static std::map<int, Made> made;
    Made& entry = made[size];
    if (!entry.image) {
        entry.pixels = Draw(size);
        entry.image = std::make_unique<Fl_RGB_Image>(entry.pixels.data(), size, size, 4);
    }
    return entry.image.get();
}

} // namespace spindrel
