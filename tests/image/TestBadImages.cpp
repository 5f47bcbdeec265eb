// Missing, truncated, damaged and hostile files give an error result: no exception, no crash,
// and no memory taken for pixels the file cannot hold.

#include "ImageTestSupport.h"
#include "TestHome.h"
#include "image/ImageFile.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;

using BadImages = HomeTest;

// Copies readFile's characters into the byte vector that ReadImageData takes.
std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// With no hint, the format has to be found from the bytes alone.
ImageReadResult ReadBytes(const std::vector<std::uint8_t>& bytes,
                          ImageFormat hint = ImageFormat::Unknown)
{
    return ReadImageData(bytes, hint);
}

// Valid small files of every format and the layouts that have their own decoding paths.
struct Sample {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

// Writes every sample to disk and reads back its bytes. It then checks that each one decodes, so
// the tests that damage samples always start from files known to be readable.
std::vector<Sample> MakeSamples(const fs::path& folder)
{
    struct Written {
        const char* name;
        PatternKind kind;
        ImageCompression compression;
    };
    // Eleven files come from the program's own writer, each pairing a pixel kind with a
    // compression.
    const Written written[] = {
        {"plain.tif", PatternKind::Rgb, ImageCompression::None},
        {"lzw.tif", PatternKind::Grey, ImageCompression::Lzw},
        {"packbits.tif", PatternKind::Bilevel, ImageCompression::PackBits},
        {"palette.tif", PatternKind::Palette, ImageCompression::Lzw},
        {"baseline.jpg", PatternKind::Rgb, ImageCompression::Jpeg},
        {"grey.jpg", PatternKind::Grey, ImageCompression::Jpeg},
        {"rgba.png", PatternKind::Rgba, ImageCompression::Deflate},
        {"bilevel.png", PatternKind::Bilevel, ImageCompression::Deflate},
        {"palette.gif", PatternKind::Palette, ImageCompression::Gif89a},
        {"rgb.bmp", PatternKind::Rgb, ImageCompression::None},
        {"rle8.bmp", PatternKind::Palette, ImageCompression::Rle8},
    };
    std::vector<Sample> samples;
    for (const Written& w : written) {
        const fs::path file = folder / w.name;
        const ImageWriteResult result =
            WriteImageFile(MakePattern(w.kind, 37, 23), file.string(), {w.compression, 80});
        EXPECT_TRUE(result.ok()) << result.error;
        samples.push_back({w.name, Bytes(readFile(file))});
    }
    // Layouts only other writers make.
    const fs::path source = folder / "pattern.ppm";
    WriteNetpbm(MakePattern(PatternKind::Rgb, 37, 23), source);
    // In each command, {in} and {out} are replaced by the quoted source path and the quoted target
    // path.
    const std::pair<const char*, std::string> made[] = {
        // Stripped of text chunks, so that the pixel data runs to the end of the file.
        {"progressive.jpg", "convert {in} -strip -interlace Plane {out}"},
        {"cmyk.jpg", "convert {in} -strip -colorspace CMYK {out}"},
        {"interlaced.png", "convert {in} -strip -interlace PNG {out}"},
        {"tiled.tif", "convert {in} -define tiff:tile-geometry=16x16 -compress Zip {out}"},
        {"separate.tif", "convert {in} -compress None {out}.src.tif && tiffcp -p separate -c lzw "
                         "{out}.src.tif {out}"},
        {"g4.tif", "convert {in} -type Bilevel -compress Group4 {out}"},
        {"rle8.bmp", "convert {in} -colors 40 -type Palette -compress RLE BMP3:{out}"},
    };
    for (const auto& [name, command] : made) {
        // The "made-" prefix keeps these files apart from the written ones. rle8.bmp appears in
        // both lists, so two samples share that name but come from different files.
        const fs::path file = folder / (std::string("made-") + name);
        std::string line = command;
        // Every occurrence is replaced. For separate.tif, "{out}.src.tif" becomes the quoted path
        // followed by .src.tif, which the shell joins into a single word.
        for (std::size_t at; (at = line.find("{in}")) != std::string::npos;)
            line.replace(at, 4, Quoted(source));
        for (std::size_t at; (at = line.find("{out}")) != std::string::npos;)
            line.replace(at, 5, Quoted(file));
        RunTool(line);
        samples.push_back({name, Bytes(readFile(file))});
    }
    // All eighteen samples must read correctly, or a test that damages them would prove nothing.
    for (const Sample& sample : samples) {
        const ImageReadResult result = ReadBytes(sample.bytes);
        EXPECT_TRUE(result.ok()) << sample.name << ": " << result.error;
    }
    return samples;
}

TEST_F(BadImages, MissingOrUnusableFiles)
{
    const fs::path folder = home.work();
    // Makes an empty file and a directory, both with an image extension.
    writeFile(folder / "empty.tif", "");
    fs::create_directories(folder / "folder.tif");
#ifndef _WIN32
    // Makes a named pipe. Opening one for reading can block until a writer appears, but the reader
    // is expected to refuse it instead.
    ASSERT_EQ(::mkfifo((folder / "fifo.tif").c_str(), 0600), 0);
#endif

    struct Case {
        const char* name;
        const char* expected; // part of the message
    };
    const Case cases[] = {
        {"missing.tif", "No such file"},
        {"empty.tif", "empty"},
        {"folder.tif", "not a regular file"},
#ifndef _WIN32
        {"fifo.tif", "not a regular file"}, // and does not wait for a writer
#endif
    };
    // Each error must name the path and contain the expected phrase, and no pixels may come back.
    for (const Case& c : cases) {
        const std::string path = (folder / c.name).string();
        const ImageReadResult result = ReadImageFile(path);
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_TRUE(result.bitmap.isEmpty()) << c.name;
        EXPECT_NE(result.error.find(path), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(c.expected), std::string::npos) << result.error;
    }
}

TEST_F(BadImages, GarbageWithAKnownExtension)
{
    // The fixed seed gives the same 5000 bytes on every run.
    std::mt19937 random(7);
    std::vector<std::uint8_t> garbage(5000);
    for (auto& byte : garbage)
        byte = static_cast<std::uint8_t>(random());
    garbage[0] = 'X'; // no format's signature
    // Known extensions, an unknown one and no extension all get the same refusal. This shows the
    // extension alone does not make the reader accept a format.
    for (const char* name : {"a.tif", "a.jpg", "a.png", "a.gif", "a.bmp", "a.xyz", "a"}) {
        const fs::path file = home.work() / name;
        writeFile(file, std::string(garbage.begin(), garbage.end()));
        const ImageReadResult result = ReadImageFile(file.string());
        EXPECT_FALSE(result.ok()) << name;
        EXPECT_NE(result.error.find("Not an image file"), std::string::npos) << result.error;
    }
}

TEST_F(BadImages, ContentWinsOverAWrongExtension)
{
    const std::vector<Sample> samples = MakeSamples(home.work());
    for (const Sample& sample : samples) {
        // The format found from the bytes with no hint is the reference that every renamed copy
        // must match.
        const ImageFormat actual = ReadBytes(sample.bytes).format;
        for (const char* extension : {"tif", "jpg", "png", "gif", "bmp", "dat"}) {
            // Uses one path per extension, overwritten for each sample.
            const fs::path file = home.work() / "renamed" / (std::string("a.") + extension);
            writeFile(file, std::string(sample.bytes.begin(), sample.bytes.end()));
            const ImageReadResult result = ReadImageFile(file.string());
            EXPECT_TRUE(result.ok()) << sample.name << " as ." << extension << ": " << result.error;
            EXPECT_EQ(result.format, actual) << sample.name << " as ." << extension;
        }
    }
}

TEST_F(BadImages, TruncatedFiles)
{
    for (const Sample& sample : MakeSamples(home.work())) {
        const std::size_t size = sample.bytes.size();
        // For a 300-byte sample, the cuts keep 3, 16, 100, 200 and 280 bytes. Even the last one,
        // short only at its end, must fail with a message.
        for (const std::size_t keep :
             {std::size_t{3}, std::size_t{16}, size / 3, size * 2 / 3, size - 20}) {
            const std::vector<std::uint8_t> cut(
                sample.bytes.begin(), sample.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
            const ImageReadResult result = ReadBytes(cut);
            EXPECT_FALSE(result.ok()) << sample.name << " cut to " << keep << " of " << size;
            EXPECT_FALSE(result.error.empty());
        }
    }
}

TEST_F(BadImages, TruncatedJpegClosedWithAnEndMarker)
{
    // libjpeg only warns when the data ends early and then fills the rest of the picture with
    // grey; a file cut short is damaged whether or not something added an end marker.
    int tried = 0;
    // Four JPEG samples (baseline, grey, progressive and CMYK) times four cuts give the 16 tries
    // checked below, so none can be skipped silently.
    for (const Sample& sample : MakeSamples(home.work())) {
        if (!std::string(sample.name).ends_with(".jpg"))
            continue;
        const std::size_t size = sample.bytes.size();
        for (const std::size_t keep : {size / 2, size * 2 / 3, size * 3 / 4, size - 20}) {
            std::vector<std::uint8_t> cut(sample.bytes.begin(),
                                          sample.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
            // FF D9 is the JPEG end-of-image marker. It makes the cut file look properly closed.
            cut.insert(cut.end(), {0xFF, 0xD9});
            const ImageReadResult result = ReadBytes(cut);
            EXPECT_FALSE(result.ok()) << sample.name << " cut to " << keep << " of " << size;
            EXPECT_NE(result.error.find("Damaged JPEG"), std::string::npos) << result.error;
            ++tried;
        }
    }
    EXPECT_EQ(tried, 4 * 4);
}

TEST_F(BadImages, DamagedBytesNeverCrash)
{
    // A small deterministic fuzz run over every layout (the libFuzzer target goes much further).
    std::mt19937 random(2024);
    ImageReadOptions options;
    // 16 << 20 is 16,777,216 bytes. A successful read of damaged data must stay within this limit,
    // whatever its size fields now claim.
    options.maxBytes = 16 << 20;
    int failures = 0, reads = 0;
    for (const Sample& sample : MakeSamples(home.work())) {
        // Eighteen samples times 150 rounds give 2700 reads, all repeatable from seed 2024.
        for (int round = 0; round < 150; ++round) {
            std::vector<std::uint8_t> bytes = sample.bytes;
            // One to eight bytes are overwritten at random places with random values. A write can
            // leave a byte unchanged.
            const int changes = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < changes; ++i)
                bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
            const ImageReadResult result = ReadImageData(bytes, ImageFormat::Unknown, options);
            if (result.ok()) {
                ++reads;
                EXPECT_FALSE(result.bitmap.isEmpty()) << sample.name;
                EXPECT_LE(result.bitmap.sizeBytes(), options.maxBytes) << sample.name;
            } else {
                ++failures;
                EXPECT_FALSE(result.error.empty()) << sample.name;
            }
        }
    }
    // Both outcomes occur, so the damage reached the decoders.
    EXPECT_GT(failures, 0);
    EXPECT_GT(reads, 0);
}

// Little-endian helpers for building headers by hand.
void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    // Writes the low byte first, so Put(out, 0x1234, 2) appends 0x34 and then 0x12.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // Always writes four bytes, high byte first, which is how PNG stores its sizes, lengths and
    // CRCs.
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Computes the bitwise CRC-32 that PNG chunks end with. Each byte is folded into the register over
// eight shifts. The mask (0u - (crc & 1)) is all ones only when the bit shifted out was set, so
// the polynomial is applied just then.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xffffffff;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void PngChunk(std::vector<std::uint8_t>& out, const char* type,
              const std::vector<std::uint8_t>& data)
{
    PutBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // The length counts only the data, so an empty IEND has length 0. The CRC covers the type and
    // the data but not the length, which is why it starts after the length bytes.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBigEndian(out, Crc32(out.data() + start, out.size() - start));
}

std::vector<std::uint8_t> HugePng(std::uint32_t width, std::uint32_t height)
{
    // Builds the PNG signature, an IHDR with the given size, a tiny IDAT and an IEND. The header
    // claims a picture that the data cannot fill.
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    header.insert(header.end(), {8, 0, 0, 0, 0}); // 8-bit grey
    PngChunk(out, "IHDR", header);
    PngChunk(out, "IDAT", {0x78, 0x9c, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    PngChunk(out, "IEND", {});
    return out;
}

std::vector<std::uint8_t> HugeBmp(std::int32_t width, std::int32_t height, int bits,
                                  std::uint32_t compression, std::vector<std::uint8_t> pixels)
{
    // Palettes take 4 bytes per entry for depths up to 8: 256 entries (1024 bytes) at 8 bits and
    // 16 entries (64 bytes) at 4 bits. Deeper pictures have no palette.
    const std::uint32_t paletteBytes = bits <= 8 ? 4u << bits : 0;
    std::vector<std::uint8_t> out = {'B', 'M'};
    // The file size is 54 header bytes (a 14-byte file header plus the 40-byte info header), plus
    // the palette and pixels. For example, 8 bits with 100 pixel bytes gives 54 + 1024 + 100 =
    // 1178.
    Put(out, static_cast<std::uint32_t>(54 + paletteBytes + pixels.size()), 4);
    Put(out, 0, 4);
    // The pixel data starts right after the palette.
    Put(out, 54 + paletteBytes, 4);
    Put(out, 40, 4);
    Put(out, static_cast<std::uint32_t>(width), 4);
    // A negative height is stored as its two's-complement bits, which is how BMP marks a top-down
    // layout.
    Put(out, static_cast<std::uint32_t>(height), 4);
    Put(out, 1, 2);
    Put(out, static_cast<std::uint32_t>(bits), 2);
    Put(out, compression, 4);
    // The fixed fields so far take 4 + 4 + 4 + 2 + 2 + 4 = 20 bytes, and these five zero fields
    // bring the info header to 40.
    for (int i = 0; i < 5; ++i)
        Put(out, 0, 4);
    // Every palette entry is zero.
    out.resize(out.size() + paletteBytes, 0);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::vector<std::uint8_t> HugeGif(std::uint16_t width, std::uint16_t height)
{
    // Builds a GIF89a header, the screen size, a two-colour global map, one image descriptor at
    // 0,0 covering the whole screen, and a few bytes of data before the trailer.
    std::vector<std::uint8_t> out = Bytes("GIF89a");
    Put(out, width, 2);
    Put(out, height, 2);
    out.insert(out.end(), {0x80, 0, 0}); // a global map of 2 colours
    out.insert(out.end(), {0, 0, 0, 255, 255, 255});
    out.push_back(',');
    Put(out, 0, 2);
    Put(out, 0, 2);
    Put(out, width, 2);
    Put(out, height, 2);
    out.insert(out.end(), {0, 2, 2, 0x4c, 0x01, 0, ';'});
    return out;
}

// A TIFF of one strip whose size fields claim far more pixels than the file holds.
std::vector<std::uint8_t> HugeTiff(std::uint32_t width, std::uint32_t height,
                                   std::uint16_t compression)
{
    // A little-endian TIFF header whose first directory sits at offset 8, right after the header.
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    Put(out, 8, 4);
    const std::array<std::array<std::uint32_t, 3>, 9> entries = {{
        {256, 4, width},       // ImageWidth, LONG
        {257, 4, height},      // ImageLength
        {258, 3, 8},           // BitsPerSample, SHORT
        {259, 3, compression}, // Compression
        {262, 3, 1},           // Photometric: black is zero
        {273, 4, 200},         // StripOffsets
        {277, 3, 1},           // SamplesPerPixel
        {278, 4, height},      // RowsPerStrip
        {279, 4, 64},          // StripByteCounts
    }};
    // Each entry holds its tag, its type, a count of 1 and the value itself in the four-byte
    // field.
    Put(out, entries.size(), 2);
    for (const auto& [tag, type, value] : entries) {
        Put(out, tag, 2);
        Put(out, type, 2);
        Put(out, 1, 4);
        Put(out, value, 4);
    }
    // A zero offset means there is no further directory.
    Put(out, 0, 4);
    // The header and directory take 8 + 2 + 9 x 12 + 4 = 122 bytes. Padding to 264 makes the strip
    // at offset 200 hold exactly its 64 claimed bytes.
    out.resize(264, 0x80);
    return out;
}

// Returns the high-water mark of resident memory, so it only grows. On Windows the peak working
// set, given in bytes, is divided by 1024.
long PeakMemoryKilobytes()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

TEST_F(BadImages, HostileSizesAreRefusedWithoutTakingTheMemory)
{
    // Each claims a picture of about 225 MB (within the limit) or far more, in a few bytes.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* expected;
    };
    // A few bytes of runs, far fewer than the 15000 rows the header claims.
    const std::vector<std::uint8_t> shortRuns = {10, 1, 0, 0, 10, 1, 0, 0};
    // 15000 x 15000 at 8 bits is 225,000,000 bytes, and 8000 x 9000 at 24 bits is 216,000,000. The
    // cases beyond the limit claim 3 x 10^10 and 4 x 10^10 bytes. The refusal must come from
    // seeing the data end, not after allocating the pixels.
    const Case cases[] = {
        {"BMP", HugeBmp(15000, 15000, 8, 0, std::vector<std::uint8_t>(100)), "too short"},
        {"BMP top down", HugeBmp(8000, -9000, 24, 0, std::vector<std::uint8_t>(100)), "too short"},
        {"BMP RLE8", HugeBmp(15000, 15000, 8, 1, shortRuns), "ends early"},
        {"BMP RLE4", HugeBmp(15000, 15000, 4, 2, shortRuns), "ends early"},
        {"BMP beyond the limit", HugeBmp(100000, 100000, 24, 0, std::vector<std::uint8_t>(100)),
         "too large"},
        {"BMP negative width", HugeBmp(-5, 5, 24, 0, std::vector<std::uint8_t>(100)),
         "bad image size"},
        {"PNG", HugePng(15000, 15000), "too short"},
        {"PNG beyond the limit", HugePng(1000000, 1000000), "Damaged PNG"},
        {"GIF", HugeGif(15000, 15000), "too short"},
        {"TIFF uncompressed", HugeTiff(15000, 15000, 1), "too short"},
        {"TIFF PackBits", HugeTiff(15000, 15000, 32773), "too short"},
        {"TIFF LZW", HugeTiff(15000, 15000, 5), "too short"},
        {"TIFF Deflate", HugeTiff(15000, 15000, 8), "too short"},
        {"TIFF beyond the limit", HugeTiff(200000, 200000, 1), "too large"},
    };
    const long before = PeakMemoryKilobytes();
    for (const Case& c : cases) {
        const ImageReadResult result = ReadBytes(c.bytes);
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_NE(result.error.find(c.expected), std::string::npos)
            << c.name << ": " << result.error;
    }
    // 64 x 1024 kilobytes is 64 MiB, far below the 216 to 225 MB that any one of these pictures
    // would take if its pixels were allocated.
    EXPECT_LT(PeakMemoryKilobytes() - before, 64 * 1024);
}

// Where each scan of a JPEG file starts and ends (from its SOS marker to the next marker that is
// not part of the entropy-coded data).
std::vector<std::pair<std::size_t, std::size_t>> JpegScans(const std::vector<std::uint8_t>& jpeg)
{
    std::vector<std::pair<std::size_t, std::size_t>> scans;
    // Skips the two-byte start-of-image marker.
    std::size_t i = 2;
    // Stops at end-of-image, at the end of the data, or at any byte that does not start a marker.
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xff && jpeg[i + 1] != 0xd9) {
        // The big-endian length counts its own two bytes and the body but not the marker, hence
        // end = i + 2 + length.
        const std::size_t length = (jpeg[i + 2] << 8) | jpeg[i + 3];
        std::size_t end = i + 2 + length;
        // After the start-of-scan header, the entropy-coded data runs on. FF 00 is a stuffed byte
        // and FF D0 to FF D7 are restart markers, so only another FF pair ends the scan.
        if (jpeg[i + 1] == 0xda) {
            while (end + 1 < jpeg.size() && !(jpeg[end] == 0xff && jpeg[end + 1] != 0 &&
                                              (jpeg[end + 1] < 0xd0 || jpeg[end + 1] > 0xd7)))
                ++end;
            // Each pair runs from the SOS marker to the first byte of the next marker.
            scans.emplace_back(i, end);
        }
        i = end;
    }
    return scans;
}

TEST_F(BadImages, JpegWithThousandsOfScans)
{
    // Each repeated scan would cost a pass over every coefficient. The first scan (the DC
    // coefficients) decodes the same again and again; a repeated refinement scan would read its
    // correction bits against coefficients it already refined, which is damage.
    const fs::path source = home.work() / "pattern.ppm";
    const fs::path file = home.work() / "progressive.jpg";
    WriteNetpbm(MakePattern(PatternKind::Rgb, 64, 48), source);
    // Makes the progressive file the same way as the progressive sample.
    RunTool("convert " + Quoted(source) + " -strip -interlace Plane " + Quoted(file));
    const std::vector<std::uint8_t> jpeg = Bytes(readFile(file));
    const auto scans = JpegScans(jpeg);
    ASSERT_GT(scans.size(), 2u);
    const auto [start, end] = scans.front();

    // Copies the file through the end of the first scan, inserts that scan the given number of
    // extra times, and then adds the rest. So repeated(100) holds the first scan 101 times.
    auto repeated = [&](int times) {
        std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(end));
        for (int i = 0; i < times; ++i)
            bytes.insert(bytes.end(), jpeg.begin() + static_cast<long>(start),
                         jpeg.begin() + static_cast<long>(end));
        bytes.insert(bytes.end(), jpeg.begin() + static_cast<long>(end), jpeg.end());
        return bytes;
    };
    // 100 extra copies must still read, but 2000 must be refused with a message that mentions
    // scans.
    EXPECT_TRUE(ReadBytes(repeated(100)).ok()); // odd but readable
    const ImageReadResult result = ReadBytes(repeated(2000));
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("scans"), std::string::npos) << result.error;
}

