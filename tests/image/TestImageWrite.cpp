// What we write reads back the same, and tools no one here wrote (libtiff's tiffinfo,
// ImageMagick) see the compression, quality and resolution we meant.

#include "ImageTestSupport.h"
#include "TestHome.h"
#include "image/ImageFile.h"
#include "image/PackBitsTiff.h"
#include "platform/Files.h"
#include "util/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>

#ifndef _WIN32
#include <csignal>

#include <sys/resource.h>
#include <unistd.h>
#endif

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;

using ImageWrite = HomeTest;

// Every pattern kind the tests build: bilevel, grey, palette, RGB and RGBA. The round trips
// combine each of them with each format.
constexpr PatternKind kAllKinds[] = {PatternKind::Bilevel, PatternKind::Grey, PatternKind::Palette,
                                     PatternKind::Rgb, PatternKind::Rgba};

// ImageMagick's decoding of a file, as RGBA.
Bitmap DecodedByImageMagick(const fs::path& file, const fs::path& folder)
{
    // ImageMagick converts the file to 8-bit-per-channel RGBA PNG beside it, and our reader then
    // loads that PNG. The result is ImageMagick's view of the pixels, which can be compared with
    // the original.
    const auto reference = folder / "reference.png";
    RunTool("convert " + Quoted(file) + " PNG32:" + Quoted(reference));
    ImageReadResult result = ReadImageFile(reference.string());
    EXPECT_TRUE(result.ok()) << result.error;
    return std::move(result.bitmap);
}

// The value of one field in tiffinfo's "Field: value" lines, up to the end of its line. For
// example, " Rows/Strip: 64\n" gives "64". If the field is absent, the result is text naming it,
// so the failing expectation shows which field was missing. If the value ends without a newline,
// find returns npos and substr takes the rest of the text.
std::string TiffField(const fs::path& file, const std::string& field)
{
    const std::string info = RunTool("tiffinfo " + Quoted(file));
    const std::size_t at = info.find(field + ": ");
    if (at == std::string::npos)
        return "(no " + field + ")";
    const std::size_t start = at + field.size() + 2;
    return info.substr(start, info.find('\n', start) - start);
}

std::string Identify(const fs::path& file, const std::string& format,
                     const std::string& options = "")
{
    // The format is single-quoted for the shell, and the options come before -format so that they
    // act on what identify prints, as with "-units PixelsPerInch".
    return RunTool("identify " + options + " -format '" + format + "' " + Quoted(file));
}

// One lossless format, with the compression asked for and the name that the outside tool reports
// for it.
struct LosslessCase {
    const char* name;
    const char* extension;
    ImageCompression compression;
    // What libtiff or ImageMagick calls the compression of the file.
    const char* compressionName;
};

// gtest prints this name instead of the struct's raw bytes when a parameter is shown in a failure.
void PrintTo(const LosslessCase& c, std::ostream* out)
{
    *out << c.name;
}

// PNG stores its image data in a zlib stream whether or not it is deflated, so both PNG rows
// expect "Zip".
const LosslessCase kLossless[] = {
    {"TiffNone", "tif", ImageCompression::None, "None"},
    {"TiffLzw", "tif", ImageCompression::Lzw, "LZW"},
    {"TiffPackBits", "tiff", ImageCompression::PackBits, "PackBits"},
    {"PngStored", "png", ImageCompression::None, "Zip"},
    {"PngDeflate", "png", ImageCompression::Deflate, "Zip"},
    {"BmpNone", "bmp", ImageCompression::None, "None"},
    {"BmpRle8", "bmp", ImageCompression::Rle8, "RLE"},
};

class LosslessRoundTrip
    : public HomeTest,
      public ::testing::WithParamInterface<std::tuple<LosslessCase, PatternKind>> {};

