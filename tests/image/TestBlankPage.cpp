// Blank pages are told from pages with anything on them, on letter pages as a scanner gives them:
// what paper and scanner leave on every page makes no page worth keeping, and any real mark keeps
// one.

#include "image/BlankPage.h"

#include "image/HalfScaleGrey.h"
#include "image/ImageFile.h"

#include "ImageTestSupport.h"
#include "ScannedPageFixtures.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

namespace pagewren::test {
namespace {

// Dust: specks of up to half a millimetre, anywhere.
std::string dust()
{
    std::mt19937 random(11);
    std::ostringstream draw;
    for (int i = 0; i < 60; ++i) {
        const int x = 80 + static_cast<int>(random() % 2390);
        const int y = 80 + static_cast<int>(random() % 3140);
        const int radius = 1 + static_cast<int>(random() % 3);
        draw << "circle " << x << "," << y << " " << x + radius << "," << y << " ";
    }
    return "-fill '#303030' -draw '" + draw.str() + "'";
}

struct PageRow {
    const char* name;
    std::string marks;
    const char* paper = kWhitePaper;
    // Whether anything on the page is dark enough to be a mark, so that the judgement had to
    // tell it from one.
    bool inked = true;
};

void PrintTo(const PageRow& row, std::ostream* out)
{
    *out << row.name;
}

// Marks darker than the ink level inside the margin.
bool hasInk(const HalfScaleGrey& half)
{
    const int left = static_cast<int>(half.xPixels(BlankPage::kMargin)) + 1;
    const int top = static_cast<int>(half.yPixels(BlankPage::kMargin)) + 1;
    for (int y = top; y < half.height() - top; ++y)
        for (int x = left; x < half.width() - left; ++x)
            if (half.at(x, y) + BlankPage::kInkBelowPaper <= half.paperLevel())
                return true;
    return false;
}

class PageTest : public HomeTest, public ::testing::WithParamInterface<PageRow> {
protected:
    BlankJudgement judge()
    {
        const auto path = home.work() / "page.tif";
        MakeScannedPage(path, GetParam().marks, 0, GetParam().paper);
        const ImageReadResult page = ReadImageFile(path.string());
        EXPECT_TRUE(page.ok()) << page.error;
        const HalfScaleGrey half(page.bitmap);
        EXPECT_EQ(hasInk(half), GetParam().inked) << "the fixture is not what its row says";
        return BlankPage::Judge(page.bitmap);
    }
};

std::string describe(const BlankJudgement& judgement)
{
    std::ostringstream out;
    out << "mark at " << judgement.markLeft << "," << judgement.markTop << " size "
        << judgement.markWidth << "x" << judgement.markHeight << " (half-size pixels)";
    return out.str();
}

class BlankPageTest : public PageTest {};

TEST_P(BlankPageTest, IsLeftOut)
{
    const BlankJudgement judgement = judge();
    EXPECT_TRUE(judgement.blank) << describe(judgement);
}

const PageRow kBlankPages[] = {
    {"ScannerNoise", "", kWhitePaper, false},
    {"GreyPaper", "", "#d9d3c4", false},
    {"DustSpecks", dust()},
    // Two holes of 6 mm, 12 mm from the edge, 80 mm apart, showing a dark backing.
    {"TwoPunchHoles", "-fill '#2a2a2a' -draw 'circle 142,1178 177,1178 circle 142,2122 177,2122'"},
    // The paper ends 10 mm before the scanned area does.
    {"ShadowOfAnEdge",
     "\\( -size 3300x130 gradient:'#f6f5f2'-'#1e1e1e' -rotate -90 \\) -geometry +2420+0 "
     "-composite"},
    // Fed askew: the backing shows in a wedge along the top, 13 mm deep at its widest.
    {"PageFedAskew", "-fill '#151515' -draw 'polygon 0,0 2550,0 2550,150'"},
    {"ShowThroughAtLowContrast",
     "\\( -size 2550x3300 xc:none " + TextBlock(40, 3, 200, 400, 42, "#dcdbd8") +
         " -blur 0x2 -flop \\) -composite",
     kWhitePaper, false},
    // A letter folded in three: a soft grey band across the page, 8 mm wide.
    {"ShadowOfAFold", "-stroke '#a8a8a6' -strokewidth 40 -draw 'line 0,1100 2550,1112' -blur 0x12"},
    // Dirt on the feeder's glass: a thin line down the whole page.
    {"StreakOfTheGlass", "-stroke '#8a8a8a' -strokewidth 3 -draw 'line 1700,0 1700,3300'"},
};

INSTANTIATE_TEST_SUITE_P(Pages, BlankPageTest, ::testing::ValuesIn(kBlankPages),
                         [](const auto& row) { return std::string(row.param.name); });

class KeptPageTest : public PageTest {};

TEST_P(KeptPageTest, IsKept)
{
    EXPECT_FALSE(judge().blank);
}

const PageRow kKeptPages[] = {
    {"OneShortLineOfSmallText",
     "-fill '#202020' -font DejaVu-Sans -pointsize 33 -annotate +300+900 'See attached invoice.'"},
    {"PageNumberOnly", "-fill '#202020' -font DejaVu-Serif -pointsize 42 -annotate +1262+3150 '7'"},
    // Near a corner, where holes and edge shadows are looked for.
    {"PageNumberInACorner",
     "-fill '#202020' -font DejaVu-Serif -pointsize 42 -annotate +2380+3180 '12'"},
    {"SignatureStroke", "-fill none -stroke '#1c2a6e' -strokewidth 4 -draw 'bezier 1500,2600 "
                        "1560,2450 1620,2700 1700,2550 1780,2420 1820,2680 1950,2560'"},
    {"SmallStamp", "\\( -size 300x160 xc:none -fill none -stroke '#c0302f' -strokewidth 6 -draw "
                   "'rectangle 4,4 295,155' -stroke none -fill '#c0302f' -font DejaVu-Sans-Bold "
                   "-pointsize 70 -gravity center -annotate +0+0 PAID -background none -rotate 8 "
                   "\\) +gravity -geometry +1700+500 -composite"},
    {"LightPencilText", TextBlock(12, 5, 220, 400, 40, "#ababab") + " -blur 0x0.7"},
    // What a punch hole looks like, far from any edge: a sticker, a large dot.
    {"DotInTheMiddle", "-fill '#2a2a2a' -draw 'circle 1275,1650 1310,1650'"},
    // Across the whole page like a fold's shadow, but black.
    {"DarkBarAcross", "-fill '#202020' -draw 'rectangle 0,1600 2550,1650'"},
    // Thin like a streak, but short: a line to sign on.
    {"LineToSignOn", "-stroke '#303030' -strokewidth 5 -draw 'line 1400,2700 2100,2700'"},
};

INSTANTIATE_TEST_SUITE_P(Pages, KeptPageTest, ::testing::ValuesIn(kKeptPages),
                         [](const auto& row) { return std::string(row.param.name); });

// A page that is no paper at all (lid open, a dark photo) is kept, and so is a page too small
// to have margins: when in doubt, keep.
TEST(BlankPage, WhenInDoubtThePageIsKept)
{
    Bitmap dark(400, 400, 8);
    std::fill_n(dark.data(), dark.sizeBytes(), std::uint8_t{40});
    EXPECT_FALSE(BlankPage::Judge(dark).blank);
    Bitmap tiny(30, 30, 8);
    std::fill_n(tiny.data(), tiny.sizeBytes(), std::uint8_t{255});
    EXPECT_FALSE(BlankPage::Judge(tiny).blank);
    EXPECT_FALSE(BlankPage::Judge(Bitmap()).blank);
}

} // namespace
} // namespace pagewren::test