TEST_F(BadImages, ProgressiveJpegWithoutItsLastScans)
{
    // Cut between two scans and closed with an end marker, a progressive file gives no warning
    // at all: the coefficients its missing scans held would silently stay zero.
    const fs::path source = home.work() / "pattern.ppm";
    const fs::path file = home.work() / "progressive.jpg";
    WriteNetpbm(MakePattern(PatternKind::Rgb, 64, 48), source);
    RunTool("convert " + Quoted(source) + " -strip -interlace Plane " + Quoted(file));
    const std::vector<std::uint8_t> jpeg = Bytes(readFile(file));
    ASSERT_TRUE(ReadBytes(jpeg).ok());
    const auto scans = JpegScans(jpeg);
    ASSERT_GT(scans.size(), 2u);
    // kept runs from 1 to one less than the number of scans. Each cut keeps the first kept scans
    // plus any segments before the next one, so at least one scan is always missing.
    for (std::size_t kept = 1; kept < scans.size(); ++kept) {
        std::vector<std::uint8_t> cut(jpeg.begin(),
                                      jpeg.begin() + static_cast<long>(scans[kept].first));
        cut.insert(cut.end(), {0xFF, 0xD9});
        const ImageReadResult result = ReadBytes(cut);
        EXPECT_FALSE(result.ok()) << kept << " of " << scans.size() << " scans";
        EXPECT_NE(result.error.find("Damaged JPEG"), std::string::npos) << result.error;
    }
}

TEST_F(BadImages, LimitOnPixelMemoryHolds)
{
    // A valid file whose pixels need more than the caller allows.
    const fs::path file = home.work() / "big.png";
    // 300 x 200 RGB pixels at 3 bytes each need 180,000 bytes.
    ASSERT_TRUE(WriteImageFile(MakePattern(PatternKind::Rgb, 300, 200), file.string()).ok());
    ImageReadOptions options;
    // One byte under the need is refused and exactly the need is accepted, so the limit includes
    // its own value.
    options.maxBytes = 300 * 200 * 3 - 1;
    EXPECT_FALSE(ReadImageFile(file.string(), options).ok());
    options.maxBytes = 300 * 200 * 3;
    EXPECT_TRUE(ReadImageFile(file.string(), options).ok());
}

} // namespace
} // namespace pagewren::test