TEST_P(LosslessRoundTrip, ReadsBackExactlyAndOthersAgree)
{
    const auto& [format, kind] = GetParam();
    // At 7874 pixels per metre (200 dpi), both our reader and ImageMagick have a resolution to
    // compare.
    const Bitmap original = MakePattern(kind, 37, 23, 7874);
    const auto file = home.work() / (std::string("out.") + format.extension);
    ImageWriteOptions options;
    options.compression = format.compression;
    options.quality = 60;
    const ImageWriteResult written = WriteImageFile(original, file.string(), options);
    ASSERT_TRUE(written.ok()) << written.error;

    // Depth, palette, resolution and every pixel come back as they were.
    const ImageReadResult back = ReadImageFile(file.string());
    ASSERT_TRUE(back.ok()) << back.error;
    // Bitmap equality covers depth, palette, resolution and pixels. On failure, CompareColours
    // describes where the colours differ.
    EXPECT_TRUE(back.bitmap == original) << CompareColours(back.bitmap, original);

    EXPECT_EQ(CompareColours(DecodedByImageMagick(file, home.work()), original), "");
    const std::string extension = format.extension;
    if (extension == "bmp" && kind == PatternKind::Rgba) {
        // Bit fields, for the alpha channel; ImageMagick has no name for that.
        EXPECT_EQ(readFile(file).at(30), 3);
        return;
    }
    // TIFF compression is read with libtiff's tiffinfo, and every other format's with
    // ImageMagick's identify.
    const std::string compression =
        extension.starts_with("tif") ? TiffField(file, "Compression Scheme") : Identify(file, "%C");
    // Run-length coding applies to 8-bit bitmaps only; the rest are written plain.
    const bool rle = format.compression == ImageCompression::Rle8;
    const bool eightBit = kind == PatternKind::Grey || kind == PatternKind::Palette;
    // For example, BmpRle8 with an RGB pattern expects "None", while with a grey pattern it
    // expects "RLE".
    EXPECT_EQ(compression, rle && !eightBit ? "None" : format.compressionName);
}

// The Combine generator crosses 7 formats with 5 kinds, giving 35 instances with names such as
// "TiffLzw_" followed by the kind.
INSTANTIATE_TEST_SUITE_P(Image, LosslessRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kLossless),
                                            ::testing::ValuesIn(kAllKinds)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    PatternName(std::get<1>(row.param));
                         });

class GifRoundTrip : public HomeTest, public ::testing::WithParamInterface<PatternKind> {};

TEST_P(GifRoundTrip, KeepsColoursOfFewColourImages)
{
    // A true-colour bitmap of few colours keeps them exactly; GIF has no resolution.
    Bitmap original = MakePattern(GetParam(), 37, 23);
    if (original.bitsPerPixel() >= 24) {
        const Bitmap palette = MakePattern(PatternKind::Palette, 37, 23);
        for (int y = 0; y < original.height(); ++y) {
            for (int x = 0; x < original.width(); ++x) {
                const Rgba c = ColourAt(palette, x, y);
                // Pixels are 3 bytes apart at 24 bits and 4 bytes apart at 32 bits. The first
                // three bytes receive red, green and blue from the palette pattern at the same
                // place. This caps the colours at what that pattern uses, and the fourth byte is
                // set to fully opaque.
                std::uint8_t* p = original.row(y) + x * original.bitsPerPixel() / 8;
                p[0] = c.red;
                p[1] = c.green;
                p[2] = c.blue;
                if (original.bitsPerPixel() == 32)
                    p[3] = 255;
            }
        }
    }
    const auto file = home.work() / "out.gif";
    ImageWriteOptions options;
    options.compression = ImageCompression::Gif89a;
    ASSERT_TRUE(WriteImageFile(original, file.string(), options).ok());

    const ImageReadResult back = ReadImageFile(file.string());
    ASSERT_TRUE(back.ok()) << back.error;
    // Whatever the original depth, a GIF always reads back as an 8-bit palette bitmap.
    EXPECT_EQ(back.bitmap.bitsPerPixel(), 8);
    EXPECT_EQ(CompareColours(back.bitmap, original), "");
    EXPECT_EQ(CompareColours(DecodedByImageMagick(file, home.work()), original), "");
    // The header names version 89a because ImageCompression::Gif89a was asked for.
    EXPECT_EQ(readFile(file).substr(0, 6), "GIF89a");
}

