// Finding a page's skew: only pages of text are turned, a straight page is left alone, the same
// page is always straightened alike, and pages of any depth can be.

#include "image/PageSkew.h"

#include "image/HalfScaleGrey.h"
#include "image/ImageFile.h"

#include "ImageTestSupport.h"
#include "ScannedPageFixtures.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;

Bitmap readPage(const fs::path& path)
{
    ImageReadResult page = ReadImageFile(path.string());
    EXPECT_TRUE(page.ok()) << page.error;
    return std::move(page.bitmap);
}

std::string describe(const SkewFinding& finding)
{
    return "angle " + std::to_string(finding.angle) + ", confidence " +
           std::to_string(finding.confidence) + ", text lines " +
           (finding.textLines ? "yes" : "no");
}

struct UnturnedPage {
    const char* name;
    std::string marks;
    double turn;
    bool textLines;
};

void PrintTo(const UnturnedPage& row, std::ostream* out)
{
    *out << row.name;
}

class UnturnedPageTest : public HomeTest, public ::testing::WithParamInterface<UnturnedPage> {};

// A photo's or a drawing's straight edges fit an angle as well as lines of text do; without text
// lines to judge by, the page is left as it is, however it lies.
TEST_P(UnturnedPageTest, IsLeftAsItIs)
{
    const fs::path path = home.work() / "page.tif";
    MakeScannedPage(path, GetParam().marks, GetParam().turn);
    const Bitmap page = readPage(path);

    Bitmap straightened = page;
    const SkewFinding finding = PageSkew::Straighten(straightened);
    EXPECT_EQ(finding.textLines, GetParam().textLines) << describe(finding);
    EXPECT_FALSE(finding.turns()) << describe(finding);
    EXPECT_TRUE(straightened == page) << "the page was changed";
}

const UnturnedPage kUnturnedPages[] = {
    {"StraightText", TextBlock(40, 1), 0, true},
    {"PhotoTurned3Degrees",
     "\\( -size 525x725 -seed 7 plasma:steelblue-orange -resize 400% \\) -geometry +225+200 "
     "-composite",
     3, false},
    {"DrawingTurned2Degrees",
     "-fill none -stroke '#202020' -strokewidth 6 -draw 'rectangle 300,400 2200,1400' -draw "
     "'circle 1250,2200 1250,2900' -draw 'line 300,3000 2200,1500' -draw 'line 400,1600 "
     "2100,1700' -draw 'polyline 300,2000 600,1700 900,2400 1200,1800' -draw 'ellipse "
     "1800,2300 300,150 0,360'",
     2, false},
};

INSTANTIATE_TEST_SUITE_P(Pages, UnturnedPageTest, ::testing::ValuesIn(kUnturnedPages),
                         [](const auto& row) { return std::string(row.param.name); });

struct TurnedPage {
    const char* name;
    std::string marks;
};

void PrintTo(const TurnedPage& row, std::ostream* out)
{
    *out << row.name;
}

class TurnedPageTest : public HomeTest, public ::testing::WithParamInterface<TurnedPage> {};

// However the text is set, a page of it fed askew is found out and turned back.
TEST_P(TurnedPageTest, IsFoundAndTurned)
{
    const fs::path path = home.work() / "page.tif";
    MakeScannedPage(path, GetParam().marks, 1.5);
    const SkewFinding finding = PageSkew::Find(readPage(path));
    EXPECT_TRUE(finding.turns()) << describe(finding);
    EXPECT_NEAR(finding.angle, -1.5, 0.1) << describe(finding);
}

const TurnedPage kTurnedPages[] = {
    // No room between the lines: descenders almost touch the next line's capitals.
    {"TextSetSolid", "-fill '#1a1a1a' -font DejaVu-Serif -pointsize 42 -interline-spacing -8 "
                     "-annotate +150+200 " +
                         Quoted(Prose(60, 11))},
    {"SmallPrint", TextBlock(70, 12, 200, 250, 27)},
    {"ShortLetter", TextBlock(5, 13, 250, 600)},
    // Two columns whose lines do not line up.
    {"TwoColumns", TextBlock(45, 14, 150, 300, 30) +
                       " -fill white -draw 'rectangle 1300,0 "
                       "2550,3300' " +
                       TextBlock(40, 15, 1350, 340, 34)},
};

INSTANTIATE_TEST_SUITE_P(Pages, TurnedPageTest, ::testing::ValuesIn(kTurnedPages),
                         [](const auto& row) { return std::string(row.param.name); });

// Text recognition straightens the page it reads the way its copy was straightened: the same
// pixels give the same finding and the same turned pixels, with the half-size image made here
// or by the caller.
class PageSkewTest : public HomeTest {};

TEST_F(PageSkewTest, TheSamePageIsStraightenedAlike)
{
    const fs::path path = home.work() / "page.tif";
    MakeScannedPage(path, TextBlock(30, 2), 2.5);
    const Bitmap page = readPage(path);

    Bitmap first = page;
    const SkewFinding one = PageSkew::Straighten(first);
    Bitmap second = page;
    const SkewFinding two = PageSkew::Straighten(second, HalfScaleGrey(page));
    ASSERT_TRUE(one.turns()) << describe(one);
    EXPECT_NEAR(one.angle, -2.5, 0.1);
    EXPECT_EQ(one.angle, two.angle);
    EXPECT_EQ(one.confidence, two.confidence);
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first == page);
}

// A scanner set to grey or to black and white gives pages of 8 or 1 bit: found and turned alike.
TEST_F(PageSkewTest, GreyAndBlackAndWhitePagesAreStraightenedToo)
{
    const fs::path colour = home.work() / "colour.tif";
    MakeScannedPage(colour, TextBlock(30, 4), -1.5);
    const struct {
        const char* name;
        const char* convert;
        int depthAfter;
    } kinds[] = {
        {"grey", "-colorspace Gray -type Grayscale -depth 8", 8},
        {"bilevel", "-threshold 60% -type Bilevel", 8},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path path = home.work() / (std::string(kind.name) + ".tif");
        RunTool("convert " + Quoted(colour) + " " + kind.convert + " -compress None " +
                Quoted(path));
        Bitmap page = readPage(path);
        ASSERT_LE(page.bitsPerPixel(), 8);
        const SkewFinding finding = PageSkew::Straighten(page);
        EXPECT_TRUE(finding.turns()) << describe(finding);
        EXPECT_NEAR(finding.angle, 1.5, 0.1);
        EXPECT_EQ(page.bitsPerPixel(), kind.depthAfter);
        EXPECT_EQ(page.width(), kLetterWidth);
        EXPECT_EQ(page.height(), kLetterHeight);
    }
}

} // namespace
} // namespace pagewren::test
