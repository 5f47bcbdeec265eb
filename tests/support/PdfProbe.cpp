/*
 * Wraps the command-line PDF tools (qpdf, pdfinfo, pdfimages, pdftoppm, pdftotext, ImageMagick's
 * convert and a node script around pdf.js) so that tests can ask what a written PDF holds. Each
 * probe builds a shell command through shellArg, runs it with mustRun and parses what the tool
 * prints or the file it writes. Files a tool writes go next to the PDF under a fixed suffix, so a
 * second call on the same PDF overwrites the first one's. Any tool that exits with a nonzero
 * status throws std::runtime_error, and the tool's output is kept in the message.
 */
#include "PdfProbe.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace pagewren::test {

namespace fs = std::filesystem;

namespace {

// Single-quotes the path as the tool sees it, so spaces in it survive the shell.
std::string shellArg(const fs::path& path)
{
    return "'" + toolPath(path) + "'";
}

// Returns the combined stdout and stderr, and throws on any nonzero status, including the -1 that
// runCommand reports when it cannot start the command or loses it.
std::string mustRun(const std::string& command)
{
    std::string output;
    const int status = runCommand(command, &output);
    if (status != 0)
        throw std::runtime_error(command + " failed (" + std::to_string(status) + "): " + output);
    return output;
}

// Reads binary PPM (P6) with 8-bit samples only, which is what pdftoppm and the "-depth 8" of
// decodeImage both produce.
Raster readPpm(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    Raster raster;
    in >> magic >> raster.width >> raster.height >> maxValue;
    // Binary samples start right after the single whitespace that follows maxValue; without this
    // get() every pixel would be shifted by one byte.
    in.get(); // the one blank after the header
    if (!in || magic != "P6" || maxValue != 255)
        throw std::runtime_error("not an 8-bit PPM file: " + path.string());
    // Three bytes per pixel, multiplied in size_t so large rasters do not overflow int; a 2x3
    // image needs 18 bytes.
    raster.rgb.resize(static_cast<std::size_t>(raster.width) * raster.height * 3);
    in.read(reinterpret_cast<char*>(raster.rgb.data()),
            static_cast<std::streamsize>(raster.rgb.size()));
    if (!in)
        throw std::runtime_error("short PPM file: " + path.string());
    return raster;
}

std::string unescapeXml(std::string text)
{
    // &amp; is replaced last, so "&amp;lt;" ends as the text "&lt;" instead of being decoded twice
    // into "<".
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
        for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
            text.replace(at, std::strlen(entity), plain);
    }
    return text;
}

} // namespace

bool qpdfCheck(const fs::path& pdf, std::string* report)
{
    // qpdf exits with 0 when clean and 3 when it only warns; warnings count as problems here.
    return runCommand("qpdf --check " + shellArg(pdf), report) == 0;
}

std::vector<PageSize> pageSizes(const fs::path& pdf)
{
    // Asks for the size line of pages 1 to 100000. The regex takes width and height in points from
    // each "Page N size: W x H pts" line, in the order pdfinfo prints them.
    const std::string output = mustRun("pdfinfo -f 1 -l 100000 " + shellArg(pdf));
    static const std::regex line(R"(Page +\d+ size: +([0-9.]+) x ([0-9.]+) pts)");
    std::vector<PageSize> sizes;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it)
        sizes.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    return sizes;
}

std::vector<ListedImage> listImages(const fs::path& pdf)
{
    std::istringstream output(mustRun("pdfimages -list " + shellArg(pdf)));
    std::string line;
    // The first two lines are the column header and its rule; data rows follow.
    std::getline(output, line); // column names
    std::getline(output, line); // rule
    std::vector<ListedImage> images;
    while (std::getline(output, line)) {
        std::istringstream fields(line);
        ListedImage image;
        std::string number, type, bpc, interpolate, object, generation;
        // Columns the struct does not keep are read into throwaway strings so that the later
        // fields line up.
        fields >> image.page >> number >> type >> image.width >> image.height >> image.colour >>
            image.components >> bpc >> image.encoding >> interpolate >> object >> generation >>
            image.xPpi >> image.yPpi;
        // A row that does not parse in full, such as a trailing blank line, leaves the stream
        // failed and is dropped.
        if (fields)
            images.push_back(image);
    }
    return images;
}

std::vector<std::string> extractJpegs(const fs::path& pdf, const fs::path& folder)
{
    fs::create_directories(folder);
    // pdfimages names its files from the "image" prefix. The folder should hold nothing else,
    // because every file in it is read back.
    mustRun("pdfimages -j " + shellArg(pdf) + " " + shellArg(folder / "image"));
    std::vector<fs::path> files{fs::directory_iterator(folder), fs::directory_iterator()};
    // The numbers in the names are zero-padded, so sorting by path gives the order in which
    // pdfimages wrote them.
    std::sort(files.begin(), files.end()); // image-000.jpg, image-001.jpg, ...
    std::vector<std::string> contents;
    for (const fs::path& file : files) {
        // pdfimages -j writes non-JPEG images in other formats; such a file fails the test but is
        // still returned, which keeps the indices aligned.
        EXPECT_EQ(file.extension(), ".jpg") << file;
        contents.push_back(readFile(file));
    }
    return contents;
}

Raster::Pixel Raster::at(int x, int y) const
{
    // Row-major with three bytes per pixel: width 4, x=1, y=2 gives (2*4+1)*3 = 27. at() throws
    // once the index runs past the end.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb.at(i), rgb.at(i + 1), rgb.at(i + 2)};
}