INSTANTIATE_TEST_SUITE_P(Image, GifRoundTrip, ::testing::ValuesIn(kAllKinds),
                         [](const auto& row) { return std::string(PatternName(row.param)); });

TEST_F(ImageWrite, GifOfManyColoursIsReducedToAPalette)
{
    const Bitmap original = MakePattern(PatternKind::Rgb, 64, 48);
    const auto file = home.work() / "out.gif";
    // This uses default options, so the GIF is written as version 87a. Its many colours must be
    // reduced to at most 256, and each pixel may then differ from the original by up to 64.
    ASSERT_TRUE(WriteImageFile(original, file.string()).ok());
    EXPECT_EQ(readFile(file).substr(0, 6), "GIF87a"); // no GIF 89a asked for
    const ImageReadResult back = ReadImageFile(file.string());
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.bitmap.bitsPerPixel(), 8);
    EXPECT_LE(back.bitmap.palette().size(), 256u);
    EXPECT_EQ(CompareColours(back.bitmap, original, 64), "");
}

TEST_F(ImageWrite, RunLengthCodingHandlesLongRunsAndLiteralStretches)
{
    // Runs longer than one code holds, literal stretches of odd and even length, and rows that
    // end in one or two unequal pixels.
    Bitmap original(601, 6, 8);
    // Each of the 256 indices gets its own colour (i, 255 - i, 7), so writing a wrong index would
    // show up as a wrong colour.
    original.palette().resize(256);
    for (int i = 0; i < 256; ++i)
        original.palette()[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i),
                                                           static_cast<std::uint8_t>(255 - i), 7};
    for (int x = 0; x < original.width(); ++x) {
        original.row(0)[x] = 9;
        // Multiplying by 37 makes neighbouring bytes always differ, so the whole row is one long
        // literal stretch.
        original.row(1)[x] = static_cast<std::uint8_t>(x * 37);
        original.row(2)[x] = static_cast<std::uint8_t>(x < 300 ? 4 : x % 3);
        // This row alternates two literal pixels (x, x + 1) with a run of two 200s, starting at x
        // = 0 and x = 2.
        original.row(3)[x] = static_cast<std::uint8_t>((x / 2) % 2 ? 200 : x);
        original.row(4)[x] = static_cast<std::uint8_t>(x == 600 ? 1 : 0);
        // The row is a run of 5 up to x = 598, followed by the two unequal bytes that 599 and 600
        // wrap to as std::uint8_t.
        original.row(5)[x] = static_cast<std::uint8_t>(x >= 599 ? x : 5);
    }
    const auto file = home.work() / "runs.bmp";
    ImageWriteOptions options;
    options.compression = ImageCompression::Rle8;
    ASSERT_TRUE(WriteImageFile(original, file.string(), options).ok());
    EXPECT_EQ(Identify(file, "%C"), "RLE");
    const ImageReadResult back = ReadImageFile(file.string());
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_TRUE(back.bitmap == original) << CompareColours(back.bitmap, original);
    EXPECT_EQ(CompareColours(DecodedByImageMagick(file, home.work()), original), "");
}

