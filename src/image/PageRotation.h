#pragma once

#include "image/Bitmap.h"

namespace pagewren {

// Turns a page by a small angle about its centre, as a straightened page needs: the same size and
// resolution, every pixel interpolated from the four page pixels around the point it comes from,
// white where that point lies off the page. Integer arithmetic throughout, so the same page and
// angle give the same pixels wherever it runs.
class PageRotation {
public:
    // Positive degrees turn the page clockwise as it is seen. A 24- or 32-bit page stays so and
    // an 8-bit grey page stays grey; a page with a palette, or of 1 bit, becomes 8-bit grey when
    // all its colours are grey and 24-bit otherwise. Throws Error for an empty page.
    static Bitmap Rotated(const Bitmap& page, double degrees);
};

} // namespace pagewren
