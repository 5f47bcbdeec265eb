#include "image/PageSkew.h"

#include "image/HalfScaleGrey.h"
#include "image/PageRotation.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

namespace pagewren {

namespace {

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPointer = std::unique_ptr<PIX, PixDeleter>;

struct BoxaDeleter {
    void operator()(BOXA* boxes) const { boxaDestroy(&boxes); }
};
using BoxaPointer = std::unique_ptr<BOXA, BoxaDeleter>;

// Leptonica's default threshold for finding the skew, raised on white paper so that light pencil
// counts as well.
constexpr int kDarkestThreshold = 160;
constexpr int kBelowPaper = 60;

// Sizes of what counts as a line of text, in millimetres on paper.
constexpr double kCharacterMinHeight = 0.8;
constexpr double kCharacterMaxHeight = 10;
constexpr double kCharacterMaxWidth = 15;
constexpr int kMinCharacters = 40;
constexpr double kLineMinHeight = 0.7;
constexpr double kLineMaxHeight = 25;
// A row through a line's letters holds at least this share (in %) of the darkest row's pixels.
constexpr int kLineBodyShare = 15;
constexpr int kStrips = 4;
constexpr int kMinLines = 4; // over all strips

// Leptonica reports what it finds odd (a photo's best angle at the end of the sweep) on standard
// error; a page without lines is no news here.
void quietLeptonica()
{
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

// Dark pixels set, the rest clear; Leptonica's 1-bit rows are 32-bit words, the leftmost pixel in
// the highest bit.
PixPointer binary(const HalfScaleGrey& half, int threshold)
{
    PixPointer pix(pixCreate(half.width(), half.height(), 1));
    if (!pix)
        return nullptr;
    l_uint32* data = pixGetData(pix.get());
    const auto wordsPerLine = static_cast<std::size_t>(pixGetWpl(pix.get()));
    for (int y = 0; y < half.height(); ++y) {
        l_uint32* line = data + static_cast<std::size_t>(y) * wordsPerLine;
        const std::uint8_t* in = half.row(y);
        for (int x = 0; x < half.width(); ++x) {
            if (in[x] < threshold)
                line[x >> 5] |= 0x80000000u >> (x & 31);
        }
    }
    return pix;
}

// Enough blobs of a letter's size: a photo has few, a drawing fewer.
bool hasCharacters(PIX* pix, const HalfScaleGrey& half)
{
    const BoxaPointer boxes(pixConnCompBB(pix, 8));
    if (!boxes)
        return false;
    const double minHeight = half.yPixels(kCharacterMinHeight);
    const double maxHeight = half.yPixels(kCharacterMaxHeight);
    const double maxWidth = half.xPixels(kCharacterMaxWidth);
    int characters = 0;
    const int count = boxaGetCount(boxes.get());
    for (int i = 0; i < count && characters < kMinCharacters; ++i) {
        l_int32 x = 0, y = 0, width = 0, height = 0;
        if (boxaGetBoxGeometry(boxes.get(), i, &x, &y, &width, &height) == 0 &&
            height >= minHeight && height <= maxHeight && width <= maxWidth)
            ++characters;
    }
    return characters >= kMinCharacters;
}

// With the skew taken out, lines of text are bands of dark rows between lighter ones: the rows
// through the letters' bodies hold far more dark pixels than those between two lines, where only
// descenders and ascenders reach, even in text set solid. Counted in vertical strips, so that
// columns whose lines do not line up count too. A photo is one tall band, a drawing's strokes
// make few bands of a line's height.
bool hasLines(PIX* pix, const HalfScaleGrey& half, double angle)
{
    const PixPointer sheared(pixVShearCorner(
        nullptr, pix, static_cast<l_float32>(angle * std::numbers::pi / 180), L_BRING_IN_WHITE));
    if (!sheared)
        return false;
    const l_uint32* data = pixGetData(sheared.get());
    const int wordsPerLine = pixGetWpl(sheared.get());
    const int height = pixGetHeight(sheared.get());
    const double minHeight = half.yPixels(kLineMinHeight);
    const double maxHeight = half.yPixels(kLineMaxHeight);
    std::vector<int> dark(static_cast<std::size_t>(height) + 1);
    int lines = 0;
    for (int strip = 0; strip < kStrips; ++strip) {
        const int first = strip * wordsPerLine / kStrips;
        const int last = (strip + 1) * wordsPerLine / kStrips;
        int peak = 0;
        for (int y = 0; y < height; ++y) {
            const l_uint32* line = data + static_cast<std::size_t>(y) * wordsPerLine;
            int count = 0;
            for (int word = first; word < last; ++word)
                count += std::popcount(line[word]);
            dark[static_cast<std::size_t>(y)] = count;
            peak = std::max(peak, count);
        }
        // A stray speck makes no row dark either.
        const int threshold = std::max(2, peak * kLineBodyShare / 100);
        int bandStart = -1;
        for (int y = 0; y <= height; ++y) {
            const bool inBand = dark[static_cast<std::size_t>(y)] >= threshold;
            if (inBand && bandStart < 0) {
                bandStart = y;
            } else if (!inBand && bandStart >= 0) {
                const int bandHeight = y - bandStart;
                if (bandHeight >= minHeight && bandHeight <= maxHeight)
                    ++lines;
                bandStart = -1;
            }
        }
    }
    return lines >= kMinLines;
}

} // namespace

bool SkewFinding::turns() const
{
    return textLines && confidence >= PageSkew::kMinConfidence &&
           std::abs(angle) >= PageSkew::kMinAngle;
}

SkewFinding PageSkew::Find(const Bitmap& page)
{
    return Find(HalfScaleGrey(page));
}

SkewFinding PageSkew::Find(const HalfScaleGrey& half)
{
    SkewFinding finding;
    // Leptonica needs a few rows to skip at the top and bottom, and words to shear.
    if (half.width() < 64 || half.height() < 64)
        return finding;
    quietLeptonica();
    const int threshold = std::max(kDarkestThreshold, half.paperLevel() - kBelowPaper);
    const PixPointer pix = binary(half, threshold);
    if (!pix)
        return finding;
    // Leptonica's own choice for 300 dpi pages: the sweep at a quarter of the page's size, the
    // search at half; a page of less than 200 dpi has no pixels to spare.
    const int sweepReduction = half.yDpi() >= 100 ? 2 : 1;
    l_float32 angle = 0;
    l_float32 confidence = 0;
    if (pixFindSkewSweepAndSearch(pix.get(), &angle, &confidence, sweepReduction, 1,
                                  static_cast<l_float32>(kSearchRange), 1.0f, 0.01f) != 0)
        return finding;
    finding.angle = angle;
    finding.confidence = confidence;
    finding.textLines = hasCharacters(pix.get(), half) && hasLines(pix.get(), half, angle);
    return finding;
}

SkewFinding PageSkew::Straighten(Bitmap& page)
{
    return Straighten(page, HalfScaleGrey(page));
}

SkewFinding PageSkew::Straighten(Bitmap& page, const HalfScaleGrey& half)
{
    const SkewFinding finding = Find(half);
    if (finding.turns())
        page = PageRotation::Rotated(page, finding.angle);
    return finding;
}

} // namespace pagewren
