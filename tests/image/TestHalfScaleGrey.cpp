// The page at half size that page cleaning judges: every kind of bitmap, odd sizes, the
// resolution, and the paper's grey level.

#include "image/HalfScaleGrey.h"

#include "image/Resolution.h"

#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pagewren::test {
namespace {

class HalfScaleGreyTest : public ::testing::TestWithParam<PatternKind> {};

// Each pixel: the luminance of the darkest red, green and blue of its two by two block, the last
// odd row and column standing for themselves.
TEST_P(HalfScaleGreyTest, EachPixelIsTheDarkestOfItsBlock)
{
    const Bitmap page = MakePattern(GetParam(), 13, 9);
    const HalfScaleGrey half(page);
    ASSERT_EQ(half.width(), 7);
    ASSERT_EQ(half.height(), 5);
    for (int y = 0; y < half.height(); ++y) {
        for (int x = 0; x < half.width(); ++x) {
            int red = 255, green = 255, blue = 255;
            for (const int py : {2 * y, std::min(2 * y + 1, page.height() - 1)}) {
                for (const int px : {2 * x, std::min(2 * x + 1, page.width() - 1)}) {
                    const Rgba colour = ColourAt(page, px, py);
                    red = std::min<int>(red, colour.red);
                    green = std::min<int>(green, colour.green);
                    blue = std::min<int>(blue, colour.blue);
                }
            }
            const int expected = (77 * red + 150 * green + 29 * blue + 128) >> 8;
            ASSERT_EQ(half.at(x, y), expected) << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, HalfScaleGreyTest,
                         ::testing::Values(PatternKind::Bilevel, PatternKind::Grey,
                                           PatternKind::Palette, PatternKind::Rgb,
                                           PatternKind::Rgba),
                         [](const auto& row) { return std::string(PatternName(row.param)); });

TEST(HalfScaleGrey, LengthsOnPaperFollowThePagesResolution)
{
    struct Case {
        std::int32_t xPelsPerMeter, yPelsPerMeter;
        double xDpi, yDpi;
    };
    const Case cases[] = {
        {DpiToPelsPerMeter(300u), DpiToPelsPerMeter(300u), 150, 150},
        {DpiToPelsPerMeter(200u), DpiToPelsPerMeter(400u), 100, 200},
        {DpiToPelsPerMeter(75u), DpiToPelsPerMeter(75u), 37.5, 37.5},
        // None, or none a scanner gives: taken for 300 dpi.
        {0, 0, 150, 150},
        {DpiToPelsPerMeter(20u), DpiToPelsPerMeter(20u), 150, 150},
    };
    for (const Case& c : cases) {
        Bitmap page = MakePattern(PatternKind::Grey, 8, 8);
        page.setXPelsPerMeter(c.xPelsPerMeter);
        page.setYPelsPerMeter(c.yPelsPerMeter);
        const HalfScaleGrey half(page);
        EXPECT_NEAR(half.xDpi(), c.xDpi, 0.01) << c.xPelsPerMeter;
        EXPECT_NEAR(half.yDpi(), c.yDpi, 0.01) << c.yPelsPerMeter;
        EXPECT_NEAR(half.xPixels(25.4), c.xDpi, 0.01);
    }
}

// Tinted paper with dark text on it and a black shadow along the edges: the paper's level is the
// tint, whatever covers the border.
TEST(HalfScaleGrey, PaperLevelIsTheMostCommonGreyInsideTheBorder)
{
    Bitmap page(600, 800, 24);
    page.setXPelsPerMeter(DpiToPelsPerMeter(300u));
    page.setYPelsPerMeter(DpiToPelsPerMeter(300u));
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const bool border = x < 50 || y < 50 || x >= 550 || y >= 750; // about 4 mm
            const bool text = (y / 12) % 3 == 0 && (x / 5) % 2 == 0;
            // Tint 214 with a little noise; text black; the border's shadow black.
            const int noise = (x * 7 + y * 13) % 5 - 2;
            const auto level = static_cast<std::uint8_t>(border || text ? 10 : 214 + noise);
            std::uint8_t* pixel = page.row(y) + 3 * x;
            pixel[0] = pixel[1] = pixel[2] = level;
        }
    }
    const HalfScaleGrey half(page);
    EXPECT_NEAR(half.paperLevel(), 213, 2);
    EXPECT_TRUE(HalfScaleGrey().isEmpty());
    EXPECT_TRUE(HalfScaleGrey(Bitmap()).isEmpty());
}

} // namespace
} // namespace pagewren::test
