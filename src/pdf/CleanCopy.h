#pragma once

#include "pdf/PageCleaning.h"
#include "util/FileDir.h"

#include <string>

namespace pagewren {

class TDWImage;

// What became of a page on its way to its JPEG copy.
enum class CopyOutcome {
    Unreadable, // the page could not be loaded: no copy
    Blank,      // left out as blank: no copy written
    Written,
    NotWritten, // loaded, but the copy could not be written
};

// The JPEG copy of a page that is cleaned first: judged blank, straightened. Reads the page file
// and writes only the copy, at PageCompressor::kQuality with the page's resolution, from the
// straightened pixels when the page was turned. A page that is neither blank nor turned gets the
// very copy it gets without cleaning, byte for byte.
class CleanCopy {
public:
    // Loads page into image (and lets go of it before returning) and writes copy. optimizeCoding
    // as in ImageWriteOptions. writeError, when given, receives why a copy was not written.
    // Throws nothing but what running out of memory throws.
    static CopyOutcome Write(TDWImage& image, const std::string& page, const std::string& copy,
                             const PageCleaning& cleaning, bool optimizeCoding,
                             std::string* writeError = nullptr);

    // CompressImages (PdfAssembly.h) with the pages cleaned: a page left out as blank gets no
    // copy and is not listed either. Without cleaning, exactly CompressImages.
    static int CompressImages(const StringList& pages, StringList& copies,
                              const PageCleaning& cleaning, CFileDir& fileDir);

    // Whether this build straightens pages; without it, straighten is ignored.
    static bool CanStraighten();
};

} // namespace pagewren
