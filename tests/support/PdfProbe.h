#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pagewren::test {

// What poppler's and qpdf's command-line tools say about a PDF.

// Runs `qpdf --check`; true when it finds no problem. Its report goes to `report`.
bool qpdfCheck(const std::filesystem::path& pdf, std::string* report);

struct PageSize {
    double width = 0;
    double height = 0;
};
// The size in points of every page, from pdfinfo.
std::vector<PageSize> pageSizes(const std::filesystem::path& pdf);

// One row of `pdfimages -list`.
struct ListedImage {
    int page = 0;
    int width = 0;
    int height = 0;
    std::string colour; // gray, rgb, cmyk
    int components = 0;
    std::string encoding;
    int xPpi = 0;
    int yPpi = 0;
};
std::vector<ListedImage> listImages(const std::filesystem::path& pdf);

// The JPEG streams as `pdfimages -j` writes them out, in page order.
std::vector<std::string> extractJpegs(const std::filesystem::path& pdf,
                                      const std::filesystem::path& folder);

// An 8-bit RGB raster.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    struct Pixel {
        int r, g, b;
    };
    Pixel at(int x, int y) const;
};
// One page rendered by pdftoppm at `dpi`.
Raster renderPage(const std::filesystem::path& pdf, int page, int dpi);
// A picture file decoded by ImageMagick into sRGB.
Raster decodeImage(const std::filesystem::path& picture);

// The whole PDF as qpdf's QDF form shows it: every object in plain text, streams uncompressed.
std::string qdfText(const std::filesystem::path& pdf);

// How text is drawn in a PDF's content: text objects (BT), and text render modes set (the number
// before each "Tr" operator; 3 is invisible).
struct TextOperators {
    int textObjects = 0;
    std::vector<int> renderModes;
};
TextOperators textOperators(const std::filesystem::path& pdf);

// The text of every page as pdftotext reads it, in its reading order.
std::vector<std::string> pageTexts(const std::filesystem::path& pdf);

// One word of `pdftotext -bbox`: its box in points from the page's top left corner.
struct PdfWord {
    std::string text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};
// The words of every page, in pdftotext's reading order.
std::vector<std::vector<PdfWord>> pageWords(const std::filesystem::path& pdf);

// What pdf.js (npm pdfjs-dist, installed by scripts/install-pdfjs) makes of a PDF, as a web
// browser shows it: the text of every page from its text layer (a line break where an item ends
// a line), and for each phrase how many times the viewer's find bar finds it on each page.
struct PdfJsReading {
    std::vector<std::string> pages;
    std::map<std::string, std::vector<int>> matches;
};
PdfJsReading readWithPdfJs(const std::filesystem::path& pdf,
                           const std::vector<std::string>& phrases = {});

} // namespace pagewren::test
