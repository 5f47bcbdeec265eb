// A searchable PDF end to end: pages of known text as the scanner saves them, their JPEG copies,
// their text recognised by the real helper, and the PDF made by the real libleafpress, then read
// by poppler, qpdf and pdf.js as users' readers read it.
#include "pdf/PdfAssembly.h"
#include "pdf/TextRecognizer.h"

#include "PdfProbe.h"
#include "TestHome.h"
#include "TextPageFixtures.h"
#include "image/Resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;

// One pixel is 0.24 points, so a word drawn at x = 500 pixels lies at 120 points.
constexpr double kPointsPerPixel = 72.0 / 300; // the PDF's pages are at 300 dpi

// Counts non-overlapping matches, since each search resumes after the previous match: "aa" occurs
// twice in "aaaa".
int occurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++count;
    return count;
}

class SearchablePdfTest : public HomeTest {
protected:
    // The sample pages; the second one's file says 200 dpi, so its text page has another size
    // than its page in the PDF (always 300 dpi) and must be scaled to it.
    void SetUp() override
    {
        // Names are "img_00" plus the running count, so the first sample becomes img_001.tif.
        for (const auto& lines : SampleTexts()) {
            drawn.push_back(DrawTextPage(lines));
            const std::string name = "img_00" + std::to_string(drawn.size()) + ".tif";
            // Only the saved file gets 200 dpi and an empty word list; drawn keeps the original
            // page with its words for the comparisons.
            if (drawn.size() == 2) {
                Bitmap bitmap = drawn.back().bitmap;
                bitmap.setXPelsPerMeter(DpiToPelsPerMeter(200u));
                bitmap.setYPelsPerMeter(DpiToPelsPerMeter(200u));
                SaveTextPage({bitmap, {}}, name);
            } else {
                SaveTextPage(drawn.back(), name);
            }
            // Saved under a relative name in the current folder; the absolute path is what
            // CompressImages and the recognizer receive.
            pages.push_back(fs::absolute(name).string());
        }
        // All three pages must load, so copies and pages line up one to one.
        ASSERT_EQ(CompressImages(pages, copies), 3);
        TextRecognizer::Settings settings;
        settings.program = PW_OCR_PROGRAM;
        settings.languages = {"eng"};
        TextRecognizer recognizer(settings);
        // No add comes first: finish is handed all the pages and returns one text page path for
        // each, in order.
        texts = recognizer.finish(pages);
        ASSERT_EQ(texts.size(), 3u);
        // An empty entry would mean that page got no text.
        for (const std::string& text : texts)
            ASSERT_FALSE(text.empty());
    }

    std::vector<TextPage> drawn;
    StringList pages, copies, texts;
};

TEST_F(SearchablePdfTest, ReadersFindEveryPageWordsInReadingOrderWhereTheyWereDrawn)
{
    std::string error;
    CFileDir fileDir;
    // TextsOfCopies picks, for each copy, the text page of the page it was made from.
    ASSERT_TRUE(CreatePDF(copies, TextsOfCopies(pages, texts, copies, fileDir), "scan.pdf", error))
        << error;
    std::string report;
    EXPECT_TRUE(qpdfCheck("scan.pdf", &report)) << report;

    const std::vector<std::string> read = pageTexts("scan.pdf");
    const std::vector<std::vector<PdfWord>> boxes = pageWords("scan.pdf");
    ASSERT_EQ(read.size(), 3u);
    ASSERT_EQ(boxes.size(), 3u);
    std::size_t expectedWords = 0, foundWords = 0;
    for (std::size_t p = 0; p < 3; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const std::vector<std::string> words = WordsOf(drawn[p]);
        const double share = WordsFoundInOrder(words, SplitWords(read[p]));
        expectedWords += words.size();
        // The share is turned back into a word count, rounded to nearest: 0.98 of 50 words gives
        // 49.
        foundWords += static_cast<std::size_t>(share * static_cast<double>(words.size()) + 0.5);

        // Each word read, matched in order with the word drawn, lies where that word was drawn:
        // the boxes differ only by the font's own margins.
        std::size_t next = 0, placed = 0;
        for (const PdfWord& word : boxes[p]) {
            const std::vector<std::string> clean = SplitWords(word.text);
            // Boxes whose text splits into no words or into several words are not placed.
            if (clean.size() != 1)
                continue;
            std::size_t at = next;
            while (at < drawn[p].words.size() && SplitWords(drawn[p].words[at].text) != clean)
                ++at;
            // A word with no match after next is skipped, and next does not move.
            if (at == drawn[p].words.size())
                continue;
            next = at + 1;
            const DrawnWord& where = drawn[p].words[at];
            // The slack is a quarter of the word's font size: 3 points for a 12-point word.
            const double slack = 0.25 * where.points;
            SCOPED_TRACE(word.text);
            EXPECT_GE(word.xMin, where.left * kPointsPerPixel - slack);
            EXPECT_LE(word.xMax, where.right * kPointsPerPixel + slack);
            EXPECT_GE(word.yMin, where.top * kPointsPerPixel - slack);
            EXPECT_LE(word.yMax, where.bottom * kPointsPerPixel + slack);
            ++placed;
        }
        // At least 90% of the drawn words must be placed, using integer division: 45 words need
        // 40.
        EXPECT_GE(placed, words.size() * 9 / 10);
    }
    EXPECT_GE(static_cast<double>(foundWords), 0.98 * static_cast<double>(expectedWords));
}

