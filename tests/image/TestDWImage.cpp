// The image document: loading with the resolution file beside the page, resolution in dots per
// inch, saving by extension and quality without changing the document.

#include "ImageTestSupport.h"
#include "TestHome.h"
#include "image/DWImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;

using DWImageTest = HomeTest;

// A page as the scanner leaves it, at 72 dpi so that any resolution file shows.
fs::path WritePage(const fs::path& path, PatternKind kind = PatternKind::Rgb)
{
    // Every page is 40 by 30 pixels and stored as PackBits TIFF. EXPECT_TRUE rather than
    // ASSERT_TRUE, because gtest's fatal assertions only work in functions that return void, and
    // this one returns the path so that callers can write and name the page in one step.
    fs::create_directories(path.parent_path());
    const ImageWriteResult result = WriteImageFile(MakePattern(kind, 40, 30, 2835), path.string(),
                                                   ImageFormat::Tiff, {ImageCompression::PackBits});
    EXPECT_TRUE(result.ok()) << result.error;
    return path;
}

// A default document has an empty bitmap, an empty source name and a resolution of 0, which is
// also what GetDPI reports whenever the bitmap carries no resolution.
TEST(DWImage, NewDocumentIsEmpty)
{
    const TDWImage document;
    EXPECT_TRUE(document.Bitmap().isEmpty());
    EXPECT_EQ(document.SourceFile(), "");
    EXPECT_EQ(document.GetDPI(), 0u);
}

// Dots per inch become pixels per metre by dividing by 0.0254 and rounding. For example, 300 gives
// 11811.02, which is stored as 11811, and 72 gives 2834.6, which is stored as 2835. For every row
// the stored value reads back as exactly the dpi that was set, and 0 stays 0.
TEST(DWImage, ResolutionInDotsPerInch)
{
    struct Case {
        std::uint32_t dpi;
        std::int32_t ppm;
        unsigned readBack;
    };
    const Case cases[] = {{72, 2835, 72},    {100, 3937, 100},  {200, 7874, 200},
                          {300, 11811, 300}, {600, 23622, 600}, {0, 0, 0}};
    for (const Case& c : cases) {
        TDWImage document;
        // The 4 by 4 grey pattern starts at 1 pixel per metre, so any value the test sees
        // afterwards can only have come from SetDPI.
        document.Assign(MakePattern(PatternKind::Grey, 4, 4, 1));
        document.SetDPI(c.dpi);
        EXPECT_EQ(document.Bitmap().xPelsPerMeter(), c.ppm) << c.dpi;
        EXPECT_EQ(document.Bitmap().yPelsPerMeter(), c.ppm) << c.dpi;
        EXPECT_EQ(document.GetDPI(), c.readBack) << c.dpi;
    }
}

// SetDPIX and SetDPIY each touch one axis only. GetDPI follows the x axis, so it reports 200 here
// while y is at 100.
TEST(DWImage, EachAxisOnItsOwn)
{
    TDWImage document;
    const Bitmap original = MakePattern(PatternKind::Rgb, 5, 3, 1000);
    document.Assign(original);
    document.SetDPIX(200);
    EXPECT_EQ(document.Bitmap().xPelsPerMeter(), 7874);
    EXPECT_EQ(document.Bitmap().yPelsPerMeter(), 1000);
    document.SetDPIY(100);
    EXPECT_EQ(document.Bitmap().xPelsPerMeter(), 7874);
    EXPECT_EQ(document.Bitmap().yPelsPerMeter(), 3937);
    EXPECT_EQ(document.GetDPI(), 200u);
    // Only the two fields change.
    Bitmap expected = original;
    expected.setXPelsPerMeter(7874);
    expected.setYPelsPerMeter(3937);
    EXPECT_TRUE(document.Bitmap() == expected);
}

