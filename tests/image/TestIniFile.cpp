/*
 * Tests how IniFile reads values from a file on disk: a table of file texts for the integer rules,
 * an overlong line, files that are not plain files (on POSIX only), and a missing file. Each case
 * writes its text, builds an IniFile from the path and compares what ReadInteger or ReadString
 * gives. A default of -1 passed to ReadInteger marks "no value" throughout.
 */
#include "image/IniFile.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;

using IniFileTest = HomeTest;

TEST_F(IniFileTest, ReadsIntegersByWindowsRules)
{
    // One file's text and what dpi_x should read as; the name is streamed into the failure message
    // so a failing row can be told apart.
    struct Case {
        const char* name;
        std::string text;
        int expected; // of dpi_x in bitmap_ext, -1 standing for the default
    };
    // Rows expecting -1 are texts that must yield no value: "first section only" puts dpi_x under
    // a second [bitmap_ext], so only the first section of that name is searched, and 99999999999
    // exceeds an int, giving the default rather than a wrapped number.
    const Case cases[] = {
        {"plain", "[bitmap_ext]\ndpi_x=300\n", 300},
        {"names in any case", "[BITMAP_Ext]\nDPI_X=150\n", 150},
        {"blanks around everything", "  [ bitmap_ext ]  \n\t dpi_x \t=  250 \t\n", 250},
        {"Windows line ends", "[bitmap_ext]\r\ndpi_y=1\r\ndpi_x=400\r\n", 400},
        {"byte order mark", "\xEF\xBB\xBF[bitmap_ext]\ndpi_x=96\n", 96},
        {"quoted", "[bitmap_ext]\ndpi_x=\"200\"\n", 200},
        {"signed", "[bitmap_ext]\ndpi_x=+75\n", 75},
        {"negative", "[bitmap_ext]\ndpi_x=-75\n", -75},
        {"first key wins", "[bitmap_ext]\ndpi_x=100\ndpi_x=200\n", 100},
        {"first section only", "[bitmap_ext]\ndpi_y=1\n[other]\n[bitmap_ext]\ndpi_x=5\n", -1},
        {"key in another section", "[other]\ndpi_x=300\n[bitmap_ext]\ndpi_y=300\n", -1},
        {"key before any section", "dpi_x=300\n[bitmap_ext]\n", -1},
        {"commented out", "[bitmap_ext]\n;dpi_x=300\n", -1},
        {"letters", "[bitmap_ext]\ndpi_x=abc\n", -1},
        {"trailing text", "[bitmap_ext]\ndpi_x=300dpi\n", -1},
        {"trailing comment", "[bitmap_ext]\ndpi_x=300 ; scanner\n", -1},
        {"decimal point", "[bitmap_ext]\ndpi_x=300.0\n", -1},
        {"hexadecimal", "[bitmap_ext]\ndpi_x=0x12C\n", -1},
        {"empty", "[bitmap_ext]\ndpi_x=\n", -1},
        {"sign only", "[bitmap_ext]\ndpi_x=-\n", -1},
        {"two signs", "[bitmap_ext]\ndpi_x=+-3\n", -1},
        {"beyond 32 bits", "[bitmap_ext]\ndpi_x=99999999999\n", -1},
        {"no newline at the end", "[bitmap_ext]\ndpi_x=42", 42},
    };
    // Every case rewrites the same path, so a fresh IniFile is built after each write.
    for (const Case& c : cases) {
        const auto path = home.work() / "res.INI";
        writeFile(path, c.text);
        EXPECT_EQ(IniFile(path.string()).ReadInteger("bitmap_ext", "dpi_x", -1), c.expected)
            << c.name;
    }
}

// A 5,000,000-character comment line comes first, yet dpi_x after it still reads 300, so a long
// line does not stop the lines that follow; the 100,000-digit dpi_y gives the default instead of a
// number.
TEST_F(IniFileTest, OverlongLinesAreCutNotHeld)
{
    const auto path = home.work() / "long.INI";
    writeFile(path, "[bitmap_ext]\n;" + std::string(5'000'000, 'x') +
                        "\ndpi_x=300\ndpi_y=" + std::string(100'000, '7') + "\n");
    const IniFile file(path.string());
    EXPECT_EQ(file.ReadInteger("bitmap_ext", "dpi_x", -1), 300);
    EXPECT_EQ(file.ReadInteger("bitmap_ext", "dpi_y", -1), -1);
}

#ifndef _WIN32 // pipes, devices and links
// A pipe, a link to /dev/zero, a folder and a file one byte over kMaxFileBytes must all give no
// value, while a link to a plain file is followed.
TEST_F(IniFileTest, OnlyRegularFilesOfSensibleSizeAreRead)
{
    // Neither may make a reader wait or read for ever.
    const auto folder = home.work();
    ASSERT_EQ(::mkfifo((folder / "pipe.INI").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "zero.INI");
    fs::create_directories(folder / "folder.INI");
    std::string huge = "[bitmap_ext]\ndpi_x=300\n";
    // Padding with ';' keeps the text a valid file with dpi_x at its start, so only its size
    // should keep it from being read.
    huge.resize(IniFile::kMaxFileBytes + 1, ';');
    writeFile(folder / "huge.INI", huge);
    for (const char* name : {"pipe.INI", "zero.INI", "folder.INI", "huge.INI"}) {
        const IniFile file((folder / name).string());
        EXPECT_EQ(file.ReadString("bitmap_ext", "dpi_x"), std::nullopt) << name;
    }
    writeFile(folder / "real.INI", "[bitmap_ext]\ndpi_x=300\n");
    // The link's target is relative, so it resolves against the link's own folder.
    fs::create_symlink("real.INI", folder / "link.INI");
    EXPECT_EQ(IniFile((folder / "link.INI").string()).ReadInteger("bitmap_ext", "dpi_x", -1), 300);
}
#endif

TEST_F(IniFileTest, MissingFileHasNoValues)
{
    const IniFile file((home.work() / "none.INI").string());
    EXPECT_EQ(file.ReadString("bitmap_ext", "dpi_x"), std::nullopt);
    // With no file, the caller's default of 7 comes back.
    EXPECT_EQ(file.ReadInteger("bitmap_ext", "dpi_x", 7), 7);
}

} // namespace
} // namespace pagewren::test
