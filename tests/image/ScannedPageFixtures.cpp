/*
 * Builds ImageMagick command lines that draw scanner-like letter pages, makes repeatable prose to
 * write on them, and measures a picture's skew with ImageMagick's own deskew. Every command goes
 * through RunTool, so a tool that exits with an error fails the calling test. MakeScannedPage
 * applies its steps in a fixed order: first the paper canvas, then the caller's marks, then the
 * turn, then the noise, and last the output settings. Because the noise comes after the turn, it
 * also lands on the paper-coloured corners.
 */
#include "ScannedPageFixtures.h"

#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

namespace pagewren::test {

void MakeScannedPage(const std::filesystem::path& path, const std::string& marks,
                     double turnDegrees, const std::string& paper, bool noise)
{
    std::ostringstream command;
    command << "convert -size " << kLetterWidth << "x" << kLetterHeight << " 'xc:" << paper << "' "
            << marks;
    // The turn enlarges the canvas, so +repage drops the offset it leaves and the centred -extent
    // crops back to 2550 x 3300. The corners that open up are filled with paper colour, and
    // +gravity resets gravity for the later options.
    if (turnDegrees != 0)
        command << " -background '" << paper << "' -rotate " << turnDegrees
                << " +repage -gravity center -extent " << kLetterWidth << "x" << kLetterHeight
                << " +gravity";
    // The fixed seed 5 makes the noise identical on every run.
    if (noise)
        command << " -seed 5 -attenuate 0.5 +noise Gaussian";
    command << " -type TrueColor -depth 8 -density 300 -units PixelsPerInch -compress RLE "
            << Quoted(path);
    RunTool(command.str());
}

std::string Prose(int lines, unsigned seed)
{
    static const std::vector<std::string> words = {
        "the",     "a",        "scanner", "page",      "sheet",   "paper",     "feeder",
        "tray",    "office",   "report",  "invoice",   "letter",  "quarterly", "figures",
        "were",    "reviewed", "and",     "approved",  "by",      "committee", "before",
        "filing",  "please",   "find",    "enclosed",  "copies",  "of",        "our",
        "records", "for",      "your",    "attention", "account", "number",    "meeting",
        "notes",   "summary",  "results", "shipment",  "order",   "delivery",  "customer"};
    // mt19937 gives the same sequence everywhere, so a seed always yields the same text.
    std::mt19937 random(seed);
    std::string text;
    for (int line = 0; line < lines; ++line) {
        std::string current;
        // Words are added until a line reaches at least 72 characters, and a final word is then
        // appended.
        while (current.size() < 72)
            current += words[random() % words.size()] + " ";
        // About one line in five ends in "Report.".
        text += current + (random() % 5 == 0 ? "Report." : "notes") + "\n";
    }
    return text;
}

std::string TextBlock(int lines, unsigned seed, int left, int top, int pointsize,
                      const std::string& colour)
{
    std::ostringstream arguments;
    // The spacing is integer division, so pointsize 42 gives 10.
    arguments << "-fill '" << colour << "' -font DejaVu-Serif -pointsize " << pointsize
              << " -interline-spacing " << pointsize / 4 << " -annotate +" << left << "+" << top
              << " " << Quoted(Prose(lines, seed));
    return arguments.str();
}

double MeasuredSkew(const std::filesystem::path& picture)
{
    std::istringstream output(
        RunTool("convert " + Quoted(picture) + " -deskew 40% -print '%[deskew:angle]' null:"));
    // If no number can be parsed, the test is marked failed but 1000 is still returned.
    double angle = 1000;
    output >> angle;
    EXPECT_TRUE(output) << "no angle measured for " << picture;
    return angle;
}

} // namespace pagewren::test