TEST_F(SearchablePdfTest, PdfJsReadsTheWordsWithSpacesAndItsFindBarFindsPhrases)
{
    std::string error;
    CFileDir fileDir;
    ASSERT_TRUE(CreatePDF(copies, TextsOfCopies(pages, texts, copies, fileDir), "scan.pdf", error))
        << error;
    // Each of the first three phrases is on one page only; the fourth is on none.
    const std::vector<std::string> phrases{"committee approved the budget",
                                           "fifty sheets of letter paper", "summary of the results",
                                           "no such words anywhere"};
    const PdfJsReading reading = readWithPdfJs("scan.pdf", phrases);
    ASSERT_EQ(reading.pages.size(), 3u);
    for (std::size_t p = 0; p < 3; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        // Split at white space only: words run together where a space is missing.
        EXPECT_GE(WordsFoundInOrder(WordsOf(drawn[p]), SplitWords(reading.pages[p])), 0.98)
            << reading.pages[p];
    }
    // One count per page: phrase 0 is found once on page 1 and nowhere else.
    EXPECT_EQ(reading.matches.at(phrases[0]), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(reading.matches.at(phrases[1]), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(reading.matches.at(phrases[2]), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(reading.matches.at(phrases[3]), (std::vector<int>{0, 0, 0}));
}

TEST_F(SearchablePdfTest, TheTextIsInvisibleAndAddsLittleBesideTheUnchangedImages)
{
    std::string error;
    CFileDir fileDir;
    ASSERT_TRUE(CreatePDF(copies, "plain.pdf", error)) << error;
    ASSERT_TRUE(CreatePDF(copies, TextsOfCopies(pages, texts, copies, fileDir), "scan.pdf", error))
        << error;

    const std::vector<std::string> embedded = extractJpegs("scan.pdf", "images");
    ASSERT_EQ(embedded.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(embedded[i] == readFile(copies[i])) << "not the bytes of " << copies[i];

    const std::string objects = qdfText("scan.pdf");
    // A single embedded font is shared by all pages, and each page has one form XObject holding
    // its text.
    EXPECT_EQ(occurrences(objects, "/Subtype /Type0"), 1) << "the font once, for all pages";
    EXPECT_EQ(occurrences(objects, "/FontFile2"), 1);
    EXPECT_EQ(occurrences(objects, "/Subtype /Form"), 3) << "a text layer a page";
    const TextOperators operators = textOperators("scan.pdf");
    EXPECT_GE(operators.textObjects, 3);
    // Text render mode 3 in PDF neither fills nor strokes, so the words are present but not drawn.
    EXPECT_EQ(operators.renderModes, std::vector<int>(operators.textObjects, 3))
        << "every word in invisible ink";
    EXPECT_TRUE(textOperators("plain.pdf").renderModes.empty());

    const double plain = static_cast<double>(fs::file_size("plain.pdf"));
    const double searchable = static_cast<double>(fs::file_size("scan.pdf"));
    // Adding the text may grow the file by less than 5% over plain.pdf.
    EXPECT_LT(searchable, plain * 1.05) << plain << " bytes without text";
}

TEST_F(SearchablePdfTest, PagesWithoutTextOrWithAnUnusableOneKeepTheirImages)
{
    // Page 2 has no text; page 3's text page is damaged; page 1 keeps its own.
    writeFile("damaged_TEXT.pdf", readFile(texts[2]).substr(0, 200));
    CFileDir fileDir;
    StringList withText = TextsOfCopies(pages, texts, copies, fileDir);
    // An empty entry means the page has no text page.
    withText[1].clear();
    withText[2] = fs::absolute("damaged_TEXT.pdf").string();
    std::string error;
    ASSERT_TRUE(CreatePDF(copies, withText, "scan.pdf", error)) << error;
    std::string report;
    EXPECT_TRUE(qpdfCheck("scan.pdf", &report)) << report;
    const std::vector<std::string> embedded = extractJpegs("scan.pdf", "images");
    ASSERT_EQ(embedded.size(), 3u);
    const std::vector<std::string> read = pageTexts("scan.pdf");
    ASSERT_EQ(read.size(), 3u);
    EXPECT_GE(WordsFoundInOrder(WordsOf(drawn[0]), SplitWords(read[0])), 0.98);
    // Pages 2 and 3 carry no readable text, yet all three images were embedded above.
    EXPECT_EQ(SplitWords(read[1]), std::vector<std::string>{});
    EXPECT_EQ(SplitWords(read[2]), std::vector<std::string>{});
}

// The texts run parallel to the pages and the copies exist only for pages that loaded, so copies
// are matched to their pages by name. An empty texts list gives an empty entry for each copy.
TEST(TextsOfCopies, FollowTheCopiesOfThePagesThatCouldBeLoaded)
{
    CFileDir fileDir;
    const StringList pages{"/job/img_001.tif", "/job/img_002.tif", "/job/img_003.tif"};
    const StringList texts{"/job/img_001_TEXT.pdf", "", "/job/img_003_TEXT.pdf"};
    // Page 2 could not be loaded: no copy.
    const StringList copies{"/job/img_001_COMPRESSED.JPG", "/job/img_003_COMPRESSED.JPG"};
    EXPECT_EQ(TextsOfCopies(pages, texts, copies, fileDir),
              (StringList{"/job/img_001_TEXT.pdf", "/job/img_003_TEXT.pdf"}));
    EXPECT_EQ(TextsOfCopies(pages, {}, copies, fileDir), (StringList{"", ""}));
}

} // namespace
} // namespace pagewren::test
