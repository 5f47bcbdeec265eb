#include "image/HalfScaleGrey.h"

#include "image/CodecSupport.h"
#include "image/Resolution.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace pagewren {

namespace {

constexpr int luminance(int red, int green, int blue)
{
    return (77 * red + 150 * green + 29 * blue + 128) >> 8;
}

// A resolution outside what a scanner gives (none at all, or a picture's 72) says nothing about
// the paper: such a page is taken for 300 dpi.
double pageDpi(std::int32_t pelsPerMeter)
{
    const double dpi = pelsPerMeter / kPelsPerMeterPerDpi;
    return dpi >= 50 && dpi <= 2400 ? dpi : 300;
}

// Colour rows: the darker of the two rows channel by channel (which vectorises), then the
// luminance of the darker of each pair of pixels' channels, no lighter than the darkest pixel.
void reduceColourRows(const std::uint8_t* top, const std::uint8_t* bottom, int width,
                      int bytesPerPixel, std::vector<std::uint8_t>& darker, std::uint8_t* out)
{
    const std::size_t bytes = static_cast<std::size_t>(width) * bytesPerPixel;
    for (std::size_t i = 0; i < bytes; ++i)
        darker[i] = std::min(top[i], bottom[i]);
    const int pairs = width / 2;
    const std::uint8_t* p = darker.data();
    for (int x = 0; x < pairs; ++x, p += 2 * bytesPerPixel) {
        const std::uint8_t* q = p + bytesPerPixel;
        out[x] = static_cast<std::uint8_t>(
            luminance(std::min(p[0], q[0]), std::min(p[1], q[1]), std::min(p[2], q[2])));
    }
    if (width % 2 != 0)
        out[pairs] = static_cast<std::uint8_t>(luminance(p[0], p[1], p[2]));
}

void reduceGreyRows(const std::uint8_t* top, const std::uint8_t* bottom, int width,
                    std::uint8_t* out)
{
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x)
        out[x] = std::min(std::min(top[2 * x], top[2 * x + 1]),
                          std::min(bottom[2 * x], bottom[2 * x + 1]));
    if (width % 2 != 0)
        out[pairs] = std::min(top[width - 1], bottom[width - 1]);
}

// A row of a page with a palette, or of 1 bit, in 24-bit colour.
void expandRow(const Bitmap& page, int y, const std::array<PaletteEntry, 256>& colours,
               std::vector<std::uint8_t>& rgb)
{
    const std::uint8_t* in = page.row(y);
    const bool bits = page.bitsPerPixel() == 1;
    for (int x = 0; x < page.width(); ++x) {
        const auto index = static_cast<std::size_t>(x);
        const PaletteEntry& colour = colours[bits ? codecs::Bit(in, index) : in[index]];
        rgb[3 * index] = colour.red;
        rgb[3 * index + 1] = colour.green;
        rgb[3 * index + 2] = colour.blue;
    }
}

} // namespace

HalfScaleGrey::HalfScaleGrey(const Bitmap& page)
{
    if (page.isEmpty())
        return;
    m_width = (page.width() + 1) / 2;
    m_height = (page.height() + 1) / 2;
    m_xDpi = pageDpi(page.xPelsPerMeter()) / 2;
    m_yDpi = pageDpi(page.yPelsPerMeter() != 0 ? page.yPelsPerMeter() : page.xPelsPerMeter()) / 2;
    m_pixels.resize(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height));

    const int depth = page.bitsPerPixel();
    const bool grey = depth == 8 && page.palette().empty();
    const bool indexed = depth == 1 || (depth == 8 && !grey);
    const int bytesPerPixel = indexed ? 3 : std::max(depth / 8, 1);
    std::vector<std::uint8_t> darker(static_cast<std::size_t>(page.width()) *
                                     static_cast<std::size_t>(bytesPerPixel));
    std::vector<std::uint8_t> top, bottom;
    std::array<PaletteEntry, 256> colours{};
    if (indexed) {
        colours = codecs::ColourTable(page);
        top.resize(darker.size());
        bottom.resize(darker.size());
    }
    for (int y = 0; y < m_height; ++y) {
        const int first = 2 * y;
        const int second = std::min(first + 1, page.height() - 1);
        std::uint8_t* out = m_pixels.data() + static_cast<std::size_t>(y) * m_width;
        if (grey) {
            reduceGreyRows(page.row(first), page.row(second), page.width(), out);
        } else if (indexed) {
            expandRow(page, first, colours, top);
            expandRow(page, second, colours, bottom);
            reduceColourRows(top.data(), bottom.data(), page.width(), 3, darker, out);
        } else {
            reduceColourRows(page.row(first), page.row(second), page.width(), bytesPerPixel, darker,
                             out);
        }
    }
    m_paperLevel = findPaperLevel();
}

std::uint8_t HalfScaleGrey::findPaperLevel() const
{
    const auto inset = [](double border, int size) {
        return std::clamp(static_cast<int>(border), 0, (size - 1) / 2);
    };
    const int left = inset(xPixels(kPaperBorder), m_width);
    const int top = inset(yPixels(kPaperBorder), m_height);
    // Every other row and column tell the paper as well as all of them.
    std::array<std::size_t, 256> counts{};
    for (int y = top; y < m_height - top; y += 2) {
        const std::uint8_t* line = row(y);
        for (int x = left; x < m_width - left; x += 2)
            ++counts[line[x]];
    }
    // The level with the most pixels within two levels of it: scanner noise spreads the paper
    // over neighbouring levels, and an ink colour seldom covers more than the paper.
    std::size_t best = 0;
    int level = 255;
    for (int i = 0; i < 256; ++i) {
        std::size_t around = 0;
        for (int j = std::max(i - 2, 0); j <= std::min(i + 2, 255); ++j)
            around += counts[static_cast<std::size_t>(j)];
        if (around > best) {
            best = around;
            level = i;
        }
    }
    return static_cast<std::uint8_t>(level);
}

} // namespace pagewren
