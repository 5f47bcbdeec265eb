#pragma once

#include "PdfProbe.h"
#include "image/Bitmap.h"

#include <filesystem>
#include <string>
#include <vector>

namespace pagewren::test {

// Pages of known text for the tests of text recognition, drawn by the test itself: black words
// in DejaVu Sans (fonts-dejavu-core) on white paper, 24 bits, 300 dpi.

struct TextLine {
    int points = 12;
    std::string text;
};

// Where a word was drawn, in pixels from the page's top left corner: from the font's ascent above
// the baseline to its descent below.
struct DrawnWord {
    std::string text;
    double left = 0, top = 0, right = 0, bottom = 0;
    int points = 0;
};

struct TextPage {
    Bitmap bitmap;
    std::vector<DrawnWord> words; // in reading order
};

constexpr int kTextPageDpi = 300;

// Draws the lines one under the other from the top left margin, each in its own size.
TextPage DrawTextPage(const std::vector<TextLine>& lines, int width = 1275, int height = 750);

// A few different pages of plain sentences in several sizes, as an office letter has them.
std::vector<std::vector<TextLine>> SampleTexts();

// The words, in reading order.
std::vector<std::string> WordsOf(const TextPage& page);

// The words of a text, split at white space, without the punctuation around them.
std::vector<std::string> SplitWords(const std::string& text);

// The share of the expected words (0 to 1) that the found words give in the same order: the
// longest common subsequence of the two, punctuation around words left out.
double WordsFoundInOrder(const std::vector<std::string>& expected,
                         const std::vector<std::string>& found);

// The share of the page's words (0 to 1) that were read where they were drawn: each word read,
// matched in order with a word drawn, counts when its box lies within a quarter of the font's
// size of the drawn one. pointsPerPixel turns the page's pixels into the PDF's points.
double WordsInPlace(const TextPage& page, const std::vector<PdfWord>& read, double pointsPerPixel);

// Writes the page as the scanner session saves it (PackBits TIFF at 300 dpi).
void SaveTextPage(const TextPage& page, const std::filesystem::path& path);

} // namespace pagewren::test