// Whether the JPEG has a baseline frame header (SOF0) and no other kind.
bool IsBaselineJpeg(const std::string& bytes)
{
    // The walk starts at offset 2, past the start-of-image marker, and steps from marker segment
    // to marker segment. It fails if a byte where a marker should be is not 0xFF, or if the data
    // ends before the start of scan.
    bool baseline = false;
    for (std::size_t i = 2; i + 4 <= bytes.size();) {
        if (static_cast<std::uint8_t>(bytes[i]) != 0xff)
            return false;
        const auto marker = static_cast<std::uint8_t>(bytes[i + 1]);
        if (marker == 0xda) // start of scan: the headers are over
            return baseline;
        // These are the frame markers other than baseline SOF0. Markers C4, C8 and CC lie in the
        // same range but are not frame types, so they are let through.
        if (marker >= 0xc1 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            return false; // extended, progressive, lossless or arithmetic
        baseline = baseline || marker == 0xc0;
        // The big-endian length counts its own two bytes but not the marker. For example, an APP0
        // segment at offset 2 with length 16 puts the next marker at 2 + 2 + 16 = 20.
        const std::size_t length = (static_cast<std::uint8_t>(bytes[i + 2]) << 8) |
                                   static_cast<std::uint8_t>(bytes[i + 3]);
        i += 2 + length;
    }
    return false;
}

struct JpegCase {
    PatternKind kind;
    int quality;        // asked for
    int storedQuality;  // what ImageMagick estimates from the tables
    const char* colour; // "Gray" or "sRGB"
};

class JpegWrite : public HomeTest, public ::testing::WithParamInterface<JpegCase> {};

TEST_P(JpegWrite, IsBaselineAtTheQualityAskedFor)
{
    const JpegCase& c = GetParam();
    const Bitmap original = MakePattern(c.kind, 37, 23, 11811);
    const auto file = home.work() / "out.jpg";
    ImageWriteOptions options;
    options.compression = ImageCompression::Jpeg;
    options.quality = c.quality;
    ASSERT_TRUE(WriteImageFile(original, file.string(), options).ok());

    EXPECT_TRUE(IsBaselineJpeg(readFile(file)));
    // 11811 pixels per metre is 300 dpi on both axes, and the JPEG density is expected in pixels
    // per inch.
    EXPECT_EQ(Identify(file, "%Q %[colorspace] %x %y %U"),
              std::to_string(c.storedQuality) + " " + c.colour + " 300 300 PixelsPerInch");
    if (std::string(c.colour) == "sRGB") {
        // Chroma at half resolution both ways, as libjpeg does by default.
        EXPECT_NE(RunTool("identify -verbose " + Quoted(file)).find("sampling-factor: 2x2,1x1,1x1"),
                  std::string::npos);
    }
    const ImageReadResult back = ReadImageFile(file.string());
    ASSERT_TRUE(back.ok()) << back.error;
    // Grey and bilevel pages are written as one-channel grey JPEGs and read back as 8-bit. Every
    // other kind comes back as 24-bit.
    EXPECT_EQ(back.bitmap.bitsPerPixel(), std::string(c.colour) == "Gray" ? 8 : 24);
    EXPECT_EQ(back.bitmap.xPelsPerMeter(), 11811);
    // Our decoding and ImageMagick's may differ by 2 per channel; only a larger gap counts as a
    // fault.
    EXPECT_EQ(CompareColours(back.bitmap, DecodedByImageMagick(file, home.work()), 2), "");
}

// The last two rows show that for WriteImageFile a quality of 0 is stored as 1 and a quality of
// 250 as 100.
INSTANTIATE_TEST_SUITE_P(Image, JpegWrite,
                         ::testing::Values(JpegCase{PatternKind::Rgb, 60, 60, "sRGB"},
                                           JpegCase{PatternKind::Rgba, 60, 60, "sRGB"},
                                           JpegCase{PatternKind::Palette, 85, 85, "sRGB"},
                                           JpegCase{PatternKind::Grey, 60, 60, "Gray"},
                                           JpegCase{PatternKind::Bilevel, 100, 100, "Gray"},
                                           JpegCase{PatternKind::Rgb, 0, 1, "sRGB"},
                                           JpegCase{PatternKind::Rgb, 250, 100, "sRGB"}),
                         [](const auto& row) {
                             return std::string(PatternName(row.param.kind)) + "_" +
                                    std::to_string(row.param.quality);
                         });

TEST_F(ImageWrite, JpegAtFullQualityStaysCloseToTheOriginal)
{
    // Grey has no chroma to subsample, so at quality 100 only rounding remains.
    const Bitmap original = MakePattern(PatternKind::Grey, 64, 40);
    const auto file = home.work() / "grey.jpg";
    // The braced options give compression JPEG and quality 100.
    ASSERT_TRUE(WriteImageFile(original, file.string(), {ImageCompression::Jpeg, 100}).ok());
    const ImageReadResult back = ReadImageFile(file.string());
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(CompareColours(back.bitmap, original, 3), "");
}

// Huffman tables made for the image change only the tables and the coded data: the same baseline
// headers (quality, sampling, density) and the same decoded pixels, in no more bytes.
TEST_P(JpegWrite, WithOptimizedTablesDecodesToTheSamePixels)
{
    const JpegCase& c = GetParam();
    // The image here is larger than the 37 by 23 used above, giving the encoder more data to build
    // its own Huffman tables from.
    const Bitmap original = MakePattern(c.kind, 237, 123, 11811);
    const auto standard = home.work() / "standard.jpg";
    const auto optimized = home.work() / "optimized.jpg";
    ImageWriteOptions options;
    options.compression = ImageCompression::Jpeg;
    options.quality = c.quality;
    ASSERT_TRUE(WriteImageFile(original, standard.string(), options).ok());
    options.optimizeCoding = true;
    ASSERT_TRUE(WriteImageFile(original, optimized.string(), options).ok());

    const std::string standardBytes = readFile(standard);
    const std::string optimizedBytes = readFile(optimized);
    EXPECT_TRUE(IsBaselineJpeg(optimizedBytes));
    // The optimized file must differ from the standard one and be no larger.
    EXPECT_NE(optimizedBytes, standardBytes);
    EXPECT_LE(optimizedBytes.size(), standardBytes.size());
    const auto segments = JpegSegmentsBesidesHuffmanTables(optimizedBytes);
    EXPECT_FALSE(segments.empty());
    // Segments other than Huffman tables must match exactly, so quality tables, sampling and
    // density are the same in both files.
    EXPECT_TRUE(segments == JpegSegmentsBesidesHuffmanTables(standardBytes));
    const ImageReadResult a = ReadImageFile(standard.string());
    const ImageReadResult b = ReadImageFile(optimized.string());
    ASSERT_TRUE(a.ok() && b.ok()) << a.error << b.error;
    EXPECT_TRUE(a.bitmap == b.bitmap) << CompareColours(b.bitmap, a.bitmap);
}

// Resolution reaches every format that has a place for it, each axis on its own.
class ResolutionWritten : public HomeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ResolutionWritten, AsToolsSeeIt)
{
    Bitmap original = MakePattern(PatternKind::Rgb, 16, 8);
    original.setXPelsPerMeter(7874); // 200 dpi
    original.setYPelsPerMeter(3937); // 100 dpi
    const auto file = home.work() / (std::string("out.") + GetParam());
    ASSERT_TRUE(WriteImageFile(original, file.string()).ok());
    // Asking identify for pixels per inch converts whatever unit each format stores, so every
    // format must report "200 100".
    EXPECT_EQ(Identify(file, "%x %y", "-units PixelsPerInch"), "200 100");
    if (std::string(GetParam()) == "tif") {
        EXPECT_EQ(TiffField(file, "Resolution"), "200, 100 pixels/inch");
    }
    const ImageReadResult back = ReadImageFile(file.string());
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.bitmap.xPelsPerMeter(), 7874);
    EXPECT_EQ(back.bitmap.yPelsPerMeter(), 3937);
}

