// Pages with their text under the image, through libleafpress's C interface: the words of a text
// page land on the image's page, scaled to it, in invisible ink; fonts that text pages share go
// into the PDF once; a text page that cannot be used costs only that page's text, never the PDF.
#include "leafpress/leafpress.h"

#include "JpegFixtures.h"
#include "PdfProbe.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;

// A path as the library takes it: the system's bytes, on Windows UTF-8.
std::string libraryPath(const fs::path& path)
{
    // u8string yields char8_t, so the bytes are copied one by one into the plain char string the C
    // interface takes.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The fields feed writeTextPage; the defaults give one 200 x 100 point page with "hello world" in
// Helvetica.
struct TextPageSpec {
    double width = 200, height = 100; // points
    std::string font = "/Type /Font /Subtype /Type1 /BaseFont /Helvetica";
    std::string words = "hello world";
    double x = 20, y = 50; // where the words start, from the bottom left
    std::string extraResources;
    std::string extraObject; // object 6, for extraResources to point at
    // Each page is listed in the page tree as a reference to the one page object 3, so 2 names
    // that same page twice.
    int pages = 1;
};

// The default text page with one thing changed.
template <typename Change>
TextPageSpec spec(Change change)
{
    // Starts from the defaults and applies the lambda, so a case states only what it changes.
    TextPageSpec result;
    change(result);
    return result;
}

// A small text page as a text recognition program writes one: words in invisible ink on a page,
// the font in the page's resources. The cross-reference table is computed, so the file is sound.
void writeTextPage(const fs::path& path, const TextPageSpec& spec)
{
    std::ostringstream content;
    // Render mode 3 is invisible ink; the words go into a literal string unescaped, so they must
    // hold no parentheses or backslashes.
    content << "BT 3 Tr /F1 12 Tf " << spec.x << ' ' << spec.y << " Td (" << spec.words
            << ") Tj ET\n";
    std::string kids;
    // Objects are numbered by position plus one; the page tree in slot 1 is filled in once the
    // kids are known.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    for (int p = 0; p < spec.pages; ++p) {
        kids += "3 0 R ";
    }
    objects[1] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(spec.pages) + " >>";
    std::ostringstream page;
    page << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << spec.width << ' ' << spec.height
         << "] /Resources << /Font << /F1 4 0 R >> " << spec.extraResources
         << " >> /Contents 5 0 R >>";
    // The push order makes the page object 3, the font 4, the content 5 and any extra object 6, as
    // the references expect.
    objects.push_back(page.str());
    objects.push_back("<< " + spec.font + " >>");
    // The length counts only the content bytes between the stream and endstream lines.
    objects.push_back("<< /Length " + std::to_string(content.str().size()) + " >>\nstream\n" +
                      content.str() + "endstream");
    if (!spec.extraObject.empty())
        objects.push_back(spec.extraObject);

    std::string pdf = "%PDF-1.5\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each offset is the byte position where the object's header starts; the first is 9, the
        // length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The table starts at object 0, the free entry, so it has one entry more than there are
    // objects; each entry is 20 bytes, as in 0000000009 00000 n.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    // startxref points at the xref keyword, and the size includes the free entry.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    writeFile(path, pdf);
}

// Counts matches that do not overlap: "aa" in "aaaa" counts 2; the searched text must not be
// empty, or the search would not advance.
int occurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++count;
    return count;
}

class TextLayerTest : public HomeTest {
protected:
    void SetUp() override
    {
        // A MakePDF without a path is refused but leaves the next document empty, as every MakePDF
        // does; the resolution then goes back to 300, which the page sizes below rely on.
        std::array<char, 300> ignored{};
        LPRS_MakePDF(nullptr, 0, ignored.data(), 4);
        ASSERT_EQ(LPRS_SetDPI(300), LPRS_OK);
    }

    static int make(const fs::path& pdf, std::string* message = nullptr)
    {
        // The zeroed buffer keeps the message terminated even when nothing is written; the 300
        // bytes match the buffer the program passes.
        std::array<char, 300> buffer{};
        const int code = LPRS_MakePDF(libraryPath(pdf).c_str(), 0, buffer.data(), 4);
        if (message)
            *message = buffer.data();
        return code;
    }
};

