#pragma once

#include "image/Bitmap.h"

#include <cstdint>
#include <vector>

namespace pagewren {

// A page at half its width and height in grey levels, so that a thin stroke keeps its full
// darkness: each pixel is the luminance (0.30 red, 0.59 green, 0.11 blue) of the darkest red, the
// darkest green and the darkest blue of the two by two page pixels it stands for, no lighter than
// the darkest of them; a last odd row or column stands for itself. What the page cleaning looks
// at: a quarter of the pixels, one byte each, read from the page in one pass.
class HalfScaleGrey {
public:
    HalfScaleGrey() = default;
    // Any depth the bitmap takes; an empty page gives an empty image.
    explicit HalfScaleGrey(const Bitmap& page);

    bool isEmpty() const { return m_width == 0; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::uint8_t* row(int y) const
    {
        return m_pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width);
    }
    std::uint8_t at(int x, int y) const { return row(y)[x]; }

    // Pixels per inch across and down: half the page's, or 150 where the page has none.
    double xDpi() const { return m_xDpi; }
    double yDpi() const { return m_yDpi; }
    // A length on paper in pixels of this image, across and down.
    double xPixels(double millimetres) const { return millimetres * m_xDpi / 25.4; }
    double yPixels(double millimetres) const { return millimetres * m_yDpi / 25.4; }

    // The grey level of the paper: the most common level, not counting a border of kPaperBorder
    // millimetres, where the shadows of the page's edges lie.
    std::uint8_t paperLevel() const { return m_paperLevel; }

    // Millimetres.
    static constexpr double kPaperBorder = 5;

private:
    std::uint8_t findPaperLevel() const;

    int m_width = 0;
    int m_height = 0;
    double m_xDpi = 150;
    double m_yDpi = 150;
    std::uint8_t m_paperLevel = 255;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace pagewren
