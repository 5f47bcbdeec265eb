// The JPEG copy of a cleaned page: a skewed page of text comes out straight, measured on the copy
// by another tool; a page that needs nothing gets the very copy it gets without cleaning; a
// blank page gets none; the page file itself is never touched.

#include "pdf/CleanCopy.h"

#include "image/DWImage.h"
#include "image/ImageFile.h"
#include "pdf/BackgroundConverter.h"
#include "pdf/PageCompressor.h"

#include "ImageTestSupport.h"
#include "PageFixtures.h"
#include "ScannedPageFixtures.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;

constexpr PageCleaning kStraighten{true, false};
constexpr PageCleaning kLeaveOutBlank{false, true};
constexpr PageCleaning kBoth{true, true};

// The page file as it was: its bytes and its modification time.
struct PageFile {
    std::string bytes;
    fs::file_time_type modified;

    static PageFile Of(const fs::path& path) { return {readFile(path), fs::last_write_time(path)}; }
    friend bool operator==(const PageFile&, const PageFile&) = default;
};

class CleanCopyTest : public HomeTest {
protected:
    CopyOutcome write(const fs::path& page, const fs::path& copy, const PageCleaning& cleaning,
                      bool optimizeCoding = false)
    {
        TDWImage image;
        const PageFile before = PageFile::Of(page);
        const CopyOutcome outcome =
            CleanCopy::Write(image, page.string(), copy.string(), cleaning, optimizeCoding);
        EXPECT_TRUE(PageFile::Of(page) == before) << "the page file was changed";
        EXPECT_TRUE(image.Bitmap().isEmpty()) << "the document still holds the page";
        return outcome;
    }

    // The copy the page gets without cleaning: at Close, or made ahead.
    std::string plainCopy(const fs::path& page, bool ahead)
    {
        const fs::path copy = home.work() / (ahead ? "plain_ahead.JPG" : "plain.JPG");
        TDWImage image;
        EXPECT_TRUE(ahead ? BackgroundConverter::WriteCopyAhead(image, page.string(), copy.string())
                          : PageCompressor::WriteJpegCopy(image, page.string(), copy.string()));
        return readFile(copy);
    }
};

class SkewTest : public CleanCopyTest, public ::testing::WithParamInterface<double> {};

