#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pagewren {

// The tags that decide how a TIFF's pixels are laid out, with libtiff's defaults for missing ones.
// A missing photometric tag is taken as RGB for three or more samples, else as grey.
struct TiffLayoutTags {
    std::uint16_t bitsPerSample = 1;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t photometric = 0;
};
TiffLayoutTags ReadTiffLayoutTags(TIFF* tiff);

// The resolution a TIFF's tags give, in pixels per metre (inches or centimetres; no unit gives 0).
// An axis whose tag is missing keeps the value passed in.
void ReadTiffResolution(TIFF* tiff, std::int32_t& xPelsPerMeter, std::int32_t& yPelsPerMeter);

// What libtiff reported about one handle. Its global message handlers print to standard error and
// are shared by every thread, so each handle gets its own collector.
struct TiffMessages {
    // The first error.
    std::string error;
    // The first warning that data lies beyond the end of the file: libtiff reads on without
    // such a tag (a colour map, the resolution), while for us such a file is truncated.
    std::string truncation;
};

struct TiffOpenOptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
using TiffOpenOptionsHandle = std::unique_ptr<TIFFOpenOptions, TiffOpenOptionsFree>;

// Options for TIFFOpenExt and TIFFClientOpenExt that collect the handle's messages into messages
// (which must outlive the handle) and limit each single allocation to maxBytes.
TiffOpenOptionsHandle MakeTiffOpenOptions(TiffMessages& messages, std::size_t maxBytes);

// Throws Error("Damaged TIFF file: ...") when the file just opened is truncated. The image reader
// and the direct JPEG copy both judge a page by this, so that a page one refuses the other does
// not convert.
void CheckTiffComplete(const TiffMessages& messages);

} // namespace pagewren
