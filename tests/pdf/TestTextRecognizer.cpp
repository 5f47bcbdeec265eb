// Text recognition while the scanner works: every page gets the text page of its own words, from
// helpers at low priority, one per processor; a helper that fails, crashes or hangs costs only its
// page's text; a text made for an earlier version of a page is never used; clearing the job
// leaves nothing written for it afterwards, and neither does forgetting a page; with
// straightening, a page fed askew is read as its straightened copy shows it.
#include "pdf/TextRecognizer.h"

#include "image/PageRotation.h"
#include "pdf/CleanCopy.h"

#include "PdfProbe.h"
#include "TestHome.h"
#include "TextPageFixtures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bound on every wait, so that a fault fails the test instead of hanging the suite.
constexpr auto kPatience = std::chrono::seconds(120);

// A running helper of this test process, as /proc shows it.
struct Helper {
    int pid = 0;
    int nice = 0;
    std::string environment;
    int threads = 0;
};

std::vector<Helper> runningHelpers()
{
    std::vector<Helper> helpers;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream statFile(entry.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos ||
            stat.substr(open + 1, close - open - 1) != "pagewren-ocr")
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> values;
        for (std::string value; fields >> value;)
            values.push_back(value);
        // After the name: state, parent, ... priority (16th field), nice (17th).
        if (values.size() < 17 || std::stoi(values[1]) != ::getpid())
            continue;
        Helper helper;
        helper.pid = std::stoi(name);
        helper.nice = std::stoi(values[16]);
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        helper.environment.assign(std::istreambuf_iterator<char>(environ), {});
        // A helper that is ending has no memory left to show its environment: it is gone.
        if (helper.environment.empty())
            continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Threads:", 0) == 0)
                helper.threads = std::stoi(line.substr(8));
        }
        helpers.push_back(helper);
    }
    return helpers;
}

class TextRecognizerTest : public HomeTest {
protected:
    TextRecognizer::Settings settings(std::vector<std::string> languages = {"eng"}) const
    {
        TextRecognizer::Settings s;
        s.program = PW_OCR_PROGRAM;
        s.languages = std::move(languages);
        s.processes = 2;
        s.pageLimit = std::chrono::seconds(60);
        return s;
    }

    // The sample pages, saved as the scanner saves them, img_001.tif on.
    std::vector<TextPage> savePages(std::size_t count)
    {
        const auto samples = SampleTexts();
        std::vector<TextPage> pages;
        for (std::size_t i = 0; i < count; ++i) {
            pages.push_back(DrawTextPage(samples[i % samples.size()]));
            SaveTextPage(pages.back(), pageName(i + 1));
        }
        return pages;
    }

    static std::string pageName(std::size_t number)
    {
        char name[32];
        std::snprintf(name, sizeof name, "img_%03zu.tif", number);
        return (fs::current_path() / name).string();
    }

    static StringList pageNames(std::size_t count)
    {
        StringList names;
        for (std::size_t i = 1; i <= count; ++i)
            names.push_back(pageName(i));
        return names;
    }

    // The words of a text page, as pdftotext reads them.
    static std::vector<std::string> wordsOfTextPage(const std::string& textPage)
    {
        const std::vector<std::string> texts = pageTexts(textPage);
        return texts.empty() ? std::vector<std::string>{} : SplitWords(texts.front());
    }
};

TEST_F(TextRecognizerTest, EveryPageGetsTheTextPageOfItsOwnWords)
{
    const std::vector<TextPage> pages = savePages(3);
    const StringList names = pageNames(3);
    std::vector<std::pair<int, int>> progress;
    StringList texts;
    {
        TextRecognizer recognizer(settings());
        // Pages 1 and 2 as the scanner saves them; page 3 was never added, as after a restart.
        recognizer.add(names[0]);
        recognizer.add(names[1]);
        texts = recognizer.finish(names,
                                  [&](int done, int total) { progress.emplace_back(done, total); });
        EXPECT_TRUE(recognizer.ready(names));
        EXPECT_EQ(recognizer.pending(), 0u);
        EXPECT_EQ(recognizer.unavailableReason(), "");
    }
    // Nothing but pages and their text pages: no temporary file left behind.
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator("."))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files,
              (std::set<std::string>{"img_001.tif", "img_002.tif", "img_003.tif",
                                     "img_001_TEXT.pdf", "img_002_TEXT.pdf", "img_003_TEXT.pdf"}));
    ASSERT_EQ(texts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(texts[i], TextRecognizer::TextPageName(names[i]));
        EXPECT_EQ(fs::path(texts[i]).filename().string(),
                  "img_00" + std::to_string(i + 1) + "_TEXT.pdf");
        EXPECT_GE(WordsFoundInOrder(WordsOf(pages[i]), wordsOfTextPage(texts[i])), 0.98);
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(3, 3));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(runningHelpers().empty()) << "the helpers end with the recognizer";
}

