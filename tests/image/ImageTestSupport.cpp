/*
 * Makes deterministic test bitmaps in five pixel layouts, reads any pixel back as RGBA, compares
 * two bitmaps within a tolerance, writes bitmaps as Netpbm files, shell-quotes paths, runs tools
 * that must succeed, and lists a JPEG's header segments. ColourAt is the shared pixel reader:
 * CompareColours and WriteNetpbm's colour branch both use it, so palette and bilevel handling
 * agree everywhere. Each pattern value is a pure function of the pixel coordinates, so rebuilding
 * a pattern with the same arguments reproduces it exactly.
 */
#include "ImageTestSupport.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pagewren::test {

const char* PatternName(PatternKind kind)
{
    switch (kind) {
    case PatternKind::Bilevel:
        return "bilevel";
    case PatternKind::Grey:
        return "grey";
    case PatternKind::Palette:
        return "palette";
    case PatternKind::Rgb:
        return "rgb";
    case PatternKind::Rgba:
        return "rgba";
    }
    // Reached only when kind holds a value outside the listed enumerators.
    return "?";
}

Bitmap MakePattern(PatternKind kind, int width, int height, std::int32_t pelsPerMeter)
{
    // Grey and Palette share 8 bits per pixel; only the palette entries added below tell them
    // apart.
    const int bits = kind == PatternKind::Bilevel ? 1
                     : kind == PatternKind::Rgb   ? 24
                     : kind == PatternKind::Rgba  ? 32
                                                  : 8;
    Bitmap bitmap(width, height, bits);
    bitmap.setXPelsPerMeter(pelsPerMeter);
    bitmap.setYPelsPerMeter(pelsPerMeter);
    if (kind == PatternKind::Palette) {
        // Sixteen entries, e.g. i = 2 gives 32, 239, 194; pixel indices below are taken mod 16, so
        // every one stays in range.
        for (int i = 0; i < 16; ++i)
            bitmap.palette().push_back({static_cast<std::uint8_t>(i * 16),
                                        static_cast<std::uint8_t>(255 - i * 8),
                                        static_cast<std::uint8_t>((i * 97) % 256)});
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.row(y);
        // Zeroing the whole stride clears padding bytes and leaves unset bilevel bits at 0, since
        // the bilevel case only ORs bits in.
        std::fill_n(row, bitmap.stride(), std::uint8_t{0});
        for (int x = 0; x < width; ++x) {
            const auto ux = static_cast<unsigned>(x), uy = static_cast<unsigned>(y);
            switch (kind) {
            case PatternKind::Bilevel:
                if ((x / 3 + y / 2 + (x * y) % 5) % 2)
                    row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                break;
            case PatternKind::Grey:
                // The cast wraps: x = 50, y = 30 gives 300, stored as 44.
                row[x] = static_cast<std::uint8_t>(ux * 3 + uy * 5);
                break;
            case PatternKind::Palette:
                row[x] = static_cast<std::uint8_t>((ux / 2 + uy) % 16);
                break;
            case PatternKind::Rgb:
            case PatternKind::Rgba: {
                const int channels = bits / 8;
                std::uint8_t* p = row + x * channels;
                p[0] = static_cast<std::uint8_t>(ux * 7 + uy);
                p[1] = static_cast<std::uint8_t>(uy * 5);
                p[2] = static_cast<std::uint8_t>((ux ^ uy) * 3);
                if (channels == 4)
                    p[3] = static_cast<std::uint8_t>(255 - ((ux + uy) % 8) * 20);
                break;
            }
            }
        }
    }
    return bitmap;
}

