#include "image/PageRotation.h"

#include "image/CodecSupport.h"
#include "util/Error.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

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

// Each pixel of the result is interpolated at the page point it comes from; the point moves by a
// constant step along a row, so a row costs additions only.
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

    // Pixel (i, j) of the page, white off the page.
    const auto sample = [&](Fixed i, Fixed j, int channel) -> int {
        if (i < 0 || j < 0 || i >= width || j >= height)
            return 255;
        return pixels[static_cast<std::size_t>(j) * stride +
                      static_cast<std::size_t>(i) * Channels + static_cast<std::size_t>(channel)];
    };

    for (int y = 0; y < height; ++y) {
        // Pixel centres lie at half-pixel positions: the result's first pixel of this row, turned
        // back onto the page, in page pixel coordinates.
        const double dx = 0.5 - centreX;
        const double dy = y + 0.5 - centreY;
        Fixed u = fixed<Fixed>(centreX + dx * cosine + dy * sine - 0.5);
        Fixed v = fixed<Fixed>(centreY - dx * sine + dy * cosine - 0.5);
        std::uint8_t* to = out.row(y);
        for (int x = 0; x < width; ++x, u += stepU, v += stepV, to += Channels) {
            const Fixed i = u >> kFractionBits; // floor, also below zero
            const Fixed j = v >> kFractionBits;
            const int fx = static_cast<int>((u >> (kFractionBits - 8)) & 255);
            const int fy = static_cast<int>((v >> (kFractionBits - 8)) & 255);
            const int w00 = (256 - fx) * (256 - fy);
            const int w01 = fx * (256 - fy);
            const int w10 = (256 - fx) * fy;
            const int w11 = fx * fy;
            if (i >= 0 && j >= 0 && i < width - 1 && j < height - 1) {
                const std::uint8_t* a = pixels + static_cast<std::size_t>(j) * stride +
                                        static_cast<std::size_t>(i) * Channels;
                const std::uint8_t* b = a + stride;
                for (int k = 0; k < Channels; ++k)
                    to[k] =
                        static_cast<std::uint8_t>((a[k] * w00 + a[k + Channels] * w01 + b[k] * w10 +
                                                   b[k + Channels] * w11 + 32768) >>
                                                  16);
            } else {
                for (int k = 0; k < Channels; ++k)
                    to[k] = static_cast<std::uint8_t>(
                        (sample(i, j, k) * w00 + sample(i + 1, j, k) * w01 +
                         sample(i, j + 1, k) * w10 + sample(i + 1, j + 1, k) * w11 + 32768) >>
                        16);
            }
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