// The resolution file's name comes from the last path component alone. A dot in a folder name is
// ignored. The part from the last dot on, in any case, is replaced by ".INI", and ".INI" is
// appended when there is no dot. A name that starts with its only dot, such as ".hidden", loses
// all of it.
TEST(DWImage, ResolutionFileName)
{
    struct Case {
        const char* image;
        const char* resolutionFile;
    };
    const Case cases[] = {
        {"/job/img_001.tif", "/job/img_001.INI"},
        {"/scans.old/page", "/scans.old/page.INI"},
        {"/a/b.c.tif", "/a/b.c.INI"},
        {"/a/page.", "/a/page.INI"},
        {"/a/.hidden", "/a/.INI"},
        {"page.TIFF", "page.INI"},
        {"page", "page.INI"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDWImage::ResolutionFileName(c.image), c.resolutionFile) << c.image;
}

// A resolution file that exists decides both axes. A missing section or an unusable value sets
// that axis to 0 rather than keeping the page's own 72 dpi, as the rows "one key" and "invalid
// values" show. Only a missing file, or one under a name that ResolutionFileName does not give,
// leaves the page's 2835 pixels per metre.
TEST_F(DWImageTest, LoadAppliesTheResolutionFile)
{
    struct Case {
        const char* name;
        const char* iniName; // beside img_001.tif; nullptr for none
        const char* iniText;
        std::int32_t x, y;
        unsigned dpi;
    };
    const Case cases[] = {
        {"300 both ways", "img_001.INI", "[bitmap_ext]\ndpi_x=300\ndpi_y=300\n", 11811, 11811, 300},
        {"200 by 100", "img_001.INI", "[bitmap_ext]\ndpi_x=200\ndpi_y=100\n", 7874, 3937, 200},
        {"no such section", "img_001.INI", "[bitmap]\ndpi_x=300\ndpi_y=300\n", 0, 0, 0},
        {"one key", "img_001.INI", "[bitmap_ext]\ndpi_y=150\n", 0, 5906, 0},
        {"invalid values", "img_001.INI", "[bitmap_ext]\ndpi_x=high\ndpi_y=-300\n", 0, 0, 0},
        {"no resolution file", nullptr, "", 2835, 2835, 72},
#ifdef _WIN32
        // Windows file names do not tell case apart: the file is the upper-case name.
        {"lower-case extension", "img_001.ini", "[bitmap_ext]\ndpi_x=300\ndpi_y=300\n", 11811,
         11811, 300},
#else
        // Only the upper-case name counts where file names tell case apart.
        {"lower-case extension", "img_001.ini", "[bitmap_ext]\ndpi_x=300\ndpi_y=300\n", 2835, 2835,
         72},
#endif
        {"named after the whole file name", "img_001.tif.INI",
         "[bitmap_ext]\ndpi_x=300\ndpi_y=300\n", 2835, 2835, 72},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, so a resolution file written for an earlier row cannot be
        // found by a later one.
        const fs::path folder = home.work() / c.name;
        const fs::path page = WritePage(folder / "img_001.tif");
        if (c.iniName)
            writeFile(folder / c.iniName, c.iniText);
        TDWImage document;
        ASSERT_TRUE(document.LoadFromFile(page.string())) << c.name << ": " << document.LastError();
        EXPECT_EQ(document.Bitmap().xPelsPerMeter(), c.x) << c.name;
        EXPECT_EQ(document.Bitmap().yPelsPerMeter(), c.y) << c.name;
        EXPECT_EQ(document.GetDPI(), c.dpi) << c.name;
        // The source name is kept as the path string exactly as it was passed to LoadFromFile.
        EXPECT_EQ(document.SourceFile(), page.string()) << c.name;
    }
}

// The parent folder's "scans.INI" is the name that would result if the dot in "scans.old" were
// taken for an extension. The result of 200 rather than 100 shows that "page.INI" is the file that
// was read.
TEST_F(DWImageTest, DotsInFolderNamesAndNamesWithoutExtension)
{
    const fs::path folder = home.work() / "scans.old";
    const fs::path page = WritePage(folder / "page");
    writeFile(folder / "page.INI", "[bitmap_ext]\ndpi_x=200\ndpi_y=200\n");
    writeFile(home.work() / "scans.INI", "[bitmap_ext]\ndpi_x=100\ndpi_y=100\n");
    TDWImage document;
    ASSERT_TRUE(document.LoadFromFile(page.string())) << document.LastError();
    EXPECT_EQ(document.GetDPI(), 200u);
}

#ifndef _WIN32 // pipes, devices and links
TEST_F(DWImageTest, OnlyAFileNamedLikeTheResolutionFileCounts)
{
    // A pipe would make the load wait for a writer for ever, /dev/zero read for ever: neither is
    // a resolution file, as a folder is none.
    struct Case {
        const char* name;
        void (*make)(const fs::path& ini);
    };
    const Case cases[] = {
        {"folder", [](const fs::path& ini) { fs::create_directories(ini); }},
        {"pipe", [](const fs::path& ini) { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const fs::path& ini) { fs::create_symlink("/dev/zero", ini); }},
        {"dangling link", [](const fs::path& ini) { fs::create_symlink("missing.INI", ini); }},
    };
    for (const Case& c : cases) {
        const fs::path folder = home.work() / c.name;
        const fs::path page = WritePage(folder / "img_001.tif");
        // Each row puts something other than a regular file, or a link that resolves to no regular
        // file, under the resolution file's name. In every case the load still succeeds and keeps
        // the page's 72 dpi.
        c.make(folder / "img_001.INI");
        TDWImage document;
        ASSERT_TRUE(document.LoadFromFile(page.string())) << c.name << ": " << document.LastError();
        EXPECT_EQ(document.GetDPI(), 72u) << c.name;
    }
    // A link to a real resolution file is one.
    const fs::path folder = home.work() / "link";
    const fs::path page = WritePage(folder / "img_001.tif");
    writeFile(folder / "real.INI", "[bitmap_ext]\ndpi_x=200\ndpi_y=200\n");
    // The link's relative target is resolved against the folder that holds the link, so it reaches
    // "real.INI" beside the page.
    fs::create_symlink("real.INI", folder / "img_001.INI");
    TDWImage document;
    ASSERT_TRUE(document.LoadFromFile(page.string())) << document.LastError();
    EXPECT_EQ(document.GetDPI(), 200u);
}
#endif

TEST_F(DWImageTest, FailedLoadLeavesTheDocumentAsItWas)
{
    const fs::path page = WritePage(home.work() / "img_001.tif");
    // The broken page has a resolution file beside it. If that file's 600 dpi ever reached the
    // document, a failed load would have changed it.
    writeFile(home.work() / "broken.tif", "II*\0 not really a TIFF");
    writeFile(home.work() / "broken.INI", "[bitmap_ext]\ndpi_x=600\n");
    TDWImage document;
    ASSERT_TRUE(document.LoadFromFile(page.string()));
    const Bitmap loaded = document.Bitmap();

    // There are three kinds of failure: a missing file, a file that cannot be decoded, and an
    // empty path, chosen when name[0] is the terminating zero. Each one must set LastError and
    // leave the source name and bitmap from the earlier successful load untouched.
    for (const char* name : {"missing.tif", "broken.tif", ""}) {
        const std::string path = name[0] ? (home.work() / name).string() : std::string();
        EXPECT_FALSE(document.LoadFromFile(path)) << name;
        EXPECT_FALSE(document.LastError().empty()) << name;
        EXPECT_EQ(document.SourceFile(), page.string()) << name;
        EXPECT_TRUE(document.Bitmap() == loaded) << name;
    }
}

struct SaveCase {
    const char* fileName;
    std::uint8_t quality;
    // What identify reports: format, compression, and for JPEG the quality.
    const char* identified;
};

// The quality is printed as an int because a std::uint8_t would otherwise be streamed as a
// character.
void PrintTo(const SaveCase& c, std::ostream* out)
{
    *out << c.fileName << " at " << int(c.quality);
}

// The fixture combines HomeTest's work folder with one SaveCase row per instance.
class DWImageSave : public DWImageTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(DWImageSave, ExtensionAndQualityChooseTheCompression)
{
    const SaveCase& c = GetParam();
    TDWImage document;
    document.Assign(MakePattern(PatternKind::Palette, 40, 30, 11811));
    const Bitmap before = document.Bitmap();
    const fs::path file = home.work() / c.fileName;
    // SaveToFileChecked reports its result; SaveToFile, used in later tests, does not.
    const ImageWriteResult result = document.SaveToFileChecked(file.string(), c.quality);
    ASSERT_TRUE(result.ok()) << result.error;

    // Only JPEG rows ask identify for the quality (%Q), so their expected text has three words and
    // the others have two.
    const bool jpeg = std::string(c.identified).starts_with("JPEG");
    EXPECT_EQ(
        RunTool("identify -format '%m %C" + std::string(jpeg ? " %Q" : "") + "' " + Quoted(file)),
        c.identified);
    // The document is exactly as before: pixels, palette and resolution.
    EXPECT_TRUE(document.Bitmap() == before);
    const ImageReadResult back = ReadImageFile(file.string());
    ASSERT_TRUE(back.ok()) << back.error;
    // JPEG is lossy, so its colours are compared with the widest tolerance, while every other
    // format must read back exactly.
    EXPECT_EQ(CompareColours(back.bitmap, before, jpeg ? 255 : 0), "");
}

// The extension chooses the format in any letter case. The quality then chooses the compression.
// For JPEG, quality 0 and 200 both become 100 while 1 stays 1. For TIFF and BMP, any nonzero
// quality gives LZW or RLE and 0 gives none. PNG is always reported as Zip and GIF as LZW.
INSTANTIATE_TEST_SUITE_P(
    Image, DWImageSave,
    ::testing::Values(
        SaveCase{"copy.JPG", 60, "JPEG JPEG 60"}, SaveCase{"copy.jpeg", 60, "JPEG JPEG 60"},
        SaveCase{"copy.jpg", 0, "JPEG JPEG 100"}, SaveCase{"copy.jpg", 200, "JPEG JPEG 100"},
        SaveCase{"copy.jpg", 1, "JPEG JPEG 1"},
        // Not in the table: the default quality.
        SaveCase{"copy.jpe", 60, "JPEG JPEG 100"}, SaveCase{"copy.tif", 60, "TIFF LZW"},
        SaveCase{"copy.TIFF", 200, "TIFF LZW"}, SaveCase{"copy.tif", 0, "TIFF None"},
        SaveCase{"copy.bmp", 60, "BMP3 RLE"}, SaveCase{"copy.Bmp", 0, "BMP3 None"},
        SaveCase{"copy.png", 60, "PNG Zip"}, SaveCase{"copy.png", 0, "PNG Zip"},
        SaveCase{"copy.gif", 60, "GIF LZW"}, SaveCase{"copy.gif", 0, "GIF LZW"}),
    [](const auto& row) {
        // gtest accepts only letters, digits and underscores in test names, so every other
        // character becomes '_'. The quality suffix keeps rows with the same file name apart; for
        // example, "copy.jpg" at 0 and at 200 become copy_jpg_0 and copy_jpg_200.
        std::string name = row.param.fileName;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name + "_" + std::to_string(row.param.quality);
    });

TEST_F(DWImageTest, QualityZeroSelectsNoCompression)
{
    // A 64 by 64 grey pattern is large enough for deflating to make a visible difference in size.
    TDWImage document;
    document.Assign(MakePattern(PatternKind::Grey, 64, 64, 11811));
    for (const char* name : {"a.png", "a.gif"}) {
        document.SaveToFile((home.work() / ("0" + std::string(name))).string(), 0);
        document.SaveToFile((home.work() / ("60" + std::string(name))).string(), 60);
    }
    // PNG stored without deflating is larger than deflated; GIF stays 87a without the scheme.
    EXPECT_GT(fs::file_size(home.work() / "0a.png"), fs::file_size(home.work() / "60a.png"));
    EXPECT_EQ(readFile(home.work() / "0a.gif").substr(0, 6), "GIF87a");
    EXPECT_EQ(readFile(home.work() / "60a.gif").substr(0, 6), "GIF89a");
}

TEST_F(DWImageTest, SaveThatFailsReportsNothingAndWritesNothing)
{
    TDWImage document;
    document.Assign(MakePattern(PatternKind::Rgb, 8, 8));
    // The names cover an unknown extension, no extension at all, and a folder that does not exist.
    for (const char* name : {"copy.xyz", "copy", "missing/copy.jpg"}) {
        const fs::path file = home.work() / name;
        // SaveToFile swallows the failure without throwing, and only SaveToFileChecked reports it.
        EXPECT_NO_THROW(document.SaveToFile(file.string(), 60)) << name;
        EXPECT_FALSE(fs::exists(file)) << name;
        EXPECT_FALSE(document.SaveToFileChecked(file.string(), 60).ok()) << name;
    }
    // Nothing may remain in the work folder, not even a temporary file from a write that was
    // abandoned.
    EXPECT_TRUE(fs::is_empty(home.work()));
}

TEST(DWImage, AssignCopies)
{
    Bitmap source = MakePattern(PatternKind::Palette, 6, 4, 3937);
    const Bitmap original = source;
    TDWImage document;
    document.Assign(source);
    // After Assign, changing a pixel byte and emptying the palette of the source must not show in
    // the document, which proves that Assign copied both.
    source.row(0)[0] ^= 1;
    source.palette().clear();
    EXPECT_TRUE(document.Bitmap() == original);

    Bitmap copy;
    document.AssignTo(copy);
    EXPECT_TRUE(copy == original);
    // AssignTo hands out a copy as well, so changing the copy's resolution does not reach the
    // document.
    copy.setXPelsPerMeter(1);
    EXPECT_TRUE(document.Bitmap() == original);

    TDWImage other;
    other.Assign(document);
    EXPECT_TRUE(other.Bitmap() == original);
    TDWImage third;
    document.AssignTo(third);
    EXPECT_TRUE(third.Bitmap() == original);
    EXPECT_EQ(third.SourceFile(), ""); // only loading names a source

    // Assigning a document to itself keeps its bitmap intact.
    document.Assign(document);
    EXPECT_TRUE(document.Bitmap() == original);
}

TEST_F(DWImageTest, DocumentsOnSeveralThreadsDoNotDisturbEachOther)
{
    // As the JPEG conversion runs: one document per worker, each loading pages and saving copies.
    constexpr int kPages = 8;
    std::vector<fs::path> pages;
    for (int i = 0; i < kPages; ++i) {
        // Page indices stay below 10, so the names keep three digits, from img_000 to img_007.
        const fs::path page = home.work() / ("img_00" + std::to_string(i) + ".tif");
        const Bitmap bitmap =
            MakePattern(i % 2 ? PatternKind::Rgb : PatternKind::Grey, 300 + i * 7, 200 + i, 2835);
        ASSERT_TRUE(WriteImageFile(bitmap, page.string(), {ImageCompression::PackBits}).ok());
        // Each page's resolution file is named after its stem and gives a different dpi_x (100 +
        // i), so the copies differ from page to page.
        writeFile(page.parent_path() / (page.stem().string() + ".INI"),
                  "[bitmap_ext]\ndpi_x=" + std::to_string(100 + i) + "\ndpi_y=300\n");
        pages.push_back(page);
    }
    // A page that fails to load is skipped without a copy. The check that the serial copy is not
    // empty then catches it.
    auto convert = [&](int page, const std::string& suffix) {
        TDWImage document;
        if (!document.LoadFromFile(pages[page].string()))
            return;
        document.SaveToFile(pages[page].string() + suffix + ".JPG", 60);
    };
    // The pages are converted one after another first, giving the reference bytes for the parallel
    // run.
    for (int i = 0; i < kPages; ++i)
        convert(i, "_serial");
    std::vector<std::thread> workers;
    // Each of the four workers takes every fourth page starting at its own index, so worker 1
    // converts pages 1 and 5. The worker index is captured by value because the loop variable
    // keeps changing.
    for (int worker = 0; worker < 4; ++worker)
        workers.emplace_back([&, worker] {
            for (int i = worker; i < kPages; i += 4)
                convert(i, "_parallel");
        });
    for (auto& worker : workers)
        worker.join();
    for (const auto& page : pages) {
        const std::string serial = readFile(page.string() + "_serial.JPG");
        EXPECT_FALSE(serial.empty());
        // A parallel copy must be byte for byte the same as the serial one; any state shared
        // between documents would show up as a difference.
        EXPECT_EQ(readFile(page.string() + "_parallel.JPG"), serial) << page;
    }
}

} // namespace
} // namespace pagewren::test
