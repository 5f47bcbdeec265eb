#pragma once

#include "image/Bitmap.h"

namespace pagewren {

class HalfScaleGrey;

// What PageSkew found on a page.
struct SkewFinding {
    // Degrees to turn the page clockwise (as it is seen) to straighten it; negative turns it
    // anticlockwise.
    double angle = 0;
    // How much better the lines fit at that angle than a degree off it: 0 when nothing could be
    // measured, about 1 for a page without lines, 10 and more for a page of text.
    double confidence = 0;
    // Whether the page has lines of text to judge the angle by; a photo or a drawing has none.
    bool textLines = false;

    // Whether the page is turned: lines of text, a sure angle, and at least PageSkew::kMinAngle.
    bool turns() const;
};

// Straightens a scanned page: finds the skew of its text lines and turns it back. The same page
// always gives the same finding and the same pixels, so that the JPEG copy and the text
// recognition, which each read the page file, straighten it alike.
//
// The skew is found on a 1-bit image of the page at half its size, by Leptonica's search: a sweep
// over +-7 degrees in steps of 1 degree, refined by halving to 0.01 degree, scoring how sharply
// the rows of the sheared image change. Different threads may straighten pages at the same time.
//
// Built only with Leptonica (PW_STRAIGHTEN_PAGES).
class PageSkew {
public:
    // Smallest skew worth turning a page for, in degrees.
    static constexpr double kMinAngle = 0.1;
    // Smallest confidence of an angle a page is turned by.
    static constexpr double kMinConfidence = 3.0;
    // Largest skew looked for, in degrees either way.
    static constexpr double kSearchRange = 7.0;

    static SkewFinding Find(const Bitmap& page);
    // The same from the page at half size, for a caller that has it anyway.
    static SkewFinding Find(const HalfScaleGrey& half);

    // Turns page back by its skew when the finding says so (PageRotation: same size and
    // resolution, white where the turned page leaves the paper) and returns the finding.
    static SkewFinding Straighten(Bitmap& page);
    // The same with the page's half-size image already made.
    static SkewFinding Straighten(Bitmap& page, const HalfScaleGrey& half);
};

} // namespace pagewren
