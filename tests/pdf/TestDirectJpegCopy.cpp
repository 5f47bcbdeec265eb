// The short way from a scanned page to its JPEG copy writes exactly the bytes the image document
// writes, and leaves every page it does not take to the image document.

#include "image/DWImage.h"
#include "image/PackBitsTiff.h"
#include "image/Resolution.h"
#include "pdf/DirectJpegCopy.h"
#include "pdf/PageCompressor.h"

#include "ImageTestSupport.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;

// 301 x 203: 64-row strips end in a partial one; rows are not a multiple of 16 or 8.
constexpr int kWidth = 301;
constexpr int kHeight = 203;

struct PageCase {
    const char* name;
    PatternKind pattern;
    // Shell command making {out} from {in}, the pattern as a netpbm file; nullptr: our own
    // PackBits writer at 300 dpi.
    const char* command;
    // Content of the page's resolution file; nullptr: none.
    const char* resolutionFile = nullptr;
    // Damage done to the page once it is written; nullptr: none.
    void (*damage)(const fs::path& page) = nullptr;
};

void PrintTo(const PageCase& page, std::ostream* out)
{
    *out << page.name;
}

std::string replaced(std::string text, const std::string& key, const std::string& value)
{
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
        text.replace(at, key.size(), value);
    return text;
}

std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

// Points the resolution tags of a little-endian TIFF at data beyond the end of the file.
void pointResolutionPastTheEnd(const fs::path& page)
{
    std::string bytes = readFile(page);
    ASSERT_EQ(bytes.substr(0, 2), "II");
    const std::size_t directory = littleEndian(bytes, 4, 4);
    const std::size_t entries = littleEndian(bytes, directory, 2);
    int changed = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        const std::uint32_t tag = littleEndian(bytes, entry, 2);
        if (tag != 282 && tag != 283) // XResolution, YResolution
            continue;
        const std::uint32_t beyond = static_cast<std::uint32_t>(bytes.size()) + 4096;
        for (int b = 0; b < 4; ++b)
            bytes[entry + 8 + static_cast<std::size_t>(b)] = static_cast<char>(beyond >> (8 * b));
        ++changed;
    }
    ASSERT_EQ(changed, 2);
    writeFile(page, bytes);
}

class DirectJpegCopyTest : public HomeTest, public ::testing::WithParamInterface<PageCase> {
protected:
    fs::path makePage()
    {
        const PageCase& page = GetParam();
        const fs::path path = home.work() / "img_001.tif";
        const Bitmap pattern = MakePattern(page.pattern, kWidth, kHeight);
        if (!page.command) {
            SavePackBitsTiff(pattern, path.string());
        } else {
            const fs::path in = home.work() / "pattern.pnm";
            WriteNetpbm(pattern, in);
            RunTool(replaced(replaced(page.command, "{in}", Quoted(in)), "{out}", Quoted(path)));
        }
        if (page.resolutionFile)
            writeFile(home.work() / "img_001.INI", page.resolutionFile);
        if (page.damage)
            page.damage(path);
        return path;
    }

    // What the image document writes for the page; empty when it cannot load it.
    std::string documentCopy(const fs::path& page)
    {
        TDWImage document;
        if (!document.LoadFromFile(page.string()))
            return "";
        const fs::path copy = home.work() / "document.JPG";
        EXPECT_TRUE(document.SaveToFileChecked(copy.string(), PageCompressor::kQuality).ok());
        return readFile(copy);
    }
};

class TakenPageTest : public DirectJpegCopyTest {};

TEST_P(TakenPageTest, CopyIsByteForByteTheImageDocuments)
{
    const fs::path page = makePage();
    const fs::path copy = home.work() / "img_001_COMPRESSED.JPG";
    writeFile(copy, "an older copy");

    ASSERT_TRUE(DirectJpegCopy::Write(page.string(), copy.string(), PageCompressor::kQuality));

    const std::string expected = documentCopy(page);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(readFile(copy) == expected) << "the copy differs from the image document's";
}