INSTANTIATE_TEST_SUITE_P(Image, ResolutionWritten, ::testing::Values("tif", "jpg", "png", "bmp"));

TEST_F(ImageWrite, PackBitsPageIsTiffWhateverItsName)
{
    const Bitmap page = MakePattern(PatternKind::Rgb, 200, 150, 11811);
    const auto file = home.work() / "page.dat";
    // The extension ".dat" is ignored. SavePackBitsTiff writes a TIFF in strips of 64 rows, three
    // strips for these 150 rows, and the reader recognises the format from the content.
    SavePackBitsTiff(page, file.string());
    EXPECT_EQ(TiffField(file, "Compression Scheme"), "PackBits");
    EXPECT_EQ(TiffField(file, "Rows/Strip"), "64");
    EXPECT_EQ(TiffField(file, "Resolution"), "300, 300 pixels/inch");
    const ImageReadResult back = ReadImageFile(file.string());
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.format, ImageFormat::Tiff);
    EXPECT_TRUE(back.bitmap == page);
}

TEST_F(ImageWrite, PackBitsPageThatCannotBeWrittenThrows)
{
    const Bitmap page = MakePattern(PatternKind::Grey, 8, 8);
    // SavePackBitsTiff throws Error both for a folder that does not exist and for an empty bitmap.
    // Neither case leaves a file behind.
    EXPECT_THROW(SavePackBitsTiff(page, (home.work() / "missing" / "page.tif").string()), Error);
    EXPECT_THROW(SavePackBitsTiff(Bitmap(), (home.work() / "page.tif").string()), Error);
    EXPECT_FALSE(fs::exists(home.work() / "page.tif"));
}