// A page fed askew by the angle: its copy comes out within 0.1 degree of straight as
// ImageMagick measures it, the page's size and resolution kept, paper where the corners were.
TEST_P(SkewTest, CopyComesOutStraight)
{
    if (!CleanCopy::CanStraighten())
        GTEST_SKIP() << "built without straightening";
    const double turn = GetParam();
    const fs::path page = home.work() / "img_001.tif";
    const fs::path copy = home.work() / "img_001_COMPRESSED.JPG";
    MakeScannedPage(page, TextBlock(45, 7, 220, 300), turn);

    ASSERT_EQ(write(page, copy, kStraighten), CopyOutcome::Written);

    const double residual = MeasuredSkew(copy);
    EXPECT_LE(std::abs(residual), 0.1) << "the copy is still " << residual << " degrees off";
    // The accuracy table, in the test's XML report (--gtest_output=xml).
    RecordProperty("turned_degrees", std::to_string(turn));
    RecordProperty("residual_degrees", std::to_string(residual));
    const PictureFacts facts = Identify(copy);
    EXPECT_EQ(facts.format, "JPEG");
    EXPECT_EQ(facts.width, kLetterWidth);
    EXPECT_EQ(facts.height, kLetterHeight);
    EXPECT_EQ(facts.xDpi, 300);
    EXPECT_EQ(facts.yDpi, 300);
    const ImageReadResult read = ReadImageFile(copy.string());
    ASSERT_TRUE(read.ok()) << read.error;
    for (const auto& [x, y] :
         {std::pair{2, 2}, std::pair{kLetterWidth - 3, 2}, std::pair{2, kLetterHeight - 3},
          std::pair{kLetterWidth - 3, kLetterHeight - 3}}) {
        const Rgba corner = ColourAt(read.bitmap, x, y);
        EXPECT_GE(corner.red + corner.green + corner.blue, 3 * 225) << "corner " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Angles, SkewTest,
                         ::testing::Values(-5.0, -3.0, -1.0, -0.3, 0.3, 1.0, 3.0, 5.0),
                         [](const auto& row) {
                             const double degrees = row.param;
                             std::string name = degrees < 0 ? "Minus" : "Plus";
                             name += std::to_string(static_cast<int>(std::abs(degrees)));
                             const int tenths =
                                 static_cast<int>(std::lround(std::abs(degrees) * 10)) % 10;
                             return name + (tenths != 0 ? "Point" + std::to_string(tenths) : "");
                         });

// Pages that need no cleaning: a straight page of text is not turned at all, a photo and a
// drawing have no text lines to be straightened by, a page with a mark is no blank page. Each
// gets, with every cleaning, the copy it gets without, byte for byte, at Close and made ahead.
struct UntouchedPage {
    const char* name;
    std::string marks;
    double turn;
};

void PrintTo(const UntouchedPage& row, std::ostream* out)
{
    *out << row.name;
}

class UntouchedPageTest : public CleanCopyTest,
                          public ::testing::WithParamInterface<UntouchedPage> {};

TEST_P(UntouchedPageTest, GetsThePlainCopy)
{
    const fs::path page = home.work() / "img_001.tif";
    const fs::path copy = home.work() / "img_001_COMPRESSED.JPG";
    MakeScannedPage(page, GetParam().marks, GetParam().turn);
    for (const bool ahead : {false, true}) {
        const std::string plain = plainCopy(page, ahead);
        for (const PageCleaning& cleaning : {kStraighten, kLeaveOutBlank, kBoth}) {
            SCOPED_TRACE(std::string(ahead ? "ahead" : "at close") + ", straighten " +
                         (cleaning.straighten ? "on" : "off") + ", leave out blank " +
                         (cleaning.leaveOutBlank ? "on" : "off"));
            fs::remove(copy);
            ASSERT_EQ(write(page, copy, cleaning, ahead), CopyOutcome::Written);
            EXPECT_TRUE(readFile(copy) == plain) << "not the plain copy";
        }
    }
}

const UntouchedPage kUntouchedPages[] = {
    {"StraightText", TextBlock(45, 8, 220, 300), 0},
    {"PhotoTurned4Degrees",
     "\\( -size 525x725 -seed 3 plasma:steelblue-orange -resize 400% \\) -geometry +225+200 "
     "-composite",
     4},
    {"DrawingTurned2Degrees",
     "-fill none -stroke '#202020' -strokewidth 6 -draw 'rectangle 300,400 2200,1400' -draw "
     "'circle 1250,2200 1250,2900' -draw 'line 300,3000 2200,1500' -draw 'polyline 300,2000 "
     "600,1700 900,2400 1200,1800'",
     -2},
};

INSTANTIATE_TEST_SUITE_P(Pages, UntouchedPageTest, ::testing::ValuesIn(kUntouchedPages),
                         [](const auto& row) { return std::string(row.param.name); });

// A blank page gets no copy when blank pages are left out (an older file of the copy's name
// stays as it was), and its plain copy otherwise; a page that cannot be read gets none either way.
TEST_F(CleanCopyTest, BlankPagesGetNoCopyUnlessKept)
{
    const fs::path page = home.work() / "img_001.tif";
    const fs::path copy = home.work() / "img_001_COMPRESSED.JPG";
    MakeScannedPage(page, "-fill '#2a2a2a' -draw 'circle 142,1178 177,1178'");

    writeFile(copy, "older");
    EXPECT_EQ(write(page, copy, kLeaveOutBlank), CopyOutcome::Blank);
    EXPECT_EQ(write(page, copy, kBoth), CopyOutcome::Blank);
    EXPECT_EQ(readFile(copy), "older");

    EXPECT_EQ(write(page, copy, kStraighten), CopyOutcome::Written);
    EXPECT_TRUE(readFile(copy) == plainCopy(page, false));

    const fs::path missing = home.work() / "img_002.tif";
    const fs::path notAPicture = home.work() / "img_003.tif";
    writeFile(notAPicture, "not a page");
    for (const fs::path& bad : {missing, notAPicture}) {
        TDWImage image;
        EXPECT_EQ(
            CleanCopy::Write(image, bad.string(), (home.work() / "bad.JPG").string(), kBoth, false),
            CopyOutcome::Unreadable);
        EXPECT_FALSE(fs::exists(home.work() / "bad.JPG"));
    }
}

// A copy that cannot be written is reported, not taken for written.
TEST_F(CleanCopyTest, ACopyThatCannotBeWrittenIsReported)
{
    const fs::path page = home.work() / "img_001.tif";
    MakePage(page, 300, 200);
    const fs::path copy = home.work() / "no such folder" / "img_001_COMPRESSED.JPG";
    TDWImage image;
    std::string why;
    EXPECT_EQ(CleanCopy::Write(image, page.string(), copy.string(), kBoth, false, &why),
              CopyOutcome::NotWritten);
    EXPECT_FALSE(why.empty());
}

} // namespace
} // namespace pagewren::test