// With Huffman tables made for the page, as copies made ahead of Close are written.
TEST_P(TakenPageTest, OptimizedCopyIsByteForByteTheImageDocuments)
{
    const fs::path page = makePage();
    const fs::path copy = home.work() / "img_001_COMPRESSED.JPG";
    ASSERT_TRUE(
        DirectJpegCopy::Write(page.string(), copy.string(), PageCompressor::kQuality, true));

    TDWImage document;
    ASSERT_TRUE(document.LoadFromFile(page.string()));
    const fs::path expected = home.work() / "document.JPG";
    ImageWriteOptions options = TDWImage::SaveOptions(expected.string(), PageCompressor::kQuality);
    options.optimizeCoding = true;
    ASSERT_TRUE(WriteImageFile(document.Bitmap(), expected.string(), options).ok());
    EXPECT_TRUE(readFile(copy) == readFile(expected))
        << "the copy differs from the image document's";
    EXPECT_NE(readFile(copy), documentCopy(page)) << "standard tables written";
}

const PageCase kTakenPages[] = {
    {"OurPackBitsWriter", PatternKind::Rgb, nullptr},
    {"PackBits64Rows", PatternKind::Rgb,
     "convert {in} -compress None {out}.plain.tif && tiffcp -c packbits -r 64 {out}.plain.tif "
     "{out}"},
    {"LzwOneRowPerStrip", PatternKind::Rgb,
     "convert {in} -compress None {out}.plain.tif && tiffcp -c lzw -r 1 {out}.plain.tif {out}"},
    {"DeflateSevenRows", PatternKind::Rgb,
     "convert {in} -compress None {out}.plain.tif && tiffcp -c zip -r 7 {out}.plain.tif {out}"},
    {"UncompressedOneStrip", PatternKind::Rgb,
     "convert {in} -compress None {out}.plain.tif && tiffcp -c none -r 1000 {out}.plain.tif "
     "{out}"},
    {"BigEndian", PatternKind::Rgb, "convert {in} -endian MSB -compress RLE {out}"},
    {"ResolutionUnequalInches", PatternKind::Rgb,
     "convert {in} -density 200x100 -units PixelsPerInch -compress RLE {out}"},
    {"ResolutionInCentimetres", PatternKind::Rgb,
     "convert {in} -density 118.11 -units PixelsPerCentimeter -compress RLE {out}"},
    {"ResolutionFractional", PatternKind::Rgb,
     "convert {in} -density 299.6 -units PixelsPerInch -compress RLE {out}"},
    {"NoResolution", PatternKind::Rgb, "convert {in} -compress RLE {out}"},
    {"ResolutionFileEqual", PatternKind::Rgb, nullptr, "[bitmap_ext]\ndpi_x=200\ndpi_y=200\n"},
    {"ResolutionFileUnequal", PatternKind::Rgb, nullptr, "[bitmap_ext]\ndpi_x=200\ndpi_y=100\n"},
    {"ResolutionFileWithoutSection", PatternKind::Rgb, nullptr, "[other]\ndpi_x=200\n"},
    {"ResolutionFileNegative", PatternKind::Rgb, nullptr, "[bitmap_ext]\ndpi_x=-200\ndpi_y=300\n"},
    {"ResolutionFileHuge", PatternKind::Rgb, nullptr, "[bitmap_ext]\ndpi_x=70000\ndpi_y=70000\n"},
};

INSTANTIATE_TEST_SUITE_P(Pages, TakenPageTest, ::testing::ValuesIn(kTakenPages),
                         [](const auto& row) { return std::string(row.param.name); });

// Pages of any other layout, and files that are no such page, are left to the image document:
// nothing is written, an older copy stays, and the whole conversion still ends as the image
// document has it.
class DeclinedPageTest : public DirectJpegCopyTest {};