// Names in a folder, sorted.
std::vector<std::string> Listing(const fs::path& folder)
{
    // Directory iteration order is unspecified, so the names are sorted before comparing.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ImageWrite, FailedWritesSayWhyAndLeaveNothingBehind)
{
    const Bitmap image = MakePattern(PatternKind::Rgb, 8, 8);
    const auto folder = home.work() / "out";
    fs::create_directories(folder);
    writeFile(folder / "keep.tif", "previous content");

    struct Case {
        const char* name;
        fs::path path;
        Bitmap bitmap;
        ImageWriteOptions options;
    };
    // Two rows target the existing "keep.tif" itself, and one makes the target path the folder.
    // None of them may touch the old file or leave a temporary file behind, and each error message
    // must contain the path.
    const Case cases[] = {
        {"missing folder", folder / "no" / "a.tif", image, {}},
        {"unknown extension", folder / "a.xyz", image, {}},
        {"no extension", folder / "a", image, {}},
        {"empty bitmap", folder / "keep.tif", Bitmap(), {}},
        {"compression of another format", folder / "keep.tif", image, {ImageCompression::Rle8}},
        {"folder in the way", folder, image, {}},
    };
    for (const Case& c : cases) {
        const ImageWriteResult result = WriteImageFile(c.bitmap, c.path.string(), c.options);
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_NE(result.error.find(c.path.string()), std::string::npos)
            << c.name << ": " << result.error;
    }
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"keep.tif"});
    EXPECT_EQ(readFile(folder / "keep.tif"), "previous content");
}

#ifndef _WIN32 // file size limits
// Lets no file of this process grow beyond a size until the end of the scope, as a full disk
// would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The current limits are saved for the destructor. The old SIGXFSZ handler is saved as the
        // signal is set to be ignored.
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Writes beyond the limit then fail with EFBIG instead of killing the process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered, so the destructor can raise it back to the saved value
        // up to the unchanged hard limit.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    // Copying is deleted, since every copy's destructor would restore the limits and handler
    // again.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    // The limits as they were before construction, restored on destruction.
    rlimit m_saved{};
    // The SIGXFSZ handler in place before construction, reinstated on destruction.
    void (*m_handler)(int) = nullptr;
};
#endif