Rgba ColourAt(const Bitmap& bitmap, int x, int y)
{
    const std::uint8_t* row = bitmap.row(y);
    const auto& palette = bitmap.palette();
    // With a palette, an index past its end gives opaque black; without one, a bilevel 1 becomes
    // white 255 and an 8-bit value is used directly as the grey level.
    auto fromIndex = [&](unsigned index, bool bilevel) {
        if (!palette.empty()) {
            if (index >= palette.size())
                return Rgba{0, 0, 0, 255};
            return Rgba{palette[index].red, palette[index].green, palette[index].blue, 255};
        }
        const auto level = static_cast<std::uint8_t>(bilevel ? index * 255 : index);
        return Rgba{level, level, level, 255};
    };
    switch (bitmap.bitsPerPixel()) {
    case 1:
        return fromIndex((row[x / 8] >> (7 - x % 8)) & 1, true);
    case 8:
        return fromIndex(row[x], false);
    case 24:
        return Rgba{row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
    // Every depth other than 1, 8 and 24 is read as four bytes per pixel.
    default:
        return Rgba{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    }
}

std::string CompareColours(const Bitmap& actual, const Bitmap& expected, int tolerance)
{
    std::ostringstream out;
    if (actual.width() != expected.width() || actual.height() != expected.height()) {
        out << "size " << actual.width() << "x" << actual.height() << ", expected "
            << expected.width() << "x" << expected.height();
        return out.str();
    }
    // Alpha counts only when both sides are 32-bit, so a 32-bit image compared with a 24-bit one
    // is checked on red, green and blue alone.
    const bool alpha = actual.bitsPerPixel() == 32 && expected.bitsPerPixel() == 32;
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const Rgba a = ColourAt(actual, x, y);
            const Rgba e = ColourAt(expected, x, y);
            // With tolerance 2, channels 100 and 103 differ by 3 and are reported.
            auto off = [tolerance](int p, int q) { return std::abs(p - q) > tolerance; };
            if (off(a.red, e.red) || off(a.green, e.green) || off(a.blue, e.blue) ||
                (alpha && off(a.alpha, e.alpha))) {
                out << "pixel (" << x << ", " << y << ") is " << int(a.red) << "," << int(a.green)
                    << "," << int(a.blue) << "," << int(a.alpha) << ", expected " << int(e.red)
                    << "," << int(e.green) << "," << int(e.blue) << "," << int(e.alpha);
                // Stops at the first mismatching pixel; an empty string means the images match.
                return out.str();
            }
        }
    }
    return {};
}

void WriteNetpbm(const Bitmap& bitmap, const std::filesystem::path& path)
{
    std::ostringstream out;
    const int w = bitmap.width(), h = bitmap.height();
    const bool plainBilevel = bitmap.bitsPerPixel() == 1 && bitmap.palette().empty();
    const bool plainGrey = bitmap.bitsPerPixel() == 8 && bitmap.palette().empty();
    if (plainBilevel) {
        // P4 counts 1 as black.
        out << "P4\n" << w << " " << h << "\n";
        // Inverting turns the bitmap's 1s, which ColourAt shows as white, into P4's 0s.
        for (int y = 0; y < h; ++y)
            for (std::size_t i = 0; i < bitmap.stride(); ++i)
                out << static_cast<char>(~bitmap.row(y)[i]);
    } else if (plainGrey) {
        out << "P5\n" << w << " " << h << "\n255\n";
        for (int y = 0; y < h; ++y)
            out.write(reinterpret_cast<const char*>(bitmap.row(y)), w);
    } else if (bitmap.bitsPerPixel() == 32) {
        out << "P7\nWIDTH " << w << "\nHEIGHT " << h
            << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        for (int y = 0; y < h; ++y)
            out.write(reinterpret_cast<const char*>(bitmap.row(y)), 4 * w);
    } else {
        // Palette images and 24-bit images take this branch; ColourAt expands palette indices to
        // RGB.
        out << "P6\n" << w << " " << h << "\n255\n";
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Rgba c = ColourAt(bitmap, x, y);
                out << static_cast<char>(c.red) << static_cast<char>(c.green)
                    << static_cast<char>(c.blue);
            }
        }
    }
    writeFile(path, out.str());
}

std::string Quoted(const std::filesystem::path& path)
{
    // Shell single-quoting: each embedded quote becomes '\'' (close, escaped quote, reopen), so
    // a'b turns into 'a'\''b'.
    std::string quoted = "'";
    for (char c : toolPath(path)) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string RunTool(const std::string& command)
{
    std::string output;
    const int status = runCommand(command, &output);
    // EXPECT_EQ is non-fatal, so a failing command is reported with its output and the test
    // carries on.
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

std::vector<std::string> JpegSegmentsBesidesHuffmanTables(const std::string& bytes)
{
    std::vector<std::string> segments;
    // The input must begin with the FF D8 start marker, which is kept as the first entry.
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xff\xd8") != 0)
        return {};
    segments.push_back(bytes.substr(0, 2));
    // Each segment is FF, a marker byte and a big-endian length that counts itself but not the
    // marker: FF DB 00 43 gives length 67, a 69-byte segment.
    for (std::size_t i = 2; i + 4 <= bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) != 0xff)
            return {};
        const auto marker = static_cast<unsigned char>(bytes[i + 1]);
        const std::size_t length =
            (static_cast<std::size_t>(static_cast<unsigned char>(bytes[i + 2])) << 8) |
            static_cast<unsigned char>(bytes[i + 3]);
        if (length < 2 || i + 2 + length > bytes.size())
            return {};
        // DHT (C4) segments are left out of the result.
        if (marker != 0xc4)
            segments.push_back(bytes.substr(i, 2 + length));
        // The start-of-scan (DA) segment is the last one kept; the entropy-coded data after it is
        // not parsed.
        if (marker == 0xda)
            return segments;
        i += 2 + length;
    }
    // Running out of bytes before a start-of-scan segment yields an empty result, as do a non-FF
    // marker byte and a bad length.
    return {};
}

} // namespace pagewren::test
