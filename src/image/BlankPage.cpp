#include "image/BlankPage.h"

#include "image/HalfScaleGrey.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace pagewren {

namespace {

// Paper darker than this is no paper: a dark photo, a page scanned with the lid open.
constexpr int kDarkestPaper = 128;

// Millimetres on paper.
constexpr double kSmallestArea = 10;    // inside the margins: less is no page to judge
constexpr double kThinLine = 1.5;       // a streak of dirt on the glass, a ruled line
constexpr double kBroadLine = 15;       // the shadow of a fold
constexpr double kEdgeShadowDepth = 40; // how far the shadow of an edge reaches into the page
constexpr double kHoleNearEdge = 25;    // centre of a punch hole from the nearest edge
constexpr double kHoleMin = 3.5;        // a punch hole's size
constexpr double kHoleMax = 9;
// A fold's shadow is faint: its darkest point no deeper than this below the paper.
constexpr int kFaintBelowPaper = 96;
// A line across 90 % of the page crosses it; an edge's shadow runs along 15 % of its side.
constexpr double kCrossing = 0.9;
constexpr double kAlongEdge = 0.15;

// One 8-connected set of dark pixels.
struct Blob {
    int left = 0, top = 0, right = 0, bottom = 0; // inclusive
    std::size_t pixels = 0;
    int darkest = 255;
    double deepestInset = 0; // millimetres from the nearest edge of the paper, at most
    bool touchesMargin = false;

    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

class MarkFinder {
public:
    explicit MarkFinder(const HalfScaleGrey& half)
        : m_half(half), m_paper(half.paperLevel()), m_ink(m_paper - BlankPage::kInkBelowPaper),
          m_pixelsPerMmX(half.xPixels(1)), m_pixelsPerMmY(half.yPixels(1))
    {
        m_left = std::min(static_cast<int>(std::lround(half.xPixels(BlankPage::kMargin))),
                          half.width() / 2);
        m_top = std::min(static_cast<int>(std::lround(half.yPixels(BlankPage::kMargin))),
                         half.height() / 2);
        m_right = half.width() - m_left;
        m_bottom = half.height() - m_top;
    }

    BlankJudgement run()
    {
        BlankJudgement judgement;
        if (m_half.isEmpty() || m_paper < kDarkestPaper ||
            m_right - m_left < m_half.xPixels(kSmallestArea) ||
            m_bottom - m_top < m_half.yPixels(kSmallestArea)) {
            judgement.markWidth = m_half.width();
            judgement.markHeight = m_half.height();
            return judgement;
        }
        const int areaWidth = m_right - m_left;
        m_seen.assign(
            static_cast<std::size_t>(areaWidth) * static_cast<std::size_t>(m_bottom - m_top), 0);
        for (int y = m_top; y < m_bottom; ++y) {
            const std::uint8_t* line = m_half.row(y);
            for (int x = m_left; x < m_right; ++x) {
                if (line[x] > m_ink || seen(x, y))
                    continue;
                const Blob blob = trace(x, y);
                if (isMark(blob)) {
                    judgement.markLeft = blob.left;
                    judgement.markTop = blob.top;
                    judgement.markWidth = blob.width();
                    judgement.markHeight = blob.height();
                    return judgement;
                }
            }
        }
        judgement.blank = true;
        return judgement;
    }

private:
    bool seen(int x, int y) const { return m_seen[index(x, y)] != 0; }
    std::size_t index(int x, int y) const
    {
        return static_cast<std::size_t>(y - m_top) * static_cast<std::size_t>(m_right - m_left) +
               static_cast<std::size_t>(x - m_left);
    }

    double insetMm(int x, int y) const
    {
        const double across = std::min(x, m_half.width() - 1 - x) / m_pixelsPerMmX;
        const double down = std::min(y, m_half.height() - 1 - y) / m_pixelsPerMmY;
        return std::min(across, down);
    }