TEST_F(TextLayerTest, WordsLandOnTheImagePageScaledToItInInvisibleInk)
{
    // A 600 x 300 image at 300 dpi is a 144 x 72 point page; its text page is 200 x 100 points.
    makeJpeg("page.jpg", JpegKind::Rgb, 600, 300);
    writeTextPage("text.pdf", {});
    ASSERT_EQ(LPRS_AddImageWithText("page.jpg", "text.pdf"), LPRS_OK);
    std::string message;
    ASSERT_EQ(make("scan.pdf", &message), LPRS_OK) << message;

    std::string report;
    EXPECT_TRUE(qpdfCheck("scan.pdf", &report)) << report;
    const std::vector<PageSize> sizes = pageSizes("scan.pdf");
    ASSERT_EQ(sizes.size(), 1u);
    // 600 pixels at 300 dpi are 600 / 300 × 72 = 144 points.
    EXPECT_NEAR(sizes[0].width, 144, 0.01);
    const std::vector<std::vector<PdfWord>> words = pageWords("scan.pdf");
    ASSERT_EQ(words.size(), 1u);
    ASSERT_EQ(words[0].size(), 2u);
    EXPECT_EQ(words[0][0].text, "hello");
    EXPECT_EQ(words[0][1].text, "world");
    // x 20 of 200 is 14.4 of 144; the baseline at 50 of 100 is 36 of 72, i.e. 36 from the top.
    EXPECT_NEAR(words[0][0].xMin, 14.4, 0.1);
    // The bounds only check that the word sits on its baseline, since the glyph height follows the
    // scaled font size, 12 × 0.72 = 8.64 points.
    EXPECT_GT(words[0][0].yMax, 30);
    EXPECT_LT(words[0][0].yMin, 36);
    // The single mode 3 means the scaled content keeps its invisible ink and adds no other text
    // drawing.
    EXPECT_EQ(textOperators("scan.pdf").renderModes, std::vector<int>{3});
    const std::vector<std::string> embedded = extractJpegs("scan.pdf", "images");
    ASSERT_EQ(embedded.size(), 1u);
    EXPECT_TRUE(embedded[0] == readFile("page.jpg"));
}

