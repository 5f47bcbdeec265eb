/*
 * Routes libtiff's per-handle error and warning callbacks into a caller's TiffMessages, and reads
 * pixel-layout and resolution tags from an open handle. MakeTiffOpenOptions builds the options
 * passed when opening a handle, pointing both callbacks at one TiffMessages record. After the
 * open, CheckTiffComplete turns a recorded I/O-error warning into an Error. The tag readers fill
 * their outputs from the handle, with libtiff's defaults standing in for absent tags.
 */
#include "image/TiffTags.h"

#include "image/Resolution.h"
#include "util/Error.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace pagewren {

namespace {

std::string formatMessage(const char* module, const char* format, va_list arguments)
{
    // vsnprintf cuts a message at 511 characters plus the terminator rather than overrunning the
    // buffer.
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    // The module prefix is dropped when it is null, empty or exactly "TIFF"; module
    // "TIFFReadDirectory" gives "TIFFReadDirectory: <text>".
    if (module && *module && std::strcmp(module, "TIFF") != 0)
        return std::string(module) + ": " + text;
    return text;
}

int collectError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    auto* messages = static_cast<TiffMessages*>(user);
    // Only the first error is kept, so the earliest cause is the one reported.
    if (messages->error.empty())
        messages->error = formatMessage(module, format, arguments);
    // A nonzero return tells libtiff the message was handled, so its global handler does not print
    // it as well.
    return 1;
}

int collectTruncation(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    auto* messages = static_cast<TiffMessages*>(user);
    // The raw format is matched rather than the formatted text, so argument values cannot make a
    // false match. Every other warning is dropped.
    if (messages->truncation.empty() && std::strstr(format, "IO error") != nullptr)
        messages->truncation = formatMessage(module, format, arguments);
    return 1;
}

} // namespace

TiffOpenOptionsHandle MakeTiffOpenOptions(TiffMessages& messages, std::size_t maxBytes)
{
    TiffOpenOptionsHandle options(TIFFOpenOptionsAlloc());
    if (!options)
        throw std::bad_alloc();
    // tmsize_t is signed, so a larger maxBytes, such as SIZE_MAX on a 64-bit build, is clamped to
    // its maximum instead of wrapping negative.
    const auto limit = static_cast<tmsize_t>(
        std::min<std::size_t>(maxBytes, std::numeric_limits<tmsize_t>::max()));
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), limit);
    // Both handlers keep &messages as their user pointer and write into it for as long as the
    // handle lives.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collectError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), collectTruncation, &messages);
    return options;
}

void CheckTiffComplete(const TiffMessages& messages)
{
    // Only truncation is judged here; a recorded error alone does not throw.
    if (!messages.truncation.empty())
        throw Error("Damaged TIFF file: " + messages.truncation);
}

TiffLayoutTags ReadTiffLayoutTags(TIFF* tiff)
{
    TiffLayoutTags tags;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &tags.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &tags.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &tags.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &tags.orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &tags.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &tags.compression);
    // The photometric tag is read without a default, so the fallback is chosen here: 3 or 4
    // samples give RGB, while 1 or 2 give min-is-black.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &tags.photometric))
        tags.photometric = tags.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    return tags;
}

void ReadTiffResolution(TIFF* tiff, std::int32_t& xPelsPerMeter, std::int32_t& yPelsPerMeter)
{
    std::uint16_t unit = RESUNIT_INCH;
    // With no unit tag, the unit stays inch.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    auto toPelsPerMeter = [unit](float value) -> std::int32_t {
        if (unit == RESUNIT_INCH)
            return DpiToPelsPerMeter(static_cast<double>(value));
        if (unit == RESUNIT_CENTIMETER) {
            // Pixels per centimetre times 100 gives pixels per metre: 118.11 becomes 11811. Zero,
            // negative and NaN values give 0, and huge values stop at INT32_MAX.
            const double ppm = std::nearbyint(static_cast<double>(value) * 100.0);
            if (!(ppm > 0))
                return 0;
            return ppm >= std::numeric_limits<std::int32_t>::max()
                       ? std::numeric_limits<std::int32_t>::max()
                       : static_cast<std::int32_t>(ppm);
        }
        // RESUNIT_NONE and any unknown unit give 0.
        return 0;
    };
    float x = 0, y = 0;
    // A missing tag leaves the caller's value as it was.
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x))
        xPelsPerMeter = toPelsPerMeter(x);
    if (TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y))
        yPelsPerMeter = toPelsPerMeter(y);
}

} // namespace pagewren
