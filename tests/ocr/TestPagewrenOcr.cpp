// The recognition helper as a program: what it lists, what it writes for one page, and how it
// answers when it cannot work. The pool that runs it is tested in the PDF layer.
#include "PdfProbe.h"
#include "TestHome.h"
#include "TextPageFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;

// Builds the shell command that runs the helper: OMP_THREAD_LIMIT=1 keeps it to one OpenMP thread,
// and the single quotes keep a program path with spaces in one word.
std::string helper(const std::string& arguments)
{
    return "OMP_THREAD_LIMIT=1 '" PW_OCR_PROGRAM "' " + arguments;
}

// Lists only the file names directly in the folder, without recursing, so tests can compare whole
// folder contents as sets.
std::set<std::string> listing(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class PagewrenOcrTest : public HomeTest {};

TEST_F(PagewrenOcrTest, ListsTheInstalledLanguagesOnly)
{
    std::string output;
    // The helper prints one language per line, so each line of output becomes one set entry.
    ASSERT_EQ(runCommand(helper("--list-languages"), &output), 0) << output;
    std::istringstream lines(output);
    std::set<std::string> languages;
    for (std::string line; std::getline(lines, line);)
        languages.insert(line);
    EXPECT_TRUE(languages.contains("eng")) << output;
    EXPECT_FALSE(languages.contains("osd")) << "orientation data is no language";

    // An empty data folder still counts as success: exit code 0 with no languages printed.
    fs::create_directories("no-data");
    home.setVariable("TESSDATA_PREFIX", fs::absolute("no-data").string());
    ASSERT_EQ(runCommand(helper("--list-languages"), &output), 0) << output;
    EXPECT_EQ(output, "");
}

TEST_F(PagewrenOcrTest, WritesThePageWordsAsAnInvisibleTextPageOfTheImageSize)
{
    const TextPage page = DrawTextPage(SampleTexts()[0]);
    SaveTextPage(page, "img_001.tif");
    std::string output;
    ASSERT_EQ(runCommand(helper("--languages eng img_001.tif img_001_TEXT.pdf"), &output), 0)
        << output;
    EXPECT_EQ(listing("."), (std::set<std::string>{"img_001.tif", "img_001_TEXT.pdf"}));

    std::string report;
    EXPECT_TRUE(qpdfCheck("img_001_TEXT.pdf", &report)) << report;
    const std::vector<PageSize> sizes = pageSizes("img_001_TEXT.pdf");
    ASSERT_EQ(sizes.size(), 1u);
    // Points are pixels times 72 over the dpi; for example, 2550 pixels at 300 dpi give 612
    // points, within half a point.
    EXPECT_NEAR(sizes[0].width, page.bitmap.width() * 72.0 / kTextPageDpi, 0.5);
    EXPECT_NEAR(sizes[0].height, page.bitmap.height() * 72.0 / kTextPageDpi, 0.5);
    const std::vector<std::string> texts = pageTexts("img_001_TEXT.pdf");
    ASSERT_EQ(texts.size(), 1u);
    // At least 98% of the drawn words must come back in their order, which allows for a few
    // misread words.
    EXPECT_GE(WordsFoundInOrder(WordsOf(page), SplitWords(texts[0])), 0.98) << texts[0];
    // Nothing of it shows: every text object draws in invisible ink.
    const TextOperators operators = textOperators("img_001_TEXT.pdf");
    EXPECT_GE(operators.textObjects, 1);
    // Rendering mode 3 is invisible text in PDF, and each text object must use it, so the vector
    // holds one 3 per object.
    EXPECT_EQ(operators.renderModes, std::vector<int>(operators.textObjects, 3));
}

TEST_F(PagewrenOcrTest, FailuresLeaveNoTextPageAndNoTemporaryFile)
{
    struct Case {
        const char* name;
        std::string arguments;
        int exitCode;
    };
    SaveTextPage(DrawTextPage(SampleTexts()[1]), "img_001.tif");
    writeFile("img_002.tif", "II*\0 this is no picture");
    fs::create_directories("no-data");
    // Failures while working exit with 1, while wrong command lines exit with 2.
    const Case cases[] = {
        {"page missing", "--languages eng img_009.tif out.pdf", 1},
        {"page unreadable", "--languages eng img_002.tif out.pdf", 1},
        {"folder missing", "--languages eng img_001.tif absent/out.pdf", 1},
        {"language missing", "--languages xyz img_001.tif out.pdf", 1},
        {"no page named", "--languages eng img_001.tif", 2},
        {"unknown option", "--fast --languages eng img_001.tif out.pdf", 2},
    };
    // The snapshot is taken after the fixture files exist, so any output or temporary file left by
    // a failing run shows up as a difference.
    const std::set<std::string> before = listing(".");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(runCommand(helper(c.arguments), &output), c.exitCode) << output;
        EXPECT_EQ(listing("."), before);
    }
}

TEST_F(PagewrenOcrTest, ServesPagesUntilItsInputEnds)
{
    SaveTextPage(DrawTextPage(SampleTexts()[2]), "img_001.tif");
    SaveTextPage(DrawTextPage({}), "img_002.tif");
    writeFile("img_003.tif", "not a picture");
    std::string requests;
    for (const char* page : {"img_001", "img_002", "img_003"})
        requests += std::string(page) + ".tif" + '\0' + page + "_TEXT.pdf" + '\0';
    writeFile("requests", requests);

    std::string output;
    ASSERT_EQ(runCommand(helper("--serve --languages eng < requests 2>/dev/null"), &output), 0);
    std::istringstream lines(output);
    std::vector<std::string> answers;
    for (std::string line; std::getline(lines, line);)
        answers.push_back(line);
    // One "ready" line plus one answer for each of the three requests makes four lines.
    ASSERT_EQ(answers.size(), 4u) << output;
    EXPECT_EQ(answers[0], "ready");
    const std::size_t words = WordsOf(DrawTextPage(SampleTexts()[2])).size();
    EXPECT_EQ(answers[1], "ok " + std::to_string(words));
    EXPECT_EQ(answers[2], "ok 0") << "a blank page has a text page without words";
    // rfind with position 0 only matches at the start, so this checks that the answer begins with
    // "failed ".
    EXPECT_EQ(answers[3].rfind("failed ", 0), 0u) << answers[3];
    EXPECT_TRUE(fs::exists("img_001_TEXT.pdf"));
    EXPECT_TRUE(fs::exists("img_002_TEXT.pdf"));
    // An unreadable page leaves no text page behind, while the pages before it keep theirs.
    EXPECT_FALSE(fs::exists("img_003_TEXT.pdf"));

    fs::create_directories("no-data");
    home.setVariable("TESSDATA_PREFIX", fs::absolute("no-data").string());
    // With no language data, serve mode exits with 3 and one "unavailable" line naming the missing
    // language, instead of a "ready" line.
    EXPECT_EQ(runCommand(helper("--serve --languages eng < requests 2>/dev/null"), &output), 3);
    EXPECT_EQ(output.rfind("unavailable ", 0), 0u) << output;
    EXPECT_NE(output.find("eng"), std::string::npos) << output;
}

} // namespace
} // namespace pagewren::test
