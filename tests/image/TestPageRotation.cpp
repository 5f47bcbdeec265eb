// Turning a page: where each pixel lands, which way it turns, what fills the corners, and what
// becomes of each kind of bitmap.

#include "image/PageRotation.h"

#include "util/Error.h"

#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pagewren::test {
namespace {

int depthAfterTurning(PatternKind kind)
{
    switch (kind) {
    case PatternKind::Bilevel:
    case PatternKind::Grey:
        return 8;
    case PatternKind::Palette:
    case PatternKind::Rgb:
        return 24;
    case PatternKind::Rgba:
        return 32;
    }
    return 0;
}

class PageRotationTest : public ::testing::TestWithParam<PatternKind> {};

// A quarter turn of a square lands every pixel exactly; no angle is exact in between, so this
// shows the pixel mapping and the direction without interpolation in the way.
TEST_P(PageRotationTest, WholeTurnsMovePixelsExactlyAndKeepTheColours)
{
    const Bitmap page = MakePattern(GetParam(), 40, 40, 11811);
    struct Turn {
        double degrees;
        // Where the page pixel shown at (x, y) comes from.
        int (*sourceX)(int x, int y, int size);
        int (*sourceY)(int x, int y, int size);
    };
    const Turn turns[] = {
        {0, [](int x, int, int) { return x; }, [](int, int y, int) { return y; }},
        // Clockwise: the top row becomes the right column.
        {90, [](int, int y, int) { return y; }, [](int x, int, int n) { return n - 1 - x; }},
        {180, [](int x, int, int n) { return n - 1 - x; },
         [](int, int y, int n) { return n - 1 - y; }},
        {-90, [](int, int y, int n) { return n - 1 - y; }, [](int x, int, int) { return x; }},
    };
    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.degrees);
        const Bitmap turned = PageRotation::Rotated(page, turn.degrees);
        ASSERT_EQ(turned.width(), 40);
        ASSERT_EQ(turned.height(), 40);
        EXPECT_EQ(turned.bitsPerPixel(), depthAfterTurning(GetParam()));
        EXPECT_TRUE(turned.palette().empty());
        EXPECT_EQ(turned.xPelsPerMeter(), 11811);
        EXPECT_EQ(turned.yPelsPerMeter(), 11811);
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                const Rgba expected =
                    ColourAt(page, turn.sourceX(x, y, 40), turn.sourceY(x, y, 40));
                const Rgba actual = ColourAt(turned, x, y);
                ASSERT_EQ(actual, expected) << "at " << x << ", " << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, PageRotationTest,
                         ::testing::Values(PatternKind::Bilevel, PatternKind::Grey,
                                           PatternKind::Palette, PatternKind::Rgb,
                                           PatternKind::Rgba),
                         [](const auto& row) { return std::string(PatternName(row.param)); });

// The centre of a dark line's darkness in one column of a page of grey 200 (white corners count
// as paper).
double lineCentre(const Bitmap& page, int x)
{
    double weight = 0, sum = 0;
    for (int y = 0; y < page.height(); ++y) {
        const double dark = std::max(0, 200 - page.row(y)[x]);
        weight += dark;
        sum += dark * y;
    }
    return weight > 0 ? sum / weight : -1;
}

// Small angles, as skewed pages need: a level line comes out at the angle, falling to the right
// when turned clockwise, and the corners the turned page leaves are white.
TEST(PageRotation, SmallAnglesTurnALineAboutTheCentreWithWhiteCorners)
{
    Bitmap page(801, 601, 8);
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            page.row(y)[x] = (y >= 299 && y <= 301) ? 0 : 200; // grey paper, a line through it

    for (const double degrees : {-5.0, -0.3, 0.3, 1.0, 5.0}) {
        SCOPED_TRACE(degrees);
        const Bitmap turned = PageRotation::Rotated(page, degrees);
        const double left = lineCentre(turned, 100);
        const double right = lineCentre(turned, 700);
        const double angle = std::atan2(right - left, 600.0) * 180 / std::numbers::pi;
        EXPECT_NEAR(angle, degrees, 0.02);
        EXPECT_NEAR((left + right) / 2, 300, 0.1) << "not turned about the centre";
        // The corner on the side the page turns away from shows no paper.
        const int cornerY = degrees > 0 ? 0 : 600;
        EXPECT_EQ(turned.row(cornerY)[800], 255);
        EXPECT_EQ(turned.row(600 - cornerY)[0], 255);
        EXPECT_EQ(turned.row(300 + (degrees > 0 ? -100 : 100))[400], 200) << "paper inside";
    }
}

TEST(PageRotation, AnEmptyPageCannotBeTurned)
{
    EXPECT_THROW(PageRotation::Rotated(Bitmap(), 1), Error);
}

} // namespace
} // namespace pagewren::test