    Blob trace(int startX, int startY)
    {
        Blob blob{startX, startY, startX, startY};
        m_stack.clear();
        m_stack.emplace_back(startX, startY);
        m_seen[index(startX, startY)] = 1;
        while (!m_stack.empty()) {
            const auto [x, y] = m_stack.back();
            m_stack.pop_back();
            blob.left = std::min(blob.left, x);
            blob.right = std::max(blob.right, x);
            blob.top = std::min(blob.top, y);
            blob.bottom = std::max(blob.bottom, y);
            ++blob.pixels;
            blob.darkest = std::min<int>(blob.darkest, m_half.at(x, y));
            blob.deepestInset = std::max(blob.deepestInset, insetMm(x, y));
            if (x == m_left || y == m_top || x == m_right - 1 || y == m_bottom - 1)
                blob.touchesMargin = true;
            for (int ny = std::max(y - 1, m_top); ny <= std::min(y + 1, m_bottom - 1); ++ny) {
                for (int nx = std::max(x - 1, m_left); nx <= std::min(x + 1, m_right - 1); ++nx) {
                    const std::size_t at = index(nx, ny);
                    if (m_seen[at] == 0 && m_half.at(nx, ny) <= m_ink) {
                        m_seen[at] = 1;
                        m_stack.emplace_back(nx, ny);
                    }
                }
            }
        }
        return blob;
    }

    bool isMark(const Blob& blob) const
    {
        const double widthMm = blob.width() / m_pixelsPerMmX;
        const double heightMm = blob.height() / m_pixelsPerMmY;
        if (std::max(widthMm, heightMm) < BlankPage::kSpeck)
            return false;
        if (crossesPage(blob, widthMm, heightMm))
            return false;
        if (isEdgeShadow(blob, widthMm, heightMm))
            return false;
        if (isPunchHole(blob, widthMm, heightMm))
            return false;
        return true;
    }

    // A line from margin to margin: thin, a streak or a ruled line; broad and faint, a fold.
    bool crossesPage(const Blob& blob, double widthMm, double heightMm) const
    {
        const double areaWidthMm = (m_right - m_left) / m_pixelsPerMmX;
        const double areaHeightMm = (m_bottom - m_top) / m_pixelsPerMmY;
        double thicknessMm = 0;
        if (widthMm >= kCrossing * areaWidthMm)
            thicknessMm = static_cast<double>(blob.pixels) / blob.width() / m_pixelsPerMmY;
        else if (heightMm >= kCrossing * areaHeightMm)
            thicknessMm = static_cast<double>(blob.pixels) / blob.height() / m_pixelsPerMmX;
        else
            return false;
        if (thicknessMm <= kThinLine)
            return true;
        return thicknessMm <= kBroadLine && blob.darkest > m_paper - kFaintBelowPaper;
    }

    // Where the paper ends, or a page fed askew leaves a wedge of the scanner's backing: along
    // the margin and never deep into the page.
    bool isEdgeShadow(const Blob& blob, double widthMm, double heightMm) const
    {
        if (!blob.touchesMargin || blob.deepestInset > kEdgeShadowDepth)
            return false;
        const double areaWidthMm = (m_right - m_left) / m_pixelsPerMmX;
        const double areaHeightMm = (m_bottom - m_top) / m_pixelsPerMmY;
        return widthMm >= kAlongEdge * areaWidthMm || heightMm >= kAlongEdge * areaHeightMm;
    }

    // A round, filled blob of a hole's size near an edge.
    bool isPunchHole(const Blob& blob, double widthMm, double heightMm) const
    {
        if (widthMm < kHoleMin || heightMm < kHoleMin || widthMm > kHoleMax || heightMm > kHoleMax)
            return false;
        if (std::max(widthMm, heightMm) > 1.4 * std::min(widthMm, heightMm))
            return false;
        const double fill =
            static_cast<double>(blob.pixels) / (static_cast<double>(blob.width()) * blob.height());
        if (fill < 0.5)
            return false;
        return insetMm((blob.left + blob.right) / 2, (blob.top + blob.bottom) / 2) <= kHoleNearEdge;
    }

    const HalfScaleGrey& m_half;
    const int m_paper;
    const int m_ink;
    const double m_pixelsPerMmX;
    const double m_pixelsPerMmY;
    // The judged area; right and bottom lie just outside it.
    int m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    std::vector<std::uint8_t> m_seen;
    std::vector<std::pair<int, int>> m_stack;
};

} // namespace

BlankJudgement BlankPage::Judge(const Bitmap& page)
{
    return Judge(HalfScaleGrey(page));
}

BlankJudgement BlankPage::Judge(const HalfScaleGrey& half)
{
    return MarkFinder(half).run();
}

} // namespace pagewren