#ifndef _WIN32 // file size limits and permission bits
TEST_F(ImageWrite, WriteThatRunsOutOfSpaceKeepsThePreviousFile)
{
    // An uncompressed 400 by 300 RGB image needs far more than the 2000 bytes allowed, so every
    // format runs out part way through.
    const Bitmap image = MakePattern(PatternKind::Rgb, 400, 300);
    for (const char* name : {"a.tif", "a.jpg", "a.png", "a.gif", "a.bmp"}) {
        const fs::path folder = home.work() / name;
        fs::create_directories(folder);
        // Each format gets its own folder, so the listing shows whether anything besides the
        // target was left behind.
        const fs::path file = folder / name;
        writeFile(file, "previous content");
        ImageWriteResult result;
        {
            // The inner braces end the limit before the checks, so readFile and the test framework
            // can write freely again.
            const FileSizeLimit limit(2000);
            result = WriteImageFile(image, file.string(), {ImageCompression::None, 100});
        }
        EXPECT_FALSE(result.ok()) << name;
        EXPECT_NE(result.error.find(file.string()), std::string::npos) << result.error;
        EXPECT_EQ(Listing(folder), std::vector<std::string>{name});
        EXPECT_EQ(readFile(file), "previous content") << name;
    }
}
#endif

TEST_F(ImageWrite, WriteReplacesAnExistingFileCompletely)
{
    const auto file = home.work() / "page.png";
    // The old file of 100000 bytes is far longer than the new PNG. The listing and the exact
    // read-back show that the new file replaced it rather than being written over its start.
    writeFile(file, std::string(100000, 'x'));
    const Bitmap image = MakePattern(PatternKind::Palette, 20, 10);
    ASSERT_TRUE(WriteImageFile(image, file.string()).ok());
    EXPECT_EQ(Listing(home.work()), std::vector<std::string>{"page.png"});
    const ImageReadResult back = ReadImageFile(file.string());
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_TRUE(back.bitmap == image);
}

TEST_F(ImageWrite, NamesUpToTheFileSystemLimitAreWritten)
{
    // The temporary name must not be longer than the target's: 255 bytes (on Windows 255
    // UTF-16 characters) is the usual limit.
    const Bitmap image = MakePattern(PatternKind::Rgb, 16, 12);
    const auto folder = home.work() / "long";
    fs::create_directories(folder);
    for (const std::size_t length : {243, 250, 255}) {
        for (const char* extension : {".tif", ".JPG"}) {
            // Two-byte characters too, so that a cut name never ends inside one.
            const std::string name = std::string(length - 4 - 10, 'p') +
                                     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" + extension;
            ASSERT_EQ(name.size(), length);
            const std::string file = PathText(folder / FilePath(name));
            const ImageWriteResult result = WriteImageFile(image, file);
            EXPECT_TRUE(result.ok()) << length << extension << ": " << result.error;
            const ImageReadResult back = ReadImageFile(file);
            EXPECT_TRUE(back.ok()) << length << extension << ": " << back.error;
            // Each file is removed right after it is checked, so the empty-folder check below can
            // only catch temporary files.
            fs::remove(FilePath(file));
        }
    }
    EXPECT_TRUE(fs::is_empty(folder)) << "a temporary file was left behind";
    // The scanner's own writer too.
    const fs::path page = folder / (std::string(251, 'i') + ".tif");
    EXPECT_NO_THROW(SavePackBitsTiff(image, page.string()));
    EXPECT_TRUE(ReadImageFile(page.string()).ok());
}

#ifndef _WIN32 // file size limits and permission bits
TEST_F(ImageWrite, WriteIntoReadOnlyFolderFails)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    const auto folder = home.work() / "locked";
    fs::create_directories(folder);
    // The owner may list and enter the folder but not create files in it.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const ImageWriteResult result =
        WriteImageFile(MakePattern(PatternKind::Grey, 4, 4), (folder / "a.bmp").string());
    EXPECT_FALSE(result.ok());
    // The error carries the system's text for the denied permission.
    EXPECT_NE(result.error.find("Permission denied"), std::string::npos) << result.error;
}
#endif

} // namespace
} // namespace pagewren::test