TEST_F(TextLayerTest, FontsSharedByTextPagesGoIntoThePdfOnce)
{
    makeJpeg("page.jpg", JpegKind::Grey, 600, 300);
    writeTextPage("a.pdf", spec([](auto& s) { s.words = "first page"; }));
    writeTextPage("b.pdf", spec([](auto& s) { s.words = "second page"; }));
    writeTextPage("c.pdf", spec([](auto& s) {
                      s.font = "/Type /Font /Subtype /Type1 /BaseFont /Courier";
                      s.words = "third page";
                  }));
    // a, b and d write identical Helvetica dictionaries and c a Courier one, so the PDF should
    // hold two fonts for four text pages.
    writeTextPage("d.pdf", spec([](auto& s) { s.words = "fourth page"; }));
    for (const char* text : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"})
        ASSERT_EQ(LPRS_AddImageWithText("page.jpg", text), LPRS_OK);
    // A fifth page without text checks that pages without text sit beside pages with it; its
    // expected text is empty.
    ASSERT_EQ(LPRS_AddImage("page.jpg"), LPRS_OK);
    ASSERT_EQ(make("scan.pdf"), LPRS_OK);

    const std::string objects = qdfText("scan.pdf");
    EXPECT_EQ(occurrences(objects, "/BaseFont /Helvetica"), 1);
    EXPECT_EQ(occurrences(objects, "/BaseFont /Courier"), 1);
    const std::vector<std::string> texts = pageTexts("scan.pdf");
    ASSERT_EQ(texts.size(), 5u);
    const char* expected[] = {"first page", "second page", "third page", "fourth page", ""};
    for (std::size_t i = 0; i < 5; ++i) {
        std::string text = texts[i];
        // Extracted page text ends in blanks and newlines, which are trimmed before comparing.
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        EXPECT_EQ(text, expected[i]) << "page " << i + 1;
    }
}

TEST_F(TextLayerTest, ATextPageThatCannotBeUsedCostsOnlyItsPageText)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make; // writes the text page, or nothing
    };
    // Cases cover a text file that is absent, empty, not a PDF, two pages long, with a zero page
    // width, or holding an image besides the words.
    const Case cases[] = {
        {"missing", [](const fs::path&) {}},
        {"empty file", [](const fs::path& p) { writeFile(p, ""); }},
        {"no PDF", [](const fs::path& p) { writeFile(p, "hello world\n"); }},
        {"two pages",
         [](const fs::path& p) { writeTextPage(p, spec([](auto& s) { s.pages = 2; })); }},
        {"an empty page box",
         [](const fs::path& p) { writeTextPage(p, spec([](auto& s) { s.width = 0; })); }},
        {"a picture besides the words",
         [](const fs::path& p) {
             writeTextPage(p, spec([](auto& s) {
                               s.extraResources = "/XObject << /Im1 6 0 R >>";
                               // Object 6 is a 1 x 1 grey image with a one-byte stream, named in
                               // the page's resources.
                               s.extraObject =
                                   "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                   "/ColorSpace /DeviceGray /BitsPerComponent 8 /Length 1 >>\n"
                                   "stream\n\x80\nendstream";
                           }));
         }},
    };
    makeJpeg("page.jpg", JpegKind::Rgb, 300, 150);
    writeTextPage("good.pdf", spec([](auto& s) { s.words = "kept words"; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own file; the missing case writes nothing, so its name never
        // exists.
        const fs::path text = std::string(c.name) + ".pdf";
        c.make(text);
        // A good text page comes first, so its words must survive the bad one on the following
        // page.
        ASSERT_EQ(LPRS_AddImageWithText("page.jpg", "good.pdf"), LPRS_OK);
        ASSERT_EQ(LPRS_AddImageWithText("page.jpg", libraryPath(text).c_str()), LPRS_OK);
        const fs::path pdf = std::string(c.name) + "-scan.pdf";
        std::string message;
        // The bad text page must not fail the PDF: the result is still OK, with both images.
        ASSERT_EQ(make(pdf, &message), LPRS_OK) << message;
        std::string report;
        EXPECT_TRUE(qpdfCheck(pdf, &report)) << report;
        EXPECT_EQ(extractJpegs(pdf, std::string(c.name) + "-images").size(), 2u);
        const std::vector<std::string> texts = pageTexts(pdf);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_NE(texts[0].find("kept words"), std::string::npos) << texts[0];
        // The second page keeps only blanks and newlines as text.
        EXPECT_EQ(texts[1].find_first_not_of(" \n"), std::string::npos) << texts[1];
    }
}

TEST_F(TextLayerTest, AnImageWithoutPathFailsThePdfAndNoTextPageIsNeeded)
{
    makeJpeg("page.jpg", JpegKind::Rgb, 300, 150);
    // The add is refused, and the following make fails with the path message without ever opening
    // text.pdf, which was never written.
    EXPECT_EQ(LPRS_AddImageWithText(nullptr, "text.pdf"), LPRS_INVALID_PARAMETER);
    std::string message;
    EXPECT_EQ(make("scan.pdf", &message), LPRS_INVALID_PARAMETER);
    EXPECT_NE(message.find("without a path"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists("scan.pdf"));

    EXPECT_EQ(LPRS_AddImageWithText("", nullptr), LPRS_INVALID_PARAMETER);
    // The refused add fails this make as well; the failed make leaves the next document empty, so
    // the two adds below make exactly two pages.
    EXPECT_EQ(make("scan.pdf"), LPRS_INVALID_PARAMETER);

    // No text page: the page is as LPRS_AddImage makes it.
    EXPECT_EQ(LPRS_AddImageWithText("page.jpg", nullptr), LPRS_OK);
    EXPECT_EQ(LPRS_AddImageWithText("page.jpg", ""), LPRS_OK);
    ASSERT_EQ(make("scan.pdf"), LPRS_OK);
    EXPECT_EQ(extractJpegs("scan.pdf", "images").size(), 2u);
    // Neither a null nor an empty text path adds any text object.
    EXPECT_EQ(textOperators("scan.pdf").textObjects, 0);
}

} // namespace
} // namespace pagewren::test