Raster renderPage(const fs::path& pdf, int page, int dpi)
{
    // With -singlefile, pdftoppm appends only ".ppm" to this prefix, with no page number, so the
    // name is known in advance.
    const fs::path prefix = fs::path(pdf).replace_extension("").string() + "-render";
    const std::string number = std::to_string(page);
    mustRun("pdftoppm -singlefile -r " + std::to_string(dpi) + " -f " + number + " -l " + number +
            " " + shellArg(pdf) + " " + shellArg(prefix));
    return readPpm(prefix.string() + ".ppm");
}

Raster decodeImage(const fs::path& picture)
{
    // The PPM is written beside the picture, and decoding again overwrites it.
    const fs::path ppm = picture.string() + ".ppm";
    // The format's prefix goes before the path, which under Wine is translated on its own.
    mustRun("convert " + shellArg(picture) + " -colorspace sRGB -depth 8 'ppm:" + toolPath(ppm) +
            "'");
    return readPpm(ppm);
}

std::string qdfText(const fs::path& pdf)
{
    // "-" sends the QDF to stdout, where mustRun captures it. With object streams disabled, each
    // object appears on its own in plain text.
    return mustRun("qpdf --qdf --object-streams=disable " + shellArg(pdf) + " -");
}

TextOperators textOperators(const fs::path& pdf)
{
    const std::string text = qdfText(pdf);
    TextOperators operators;
    // BT must stand between whitespace or the text's ends, so names such as "ABT" inside other
    // tokens are not counted.
    static const std::regex begin(R"((^|\s)BT(\s|$))");
    operators.textObjects = static_cast<int>(std::distance(
        std::sregex_iterator(text.begin(), text.end(), begin), std::sregex_iterator()));
    // Group 2 is the operand: "3 Tr" records 3.
    static const std::regex mode(R"((^|\s)(\d+)\s+Tr(\s|$))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), mode);
         it != std::sregex_iterator(); ++it)
        operators.renderModes.push_back(std::stoi((*it)[2]));
    return operators;
}

std::vector<std::string> pageTexts(const fs::path& pdf)
{
    const fs::path text = fs::path(pdf).replace_extension("").string() + "-text.txt";
    mustRun("pdftotext -enc UTF-8 " + shellArg(pdf) + " " + shellArg(text));
    const std::string all = readFile(text);
    std::vector<std::string> pages;
    std::size_t start = 0;
    // pdftotext ends every page with a form feed, so "a\fb\f" gives {"a", "b"}; anything after the
    // last form feed is not a page.
    for (std::size_t end; (end = all.find('\f', start)) != std::string::npos; start = end + 1)
        pages.push_back(all.substr(start, end - start));
    return pages;
}

std::vector<std::vector<PdfWord>> pageWords(const fs::path& pdf)
{
    const fs::path boxes = fs::path(pdf).replace_extension("").string() + "-words.html";
    mustRun("pdftotext -enc UTF-8 -bbox " + shellArg(pdf) + " " + shellArg(boxes));
    const std::string html = readFile(boxes);
    // One regex matches both the opening <page tag and each <word> element, so the matches arrive
    // in document order.
    static const std::regex item(
        R"re(<page |<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    std::vector<std::vector<PdfWord>> pages;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), item);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        // Only the <page alternative leaves group 1 unmatched, and it starts a new, empty page.
        if (!match[1].matched) {
            pages.emplace_back();
            continue;
        }
        if (pages.empty())
            throw std::runtime_error("a word before the first page in " + boxes.string());
        // Word text arrives XML-escaped inside the HTML and is unescaped here; the four
        // coordinates come from groups 1 to 4.
        pages.back().push_back({unescapeXml(match[5]), std::stod(match[1]), std::stod(match[2]),
                                std::stod(match[3]), std::stod(match[4])});
    }
    return pages;
}

PdfJsReading readWithPdfJs(const fs::path& pdf, const std::vector<std::string>& phrases)
{
    if (!fs::exists(fs::path(PW_PDFJS_DIR) / "node_modules/pdfjs-dist/package.json"))
        throw std::runtime_error("pdf.js is not installed in " PW_PDFJS_DIR
                                 ": run scripts/install-pdfjs");
    const fs::path result = fs::path(pdf).replace_extension("").string() + "-pdfjs.json";
    // The arguments are the script, the pdf.js folder, the PDF, the JSON file to write and then
    // one argument per phrase.
    std::string command = "node " + shellArg(fs::path(PW_TEST_SUPPORT_DIR) / "pdfjs_text.mjs") +
                          " " + shellArg(PW_PDFJS_DIR) + " " + shellArg(fs::absolute(pdf)) + " " +
                          shellArg(fs::absolute(result));
    for (const std::string& phrase : phrases)
        command += " " + shellArg(phrase);
    mustRun(command);
    const std::string json = readFile(result);
    // Malformed or missing JSON yields an empty object, and so an empty reading instead of an
    // exception.
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    PdfJsReading reading;
    for (const QJsonValue page : root.value("pages").toArray())
        reading.pages.push_back(page.toString().toStdString());
    const QJsonObject matches = root.value("matches").toObject();
    for (auto it = matches.begin(); it != matches.end(); ++it) {
        // The vector of each phrase holds one count per page, in the order the script lists them.
        std::vector<int>& counts = reading.matches[it.key().toStdString()];
        for (const QJsonValue count : it.value().toArray())
            counts.push_back(count.toInt());
    }
    return reading;
}

} // namespace pagewren::test
