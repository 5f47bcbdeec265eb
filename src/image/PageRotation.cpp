#include "image/PageRotation.h"

#include "image/CodecSupport.h"
#include "util/Error.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace pagewren {

namespace {

constexpr int kFractionBits = 16;

// Page coordinates in fixed point. 32 bits hold any page up to 32767 pixels a side, which is
// faster; larger pages take 64 bits.
template <typename Fixed>
Fixed fixed(double value)
{
    return static_cast<Fixed>(std::llround(value * static_cast<double>(1 << kFractionBits)));
}

// A 1-bit or palette page as 8-bit grey (all its colours grey) or 24-bit colour.
Bitmap expanded(const Bitmap& page)
{
    const bool grey = codecs::IsGreyscale(page);
    Bitmap out(page.width(), page.height(), grey ? 8 : 24);
    out.setXPelsPerMeter(page.xPelsPerMeter());
    out.setYPelsPerMeter(page.yPelsPerMeter());
    const auto colours = codecs::ColourTable(page);
    const bool bits = page.bitsPerPixel() == 1;
    for (int y = 0; y < page.height(); ++y) {
        const std::uint8_t* in = page.row(y);
        std::uint8_t* to = out.row(y);
        for (int x = 0; x < page.width(); ++x) {
            const auto index = static_cast<std::size_t>(x);
            const PaletteEntry& colour = colours[bits ? codecs::Bit(in, index) : in[index]];
            if (grey) {
                to[x] = colour.red;
            } else {
                to[3 * index] = colour.red;
                to[3 * index + 1] = colour.green;
                to[3 * index + 2] = colour.blue;
            }
        }
    }
    return out;
}

// Two weighted averages of two bytes each, then of the two results: the bilinear value from the
// four page pixels around a point, its fractions across (fx) and down (fy) in 256ths. The
// averages round to bytes first, so that all of it fits the 16-bit lanes of vector units.
inline std::uint8_t bilinear(unsigned topLeft, unsigned topRight, unsigned bottomLeft,
                             unsigned bottomRight, unsigned fx, unsigned fy)
{
    const unsigned top = (topLeft * (256 - fx) + topRight * fx + 128) >> 8;
    const unsigned bottom = (bottomLeft * (256 - fx) + bottomRight * fx + 128) >> 8;
    return static_cast<std::uint8_t>((top * (256 - fy) + bottom * fy + 128) >> 8);
}

// Each pixel of the result is interpolated at the page point it comes from; the point moves by a
// constant step along a row. Along a row, runs of pixels come from one pair of page rows and
// from neighbouring page pixels one after the other: such a run is blended byte by byte from
// contiguous memory, which the compiler vectorises. Pixels whose four neighbours are not all on
// the page take white for the missing ones.
template <int Channels, typename Fixed>
void rotate(const Bitmap& page, Bitmap& out, double radians)
{
    const int width = page.width();
    const int height = page.height();
    const double cosine = std::cos(radians);
    const double sine = std::sin(radians);
    const double centreX = width / 2.0;
    const double centreY = height / 2.0;
    const Fixed stepU = fixed<Fixed>(cosine);
    const Fixed stepV = fixed<Fixed>(-sine);
    const std::uint8_t* pixels = page.data();
    const std::size_t stride = page.stride();
    const auto bytes = static_cast<std::size_t>(width) * Channels;

    // Pixel (i, j) of the page, white off the page.
    const auto sample = [&](Fixed i, Fixed j, int channel) -> unsigned {
        if (i < 0 || j < 0 || i >= width || j >= height)
            return 255;
        return pixels[static_cast<std::size_t>(j) * stride +
                      static_cast<std::size_t>(i) * Channels + static_cast<std::size_t>(channel)];
    };

    // For each pixel of a row: where it comes from, and the fractions, repeated per channel.
    std::vector<Fixed> across(static_cast<std::size_t>(width));
    std::vector<Fixed> down(static_cast<std::size_t>(width));
    std::vector<std::uint16_t> fractionAcross(bytes);
    std::vector<std::uint16_t> fractionDown(bytes);
    for (int row = 0; row < height; ++row) {
        // Made top down for a clockwise turn and bottom up for the other: either way the rows
        // of the page each row reads lie where the cache still has them (the other way round
        // took twice the time).
        const int y = sine < 0 ? height - 1 - row : row;
        // Pixel centres lie at half-pixel positions: the result's first pixel of this row, turned
        // back onto the page, in page pixel coordinates.
        const double dx = 0.5 - centreX;
        const double dy = y + 0.5 - centreY;
        Fixed u = fixed<Fixed>(centreX + dx * cosine + dy * sine - 0.5);
        Fixed v = fixed<Fixed>(centreY - dx * sine + dy * cosine - 0.5);
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x, u += stepU, v += stepV) {
            across[x] = u >> kFractionBits; // floor, also below zero
            down[x] = v >> kFractionBits;
            const auto fx = static_cast<std::uint16_t>((u >> (kFractionBits - 8)) & 255);
            const auto fy = static_cast<std::uint16_t>((v >> (kFractionBits - 8)) & 255);
            for (std::size_t k = 0; k < Channels; ++k) {
                fractionAcross[Channels * x + k] = fx;
                fractionDown[Channels * x + k] = fy;
            }
        }
        const auto inside = [&](Fixed i, Fixed j) {
            return i >= 0 && j >= 0 && i < width - 1 && j < height - 1;
        };

        std::uint8_t* to = out.row(y);
        for (int x = 0; x < width;) {
            const Fixed i = across[static_cast<std::size_t>(x)];
            const Fixed j = down[static_cast<std::size_t>(x)];
            if (!inside(i, j)) {
                const auto at = static_cast<std::size_t>(x) * Channels;
                for (int k = 0; k < Channels; ++k)
                    to[at + k] =
                        bilinear(sample(i, j, k), sample(i + 1, j, k), sample(i, j + 1, k),
                                 sample(i + 1, j + 1, k), fractionAcross[at], fractionDown[at]);
                ++x;
                continue;
            }
            int end = x + 1;
            while (end < width && down[static_cast<std::size_t>(end)] == j &&
                   across[static_cast<std::size_t>(end)] - end == i - x &&
                   inside(across[static_cast<std::size_t>(end)], j))
                ++end;
            // Page bytes for result byte b of this run: top[b], top[b + Channels], and the same
            // one row down.
            const std::uint8_t* top = pixels + static_cast<std::size_t>(j) * stride +
                                      static_cast<std::size_t>(i - x) * Channels;
            const std::uint8_t* bottom = top + stride;
            const std::uint16_t* fx = fractionAcross.data();
            const std::uint16_t* fy = fractionDown.data();
            for (std::size_t b = static_cast<std::size_t>(x) * Channels;
                 b < static_cast<std::size_t>(end) * Channels; ++b)
                to[b] = bilinear(top[b], top[b + Channels], bottom[b], bottom[b + Channels], fx[b],
                                 fy[b]);
            x = end;
        }
    }
}

template <int Channels>
void rotate(const Bitmap& page, Bitmap& out, double radians)
{
    if (page.width() < 32768 && page.height() < 32768)
        rotate<Channels, std::int32_t>(page, out, radians);
    else
        rotate<Channels, std::int64_t>(page, out, radians);
}

} // namespace

Bitmap PageRotation::Rotated(const Bitmap& page, double degrees)
{
    if (page.isEmpty())
        throw Error("There is no page to turn.");
    const int depth = page.bitsPerPixel();
    if (depth == 1 || (depth == 8 && !page.palette().empty()))
        return Rotated(expanded(page), degrees);

    Bitmap out(page.width(), page.height(), depth);
    out.setXPelsPerMeter(page.xPelsPerMeter());
    out.setYPelsPerMeter(page.yPelsPerMeter());
    const double radians = degrees * std::numbers::pi / 180;
    if (depth == 8)
        rotate<1>(page, out, radians);
    else if (depth == 24)
        rotate<3>(page, out, radians);
    else
        rotate<4>(page, out, radians);
    return out;
}

} // namespace pagewren