TEST_P(DeclinedPageTest, IsLeftToTheImageDocument)
{
    const fs::path page = makePage();
    const fs::path copy = home.work() / "img_001_COMPRESSED.JPG";
    writeFile(copy, "an older copy");

    EXPECT_FALSE(DirectJpegCopy::Write(page.string(), copy.string(), PageCompressor::kQuality));
    EXPECT_EQ(readFile(copy), "an older copy");

    const std::string expected = documentCopy(page);
    TDWImage worker;
    const bool converted = PageCompressor::WriteJpegCopy(worker, page.string(), copy.string());
    EXPECT_EQ(converted, !expected.empty());
    if (converted) {
        EXPECT_TRUE(readFile(copy) == expected) << "the copy differs from the image document's";
    }
}

const PageCase kDeclinedPages[] = {
    {"Grey", PatternKind::Grey, "convert {in} -compress RLE {out}"},
    {"Palette", PatternKind::Palette, "convert {in} -type Palette -compress RLE {out}"},
    {"Bilevel", PatternKind::Bilevel, "convert {in} -compress Group4 {out}"},
    {"Rgb16Bit", PatternKind::Rgb, "convert {in} -depth 16 -compress RLE {out}"},
    {"Rgba", PatternKind::Rgba, "convert {in} -compress RLE {out}"},
    {"Tiled", PatternKind::Rgb,
     "convert {in} -define tiff:tile-geometry=16x16 -compress LZW {out}"},
    {"PlanesSeparate", PatternKind::Rgb,
     "convert {in} -compress None {out}.plain.tif && tiffcp -p separate {out}.plain.tif {out}"},
    {"BottomRowFirst", PatternKind::Rgb, "convert {in} -orient BottomLeft -compress RLE {out}"},
    {"JpegCompressed", PatternKind::Rgb, "convert {in} -compress JPEG {out}"},
    {"PngNamedTif", PatternKind::Rgb, "convert {in} png:{out}"},
    // Strip 9's data all no-op bytes of PackBits: the strip decodes to too few rows.
    {"DamagedStrip", PatternKind::Rgb,
     "convert {in} -compress None {out}.plain.tif && tiffcp -c packbits -r 8 {out}.plain.tif {out}"
     " && set -- $(tiffinfo -s {out} | awk '/^ +9: \\[/ {gsub(/[][,]/, \" \"); print $2, $3}')"
     " && head -c $2 /dev/zero | tr '\\0' '\\200' | dd of={out} bs=1 seek=$1 conv=notrunc"},
    // The image document refuses a page whose resolution lies beyond its end; so must this.
    {"ResolutionPastTheEnd", PatternKind::Rgb, nullptr, nullptr, pointResolutionPastTheEnd},
    {"NotAnImage", PatternKind::Rgb, "echo 'no picture here' > {out}"},
    {"Missing", PatternKind::Rgb, "true"},
    {"Folder", PatternKind::Rgb, "mkdir {out}"},
};

INSTANTIATE_TEST_SUITE_P(Pages, DeclinedPageTest, ::testing::ValuesIn(kDeclinedPages),
                         [](const auto& row) { return std::string(row.param.name); });

// A copy's name may be as long as the file system allows: the temporary name beside it must not
// be longer.
TEST(DirectJpegCopyNames, CopiesWithNamesUpToTheLimitAreWritten)
{
    TestHome home;
    for (const std::size_t length : {243, 255}) {
        const fs::path page = home.work() / "img_001.tif";
        SavePackBitsTiff(MakePattern(PatternKind::Rgb, kWidth, kHeight), page.string());
        const fs::path copy = home.work() / (std::string(length - 4, 'c') + ".JPG");
        ASSERT_EQ(copy.filename().string().size(), length);

        EXPECT_TRUE(DirectJpegCopy::Write(page.string(), copy.string(), PageCompressor::kQuality))
            << length;
        EXPECT_TRUE(fs::exists(copy)) << length;
        fs::remove(copy);
        TDWImage worker;
        EXPECT_TRUE(PageCompressor::WriteJpegCopy(worker, page.string(), copy.string())) << length;
        EXPECT_TRUE(fs::exists(copy)) << length;
        fs::remove(copy);
        fs::remove(page);
        EXPECT_TRUE(fs::is_empty(home.work())) << "a temporary file was left behind";
    }
}

} // namespace
} // namespace pagewren::test