TEST_F(TextRecognizerTest, HelpersRunOnePerProcessorAtLowPriorityWithOneThread)
{
    savePages(6);
    const StringList names = pageNames(6);
    TextRecognizer recognizer(settings());
    for (const std::string& name : names)
        recognizer.add(name);
    errno = 0;
    const int ourNice = ::getpriority(PRIO_PROCESS, 0);
    std::size_t most = 0;
    std::set<int> seen;
    const auto deadline = Clock::now() + kPatience;
    while (recognizer.pending() > 0 && Clock::now() < deadline) {
        const std::vector<Helper> helpers = runningHelpers();
        most = std::max(most, helpers.size());
        for (const Helper& helper : helpers) {
            if (!seen.insert(helper.pid).second)
                continue;
            SCOPED_TRACE(helper.pid);
            EXPECT_EQ(helper.nice, std::min(ourNice + 10, 19));
            EXPECT_NE(helper.environment.find(std::string("\0OMP_THREAD_LIMIT=1\0", 20)),
                      std::string::npos);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(recognizer.pending(), 0u);
    EXPECT_GE(seen.size(), 1u);
    EXPECT_LE(most, 2u) << "two processors' worth of helpers";
    // Helpers serve page after page: far fewer starts than pages.
    EXPECT_LT(seen.size(), names.size());
    for (const Helper& helper : runningHelpers())
        EXPECT_EQ(helper.threads, 1) << "OpenMP kept to one thread";
}

TEST_F(TextRecognizerTest, ATextMadeForAnEarlierVersionOfThePageIsNotUsed)
{
    const auto samples = SampleTexts();
    const StringList names = pageNames(1);
    SaveTextPage(DrawTextPage(samples[0]), names[0]);
    TextRecognizer recognizer(settings());
    recognizer.add(names[0]);
    StringList texts = recognizer.finish(names);
    ASSERT_EQ(texts.size(), 1u);
    const TextPage first = DrawTextPage(samples[0]);
    EXPECT_GE(WordsFoundInOrder(WordsOf(first), wordsOfTextPage(texts[0])), 0.98);
    EXPECT_TRUE(recognizer.ready(names));

    // The scanner saves the page again with other words (a new file in its place).
    const TextPage second = DrawTextPage(samples[1]);
    SaveTextPage(second, names[0]);
    EXPECT_FALSE(recognizer.ready(names));
    texts = recognizer.finish(names);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_GE(WordsFoundInOrder(WordsOf(second), wordsOfTextPage(texts[0])), 0.98);
    EXPECT_LT(WordsFoundInOrder(WordsOf(first), wordsOfTextPage(texts[0])), 0.5);

    // A text page changed behind its back is made again too.
    fs::remove(texts[0]);
    EXPECT_FALSE(recognizer.ready(names));
    texts = recognizer.finish(names);
    EXPECT_TRUE(fs::exists(texts[0]));
}

TEST_F(TextRecognizerTest, APageWhoseTextFailsGoesWithoutItAndTheOthersKeepTheirs)
{
    struct Case {
        const char* name;
        const char* fault; // PAGEWREN_OCR_FAULT for the helpers, or none
        bool unreadable;   // page 2 is no picture
        bool blank;        // page 2 is paper without words
        bool page2HasText;
    };
    const Case cases[] = {
        {"helper crashes on page 2", "crash:img_002", false, false, false},
        {"helper hangs on page 2", "hang:img_002", false, false, false},
        {"page 2 cannot be read", nullptr, true, false, false},
        {"page 2 has no words", nullptr, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fs::current_path() / c.name;
        fs::create_directories(folder);
        const auto samples = SampleTexts();
        const StringList names{(folder / "img_001.tif").string(), (folder / "img_002.tif").string(),
                               (folder / "img_003.tif").string()};
        SaveTextPage(DrawTextPage(samples[0]), names[0]);
        if (c.unreadable)
            writeFile(names[1], "II*\0 not a picture after all");
        else
            SaveTextPage(DrawTextPage(c.blank ? std::vector<TextLine>{} : samples[1]), names[1]);
        SaveTextPage(DrawTextPage(samples[2]), names[2]);
        home.setVariable("PAGEWREN_OCR_FAULT",
                         c.fault ? std::optional<std::string>(c.fault) : std::nullopt);

        TextRecognizer::Settings s = settings();
        if (c.fault && std::string(c.fault).starts_with("hang"))
            s.pageLimit = std::chrono::seconds(20); // the hung helper is killed after this
        TextRecognizer recognizer(s);
        for (const std::string& name : names)
            recognizer.add(name);
        const StringList texts = recognizer.finish(names);
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0], TextRecognizer::TextPageName(names[0]));
        EXPECT_EQ(texts[2], TextRecognizer::TextPageName(names[2]));
        EXPECT_EQ(texts[1].empty(), !c.page2HasText) << texts[1];
        if (c.page2HasText) {
            EXPECT_EQ(wordsOfTextPage(texts[1]), std::vector<std::string>{});
        }
        EXPECT_GE(WordsFoundInOrder(WordsOf(DrawTextPage(samples[2])), wordsOfTextPage(texts[2])),
                  0.98);
        EXPECT_EQ(recognizer.unavailableReason(), "") << "one page's failure is not the helper's";
        // No temporary text page is left where a helper died.
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
    EXPECT_TRUE(runningHelpers().empty()) << "a hung helper is not left behind";
}

TEST_F(TextRecognizerTest, WithoutLanguageDataOrHelperNoPageGetsTextAndTheReasonIsKnown)
{
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> languages;
        bool emptyDataFolder;
        const char* reason; // a part of the reason
    };
    const Case cases[] = {
        {"language not installed", PW_OCR_PROGRAM, {"xyz"}, false, "xyz"},
        {"no language data at all", PW_OCR_PROGRAM, {"eng"}, true, "eng"},
        {"no helper program", "/nonexistent/pagewren-ocr", {"eng"}, false, "cannot start"},
    };
    fs::create_directories("no-data");
    const std::vector<TextPage> pages = savePages(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fs::absolute(c.name);
        fs::create_directories(folder);
        const StringList names{(folder / "img_001.tif").string(),
                               (folder / "img_002.tif").string()};
        SaveTextPage(pages[0], names[0]);
        SaveTextPage(pages[1], names[1]);
        home.setVariable("TESSDATA_PREFIX", c.emptyDataFolder
                                                ? std::optional(fs::absolute("no-data").string())
                                                : std::nullopt);
        TextRecognizer::Settings s = settings(c.languages);
        s.program = c.program;
        TextRecognizer recognizer(s);
        for (const std::string& name : names)
            recognizer.add(name);
        EXPECT_EQ(recognizer.finish(names), (StringList{"", ""}));
        EXPECT_NE(recognizer.unavailableReason().find(c.reason), std::string::npos)
            << recognizer.unavailableReason();
        EXPECT_FALSE(fs::exists(TextRecognizer::TextPageName(names[0])));

        // Other languages, the caller's choice, are tried afresh.
        if (!c.emptyDataFolder && c.program == PW_OCR_PROGRAM) {
            recognizer.setLanguages({"eng"});
            EXPECT_EQ(recognizer.unavailableReason(), "");
            const StringList texts = recognizer.finish(names);
            EXPECT_EQ(texts, (StringList{TextRecognizer::TextPageName(names[0]),
                                         TextRecognizer::TextPageName(names[1])}));
        }
    }
}

TEST_F(TextRecognizerTest, ClearStopsTheOldJobAndNothingIsWrittenForItAfterwards)
{
    savePages(4);
    const StringList names = pageNames(4);
    // Page 1 of this job never ends by itself.
    home.setVariable("PAGEWREN_OCR_FAULT", "hang:work/img_001");
    TextRecognizer::Settings s = settings();
    s.pageLimit = std::chrono::minutes(10);
    TextRecognizer recognizer(s);
    for (const std::string& name : names)
        recognizer.add(name);
    const auto deadline = Clock::now() + kPatience;
    while (runningHelpers().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(runningHelpers().empty());

    const auto started = Clock::now();
    recognizer.clear();
    // The hung page is not waited for: its helper was killed.
    EXPECT_LT(Clock::now() - started, std::chrono::minutes(5));
    EXPECT_EQ(recognizer.pending(), 0u);
    EXPECT_FALSE(recognizer.ready({names[0]}));

    // Whatever the helpers had made is forgotten, and what they had not made never comes.
    std::set<std::string> before;
    for (const auto& entry : fs::directory_iterator("."))
        before.insert(entry.path().filename().string());
    EXPECT_FALSE(before.contains("img_001_TEXT.pdf"));
    for (const Helper& helper : runningHelpers())
        EXPECT_EQ(::kill(helper.pid, 0), 0) << "only idle helpers remain";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::set<std::string> after;
    for (const auto& entry : fs::directory_iterator("."))
        after.insert(entry.path().filename().string());
    EXPECT_EQ(after, before);

    // The next job goes on with the same recognizer.
    fs::create_directories("next");
    const TextPage page = DrawTextPage(SampleTexts()[1]);
    SaveTextPage(page, "next/img_001.tif");
    const std::string next = fs::absolute("next/img_001.tif").string();
    recognizer.add(next);
    const StringList texts = recognizer.finish({next});
    EXPECT_GE(WordsFoundInOrder(WordsOf(page), wordsOfTextPage(texts.at(0))), 0.98);
}

// A page taken out of the job while its helper works on it (and never ends by itself): forget()
// kills the helper, nothing is written for the page afterwards, and the other pages keep their
// texts. A page whose text was made is no longer known either.
TEST_F(TextRecognizerTest, AForgottenPageGetsNoTextAndTheOthersKeepTheirs)
{
    savePages(3);
    const StringList names = pageNames(3);
    home.setVariable("PAGEWREN_OCR_FAULT", "hang:work/img_003");
    TextRecognizer::Settings s = settings();
    s.pageLimit = std::chrono::minutes(10);
    TextRecognizer recognizer(s);
    for (const std::string& name : names)
        recognizer.add(name);
    // Pages 1 and 2 done: a helper has taken page 3 meanwhile.
    recognizer.finish({names[0], names[1]});
    ASSERT_EQ(recognizer.pending(), 1u);

    const auto started = Clock::now();
    recognizer.forget(names[2]);
    EXPECT_LT(Clock::now() - started, std::chrono::minutes(5)) << "the hung page was waited for";
    EXPECT_EQ(recognizer.pending(), 0u);
    EXPECT_FALSE(recognizer.ready({names[2]}));
    EXPECT_TRUE(recognizer.ready({names[0], names[1]}));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(TextRecognizer::TextPageName(names[2])));

    recognizer.forget(names[1]);
    EXPECT_FALSE(recognizer.ready({names[1]}));
    EXPECT_TRUE(recognizer.ready({names[0]}));
    EXPECT_EQ(recognizer.pending(), 0u) << "a forgotten page is not read again by itself";
}

// With straightening, a page fed askew is read straightened, exactly as its copy is made: the
// words of its text page lie where they were drawn on the straight page. Turned on after the
// text was made the other way, the page is read again at once, not only at Close.
TEST_F(TextRecognizerTest, AStraightenedPageIsReadAsItsCopyShowsIt)
{
    if (!CleanCopy::CanStraighten())
        GTEST_SKIP() << "built without straightening";
    std::vector<TextLine> lines;
    for (const auto& sample : SampleTexts())
        lines.insert(lines.end(), sample.begin(), sample.end());
    const TextPage straight = DrawTextPage(lines, 1275, 1650);
    SaveTextPage({PageRotation::Rotated(straight.bitmap, 3), {}}, pageName(1));
    const StringList names = pageNames(1);
    constexpr double kPointsPerPixel = 72.0 / kTextPageDpi;

    TextRecognizer recognizer(settings());
    StringList texts = recognizer.finish(names);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_LT(WordsInPlace(straight, pageWords(texts[0]).at(0), kPointsPerPixel), 0.5)
        << "read straight without straightening";

    recognizer.setStraighten(true);
    EXPECT_FALSE(recognizer.ready(names));
    EXPECT_EQ(recognizer.pending(), 1u);
    texts = recognizer.finish(names);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_GE(WordsFoundInOrder(WordsOf(straight), wordsOfTextPage(texts[0])), 0.98);
    EXPECT_GE(WordsInPlace(straight, pageWords(texts[0]).at(0), kPointsPerPixel), 0.9);
}

} // namespace
} // namespace pagewren::test
