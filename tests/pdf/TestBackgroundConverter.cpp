// Copies made while the scanner works end in the same PDF as copies made at Close: the same pages
// in the same order with the same pixels, only smaller; whatever was not made ahead, or changed
// since, is made at Close, and a job closes with CompressImages' own list and failure.

#include "image/DWImage.h"
#include "image/ImageFile.h"
#include "pdf/BackgroundConverter.h"
#include "pdf/CleanCopy.h"
#include "pdf/PageCompressor.h"
#include "pdf/PdfAssembly.h"
#include "util/Error.h"

#include "ImageTestSupport.h"
#include "PageFixtures.h"
#include "PdfProbe.h"
#include "ScannedPageFixtures.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;
using Priority = BackgroundConverter::Priority;

// Bound on every wait, so that a fault fails the test instead of hanging the suite.
constexpr auto kPatience = std::chrono::seconds(120);

// Counts the conversions made ahead and lets a test hold chosen pages until it opens the gate.
class Gate {
public:
    BackgroundConverter::Convert ahead(std::set<std::string> held = {})
    {
        return [this, held = std::move(held)](TDWImage& image, const std::string& page,
                                              const std::string& copy) {
            {
                std::unique_lock lock(m_mutex);
                m_started.push_back(page);
                ++m_running;
                m_peak = std::max(m_peak, m_running);
                m_documents.insert(&image);
                m_changed.notify_all();
                if (held.contains(page))
                    m_changed.wait_for(lock, kPatience, [this] { return m_open; });
            }
            bool written = false;
            try {
                written = BackgroundConverter::WriteCopyAhead(image, page, copy);
            } catch (...) {
            }
            const std::lock_guard lock(m_mutex);
            --m_running;
            ++m_finished;
            m_changed.notify_all();
            return written;
        };
    }

    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // False when the count was not reached in time.
    bool waitForStarted(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_started.size() >= count; });
    }
    bool waitForFinished(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_finished >= count; });
    }
    std::vector<std::string> started() const
    {
        const std::lock_guard lock(m_mutex);
        return m_started;
    }
    std::size_t finished() const
    {
        const std::lock_guard lock(m_mutex);
        return m_finished;
    }
    std::size_t peak() const
    {
        const std::lock_guard lock(m_mutex);
        return m_peak;
    }
    std::size_t documents() const
    {
        const std::lock_guard lock(m_mutex);
        return m_documents.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    std::vector<std::string> m_started;
    std::size_t m_running = 0;
    std::size_t m_peak = 0;
    std::size_t m_finished = 0;
    std::set<const TDWImage*> m_documents;
};

// Waits, within kPatience, until no more than `pending` pages are queued or being converted.
bool waitUntilPending(const BackgroundConverter& converter, std::size_t pending)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (converter.pending() > pending) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string pageName(int number)
{
    const std::string digits = std::to_string(number);
    return "img_" + std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits + ".tif";
}

std::string copyOf(const std::string& page)
{
    const fs::path path(page);
    return (path.parent_path() / (path.stem().string() + "_COMPRESSED.JPG")).string();
}

// What CompressImages writes for a page: the copy made at Close.
std::string copyMadeAtClose(const std::string& page, const fs::path& into)
{
    TDWImage image;
    EXPECT_TRUE(PageCompressor::WriteJpegCopy(image, page, into.string()));
    return readFile(into);
}

bool isBaseline(const std::string& jpeg)
{
    const auto segments = JpegSegmentsBesidesHuffmanTables(jpeg);
    const bool sof0 = std::any_of(segments.begin(), segments.end(), [](const std::string& s) {
        return s.compare(0, 2, "\xff\xc0") == 0;
    });
    const bool other = std::any_of(segments.begin(), segments.end(), [](const std::string& s) {
        const auto marker = static_cast<unsigned char>(s[1]);
        return marker >= 0xc1 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
               marker != 0xcc;
    });
    return sof0 && !other;
}

class BackgroundConverterTest : public HomeTest {
protected:
    // A job folder of scanner pages of different sizes (so each copy shows its page) and one
    // grey page, which takes the image document's way.
    StringList makeJob(const fs::path& folder, int count)
    {
        fs::create_directories(folder);
        StringList pages;
        for (int i = 1; i <= count; ++i) {
            const fs::path page = folder / pageName(i);
            if (i == 3)
                RunTool("convert -size 97x61 gradient:black-white -depth 8 -density 300 "
                        "-units PixelsPerInch -compress RLE " +
                        Quoted(page));
            else
                MakePage(page, 120 + 7 * i, 90 + 3 * i);
            pages.push_back(page.string());
        }
        return pages;
    }

    // The same job in another folder.
    StringList copyJob(const StringList& pages, const fs::path& folder)
    {
        fs::create_directories(folder);
        StringList copied;
        for (const std::string& page : pages) {
            const fs::path target = folder / fs::path(page).filename();
            if (fs::exists(page))
                fs::copy(page, target, fs::copy_options::recursive);
            copied.push_back(target.string());
        }
        return copied;
    }

    CFileDir fileDir;
};

TEST_F(BackgroundConverterTest, PdfOfCopiesMadeAheadHasThePagesOfThePdfMadeAtClose)
{
    const StringList pages = makeJob(home.work() / "ahead", 5);
    const StringList samePages = copyJob(pages, home.work() / "atclose");
    Gate gate;
    BackgroundConverter converter(2, Priority::Low, gate.ahead());
    for (const std::string& page : pages)
        converter.add(page);
    ASSERT_TRUE(waitUntilPending(converter, 0));
    ASSERT_EQ(gate.finished(), pages.size());

    StringList ahead{"left over"};
    EXPECT_EQ(converter.finish(pages, ahead, fileDir), 5);
    StringList atClose;
    EXPECT_EQ(CompressImages(samePages, atClose, fileDir), 5);

    ASSERT_EQ(ahead.size(), atClose.size());
    for (std::size_t i = 0; i < ahead.size(); ++i) {
        SCOPED_TRACE(ahead[i]);
        EXPECT_EQ(ahead[i], copyOf(pages[i]));
        const std::string madeAhead = readFile(ahead[i]);
        const std::string madeAtClose = readFile(atClose[i]);
        EXPECT_TRUE(isBaseline(madeAhead));
        EXPECT_NE(madeAhead, madeAtClose) << "not made ahead with tables of its own";
        EXPECT_LE(madeAhead.size(), madeAtClose.size());
        EXPECT_TRUE(JpegSegmentsBesidesHuffmanTables(madeAhead) ==
                    JpegSegmentsBesidesHuffmanTables(madeAtClose))
            << "more than the Huffman tables differ";
        const ImageReadResult a = ReadImageFile(ahead[i]);
        const ImageReadResult b = ReadImageFile(atClose[i]);
        ASSERT_TRUE(a.ok() && b.ok()) << a.error << b.error;
        EXPECT_TRUE(a.bitmap == b.bitmap) << CompareColours(a.bitmap, b.bitmap);
    }

    const fs::path aheadPdf = home.work() / "ahead.pdf";
    const fs::path atClosePdf = home.work() / "atclose.pdf";
    std::string error;
    ASSERT_TRUE(CreatePDF(ahead, aheadPdf.string(), error)) << error;
    ASSERT_TRUE(CreatePDF(atClose, atClosePdf.string(), error)) << error;
    std::string report;
    EXPECT_TRUE(qpdfCheck(aheadPdf, &report)) << report;
    const std::vector<std::string> embedded = extractJpegs(aheadPdf, home.work() / "images");
    ASSERT_EQ(embedded.size(), ahead.size());
    for (std::size_t i = 0; i < ahead.size(); ++i)
        EXPECT_TRUE(embedded[i] == readFile(ahead[i])) << "page " << i + 1;
    const std::vector<PageSize> aheadSizes = pageSizes(aheadPdf);
    const std::vector<PageSize> atCloseSizes = pageSizes(atClosePdf);
    ASSERT_EQ(aheadSizes.size(), atCloseSizes.size());
    for (std::size_t i = 0; i < aheadSizes.size(); ++i) {
        EXPECT_DOUBLE_EQ(aheadSizes[i].width, atCloseSizes[i].width);
        EXPECT_DOUBLE_EQ(aheadSizes[i].height, atCloseSizes[i].height);
    }
    for (int page = 1; page <= 5; ++page) {
        const Raster a = renderPage(aheadPdf, page, 72);
        const Raster b = renderPage(atClosePdf, page, 72);
        EXPECT_TRUE(a.width == b.width && a.height == b.height && a.rgb == b.rgb)
            << "page " << page << " renders differently";
    }
}

// What happens to a page or its copy after the copy was made ahead, and whether Close then keeps
// the copy made ahead or makes a fresh one.
struct AfterTheCopy {
    const char* name;
    std::function<void(const fs::path& page, const fs::path& copy)> change;
    bool keepsCopyMadeAhead;
    int width;
    int dpi;
};

void PrintTo(const AfterTheCopy& row, std::ostream* out)
{
    *out << row.name;
}

const AfterTheCopy kAfterTheCopy[] = {
    {"Nothing", [](const fs::path&, const fs::path&) {}, true, 200, 300},
    {"PageRewrittenLarger", [](const fs::path& page, const fs::path&) { MakePage(page, 230, 100); },
     false, 230, 300},
    // The same number of bytes: only the file's identity and time tell.
    {"PageRewrittenSameSize",
     [](const fs::path& page, const fs::path&) {
         const auto size = fs::file_size(page);
         MakePage(page, 200, 100, 200);
         EXPECT_EQ(fs::file_size(page), size);
     },
     false, 200, 200},
    {"CopyRemoved", [](const fs::path&, const fs::path& copy) { fs::remove(copy); }, false, 200,
     300},
    {"CopyReplaced",
     [](const fs::path&, const fs::path& copy) {
         ASSERT_TRUE(WriteImageFile(MakePattern(PatternKind::Rgb, 20, 10), copy.string(),
                                    {ImageCompression::Jpeg, 60})
                         .ok());
     },
     false, 200, 300},
};

class AfterTheCopyTest : public BackgroundConverterTest,
                         public ::testing::WithParamInterface<AfterTheCopy> {};

TEST_P(AfterTheCopyTest, CloseMakesAFreshCopyOnlyWhenTheOldOneIsNotThePages)
{
    const fs::path page = home.work() / "job" / "img_001.tif";
    const fs::path copy = home.work() / "job" / "img_001_COMPRESSED.JPG";
    fs::create_directories(page.parent_path());
    MakePage(page, 200, 100);
    Gate gate;
    BackgroundConverter converter(1, Priority::Low, gate.ahead());
    converter.add(page.string());
    ASSERT_TRUE(waitUntilPending(converter, 0));
    const std::string madeAhead = readFile(copy);

    GetParam().change(page, copy);
    StringList copies;
    EXPECT_EQ(converter.finish({page.string()}, copies, fileDir), 1);

    EXPECT_EQ(copies, StringList{copy.string()});
    const PictureFacts facts = Identify(copy);
    EXPECT_EQ(facts.width, GetParam().width);
    EXPECT_EQ(facts.xDpi, GetParam().dpi);
    if (GetParam().keepsCopyMadeAhead)
        EXPECT_TRUE(readFile(copy) == madeAhead) << "the copy made ahead was replaced";
    else
        EXPECT_TRUE(readFile(copy) == copyMadeAtClose(page.string(), home.work() / "fresh.JPG"))
            << "not a fresh copy";
    EXPECT_EQ(gate.started().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Changes, AfterTheCopyTest, ::testing::ValuesIn(kAfterTheCopy),
                         [](const auto& row) { return std::string(row.param.name); });

// Close waits for the page being converted and keeps its copy; the pages still queued are taken
// out of the queue and converted at once, the way CompressImages converts them.
TEST_F(BackgroundConverterTest, FinishWaitsForThePageInFlightAndConvertsTheQueuedOnes)
{
    const StringList pages = makeJob(home.work() / "job", 5);
    Gate gate;
    BackgroundConverter converter(1, Priority::Low, gate.ahead({pages[0]}));
    for (const std::string& page : pages)
        converter.add(page);
    ASSERT_TRUE(gate.waitForStarted(1));

    StringList copies;
    std::vector<std::pair<int, int>> progress;
    int listed = -1;
    std::thread closing([&] {
        listed = converter.finish(pages, copies, fileDir, [&](int ready, int total) {
            progress.emplace_back(ready, total);
        });
    });
    ASSERT_TRUE(waitUntilPending(converter, 1)); // the page in flight
    gate.open();
    closing.join();

    EXPECT_EQ(listed, 5);
    StringList expected;
    for (const std::string& page : pages)
        expected.push_back(copyOf(page));
    EXPECT_EQ(copies, expected);
    EXPECT_EQ(gate.started(), StringList{pages[0]}) << "a queued page was converted ahead";
    EXPECT_EQ(gate.finished(), 1u);
    const std::string first = readFile(copies[0]);
    EXPECT_NE(first, copyMadeAtClose(pages[0], home.work() / "fresh.JPG"))
        << "the copy made ahead was not kept";
    for (std::size_t i = 1; i < pages.size(); ++i) {
        EXPECT_TRUE(readFile(copies[i]) == copyMadeAtClose(pages[i], home.work() / "fresh.JPG"))
            << copies[i];
    }
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
}

// Pages that cannot be read fail ahead; Close then lists what CompressImages lists for the same
// job.
struct BadPage {
    const char* name;
    std::function<void(const fs::path& page)> make;
};

void PrintTo(const BadPage& row, std::ostream* out)
{
    *out << row.name;
}

const BadPage kBadPages[] = {
    {"Missing", [](const fs::path&) {}},
    {"NotAnImage", [](const fs::path& page) { writeFile(page, "scanner notes, not a picture"); }},
    {"Empty", [](const fs::path& page) { writeFile(page, ""); }},
    {"Folder", [](const fs::path& page) { fs::create_directories(page / "inside"); }},
    {"Truncated",
     [](const fs::path& page) {
         MakePage(page, 300, 200);
         fs::resize_file(page, fs::file_size(page) / 2);
     }},
};

class BadPageTest : public BackgroundConverterTest,
                    public ::testing::WithParamInterface<BadPage> {};

TEST_P(BadPageTest, CloseListsWhatCompressImagesLists)
{
    StringList pages = makeJob(home.work() / "ahead", 4);
    fs::remove(pages[1]);
    GetParam().make(pages[1]);
    const StringList samePages = copyJob(pages, home.work() / "atclose");
    Gate gate;
    BackgroundConverter converter(2, Priority::Low, gate.ahead());
    for (const std::string& page : pages)
        converter.add(page);
    ASSERT_TRUE(waitUntilPending(converter, 0));

    StringList ahead, atClose;
    const int aheadCount = converter.finish(pages, ahead, fileDir);
    const int atCloseCount = CompressImages(samePages, atClose, fileDir);

    EXPECT_EQ(aheadCount, atCloseCount);
    ASSERT_EQ(ahead.size(), atClose.size());
    for (std::size_t i = 0; i < ahead.size(); ++i)
        EXPECT_EQ(fs::path(ahead[i]).filename(), fs::path(atClose[i]).filename());
    EXPECT_EQ(fs::exists(copyOf(pages[1])), fs::exists(copyOf(samePages[1])));
}

INSTANTIATE_TEST_SUITE_P(Pages, BadPageTest, ::testing::ValuesIn(kBadPages),
                         [](const auto& row) { return std::string(row.param.name); });

// Conversions that throw, ahead and at Close: Close raises the first failure in page order with
// the copies before it listed, as the same conversion of the same job with nothing made ahead
// does, and keeps the copies made ahead.
TEST_F(BackgroundConverterTest, FailureRaisedAtCloseIsTheOneOfConvertingAtClose)
{
    const StringList pages = makeJob(home.work() / "ahead", 6);
    const StringList samePages = copyJob(pages, home.work() / "atclose");
    const std::set<std::string> failing{"img_003.tif", "img_005.tif"};
    std::mutex mutex;
    std::set<std::string> convertedAtClose;
    auto failingAtClose = [&](TDWImage& image, const std::string& page, const std::string& copy) {
        const std::string name = fs::path(page).filename().string();
        {
            const std::lock_guard lock(mutex);
            convertedAtClose.insert(page);
        }
        if (failing.contains(name))
            throw Error("Cannot convert " + name);
        return PageCompressor::WriteJpegCopy(image, page, copy);
    };
    BackgroundConverter converter(
        2, Priority::Low,
        [&](TDWImage& image, const std::string& page, const std::string& copy) {
            if (failing.contains(fs::path(page).filename().string()))
                throw Error("Cannot convert it ahead");
            return BackgroundConverter::WriteCopyAhead(image, page, copy);
        },
        failingAtClose);
    for (const std::string& page : pages)
        converter.add(page);
    ASSERT_TRUE(waitUntilPending(converter, 0));

    StringList names;
    for (const std::string& page : samePages)
        names.push_back(copyOf(page));
    StringList expected;
    std::string expectedText;
    try {
        PageCompressor(2, failingAtClose).run(samePages, names, expected);
    } catch (const Error& e) {
        expectedText = e.what();
    }
    ASSERT_EQ(expectedText, "Cannot convert img_003.tif");
    ASSERT_EQ(expected, (StringList{names[0], names[1]}));
    convertedAtClose.clear();

    StringList copies{"left over"};
    try {
        converter.finish(pages, copies, fileDir);
        FAIL() << "Close did not fail";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), expectedText);
    }
    EXPECT_EQ(copies, (StringList{copyOf(pages[0]), copyOf(pages[1])}));
    // Only the pages that failed ahead were converted again.
    for (const std::string& page : convertedAtClose)
        EXPECT_TRUE(failing.contains(fs::path(page).filename().string())) << page;
    EXPECT_TRUE(convertedAtClose.contains(pages[2]));
}

// A new job: the queue is dropped, clear() returns once the page in flight is written, and
// nothing made for the old job counts for the next Close.
TEST_F(BackgroundConverterTest, ClearDropsTheQueueAndWaitsForThePageInFlight)
{
    const StringList pages = makeJob(home.work() / "job", 4);
    Gate gate;
    BackgroundConverter converter(1, Priority::Low, gate.ahead({pages[0]}));
    for (const std::string& page : pages)
        converter.add(page);
    ASSERT_TRUE(gate.waitForStarted(1));

    bool doneWhenClearReturned = false;
    std::thread clearing([&] {
        converter.clear();
        doneWhenClearReturned = gate.finished() == 1;
    });
    ASSERT_TRUE(waitUntilPending(converter, 1)); // the page in flight
    gate.open();
    clearing.join();

    EXPECT_TRUE(doneWhenClearReturned) << "clear() returned while a page was being written";
    EXPECT_EQ(gate.started(), StringList{pages[0]});

    // The copy made for the old job is not taken as made ahead.
    StringList copies;
    EXPECT_EQ(converter.finish(pages, copies, fileDir), 4);
    EXPECT_TRUE(readFile(copies[0]) == copyMadeAtClose(pages[0], home.work() / "fresh.JPG"));

    // Pages of the next job are converted ahead again.
    const fs::path next = home.work() / "next" / "img_001.tif";
    fs::create_directories(next.parent_path());
    MakePage(next, 64, 48);
    converter.add(next.string());
    ASSERT_TRUE(gate.waitForFinished(2));
    EXPECT_EQ(gate.started().back(), next.string());
}

// However many pages wait, each worker converts one page at a time with its one document.
TEST_F(BackgroundConverterTest, MemoryIsBoundedByTheWorkersNotThePages)
{
    const fs::path folder = home.work() / "job";
    fs::create_directories(folder);
    StringList pages;
    for (int i = 1; i <= 40; ++i) {
        pages.push_back((folder / pageName(i)).string());
        MakePage(pages.back(), 30 + i, 20);
    }
    Gate gate;
    BackgroundConverter converter(2, Priority::Low, gate.ahead({pages[0], pages[1]}));
    for (const std::string& page : pages)
        converter.add(page);
    converter.add(pages[5]); // already waiting: not queued twice
    ASSERT_TRUE(gate.waitForStarted(2));
    EXPECT_EQ(converter.pending(), 40u);
    gate.open();
    ASSERT_TRUE(waitUntilPending(converter, 0));

    EXPECT_EQ(gate.peak(), 2u);
    EXPECT_EQ(gate.documents(), 2u);
    EXPECT_EQ(gate.started().size(), 40u);
    StringList copies;
    EXPECT_EQ(converter.finish(pages, copies, fileDir), 40);
    EXPECT_EQ(gate.started().size(), 40u);
}

// A page taken out of the job: forgotten while queued it is never converted; forgotten while
// being converted, forget() returns once its copy is written; and what was made of it no longer
// counts, so that a new page of the same name gets a copy of its own.
TEST_F(BackgroundConverterTest, ForgetWaitsForThePageInFlightAndForgetsWhatWasMade)
{
    const StringList pages = makeJob(home.work() / "job", 3);
    Gate gate;
    BackgroundConverter converter(1, Priority::Low, gate.ahead({pages[0]}));
    for (const std::string& page : pages)
        converter.add(page);
    ASSERT_TRUE(gate.waitForStarted(1));

    converter.forget(pages[2]); // queued
    std::atomic<bool> returned{false};
    bool copyWrittenWhenForgotten = false;
    std::thread forgetting([&] {
        converter.forget(pages[0]); // in flight
        copyWrittenWhenForgotten = fs::exists(copyOf(pages[0])) && gate.finished() >= 1;
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned) << "forget() did not wait for the page in flight";
    gate.open();
    forgetting.join();
    ASSERT_TRUE(waitUntilPending(converter, 0));

    EXPECT_TRUE(copyWrittenWhenForgotten) << "forget() returned while the copy was being written";
    EXPECT_EQ(gate.started(), (StringList{pages[0], pages[1]}));
    EXPECT_FALSE(fs::exists(copyOf(pages[2])));
    // The copy made ahead of the forgotten page is not taken for its copy at Close.
    StringList copies;
    EXPECT_EQ(converter.finish(pages, copies, fileDir), 3);
    EXPECT_TRUE(readFile(copies[0]) == copyMadeAtClose(pages[0], home.work() / "fresh.JPG"));
    EXPECT_FALSE(readFile(copies[1]) == copyMadeAtClose(pages[1], home.work() / "fresh.JPG"))
        << "the copy of a page not forgotten was made again";
}

// Letter pages for cleaning: one with text, one blank but for two punch holes, each made once.
class CleaningTest : public BackgroundConverterTest {
protected:
    void SetUp() override
    {
        m_text = home.work() / "text.tif";
        m_blank = home.work() / "blank.tif";
        MakeScannedPage(m_text, TextBlock(20, 9));
        MakeScannedPage(
            m_blank, "-fill '#2a2a2a' -draw 'circle 142,1178 177,1178 circle 142,2122 177,2122'");
    }

    // A job folder of copies of the two pages; 'T' text, 'B' blank.
    StringList makeJob(const fs::path& folder, const std::string& kinds)
    {
        fs::create_directories(folder);
        StringList pages;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            pages.push_back((folder / pageName(static_cast<int>(i) + 1)).string());
            fs::copy_file(kinds[i] == 'B' ? m_blank : m_text, pages.back());
        }
        return pages;
    }

    fs::path m_text;
    fs::path m_blank;
};

struct BlankJob {
    const char* name;
    const char* kinds;
    std::vector<std::size_t> blank;
};

void PrintTo(const BlankJob& row, std::ostream* out)
{
    *out << row.name;
}

class BlankJobTest : public CleaningTest, public ::testing::WithParamInterface<BlankJob> {};

// Wherever blank pages lie, and whether the copies were made ahead or at Close: the blank pages
// are left out of the list of copies (and so of the PDF) and named; their page files stay, with
// no copy beside them.
TEST_P(BlankJobTest, BlankPagesAreLeftOut)
{
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "made ahead" : "made at Close");
        const fs::path folder = home.work() / (ahead ? "ahead" : "atclose");
        const StringList pages = makeJob(folder, GetParam().kinds);
        // Letter pages take a while: at normal priority, so that a busy machine does not starve
        // the workers.
        BackgroundConverter converter(ahead ? 2 : 0, Priority::Normal);
        converter.setCleaning({false, true});
        for (const std::string& page : pages)
            converter.add(page);
        if (ahead) {
            ASSERT_TRUE(waitUntilPending(converter, 0));
        }

        StringList copies{"left over"};
        std::vector<std::size_t> blank{99};
        const int count = converter.finish(pages, copies, fileDir, {}, &blank);

        StringList expected;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const bool isBlank = GetParam().kinds[i] == 'B';
            if (!isBlank)
                expected.push_back(copyOf(pages[i]));
            EXPECT_EQ(fs::exists(copyOf(pages[i])), !isBlank) << pages[i];
            EXPECT_TRUE(fs::exists(pages[i]));
        }
        EXPECT_EQ(copies, expected);
        EXPECT_EQ(count, static_cast<int>(expected.size()));
        EXPECT_EQ(blank, GetParam().blank);
        if (!copies.empty()) {
            const fs::path pdf = folder / "job.pdf";
            std::string error;
            ASSERT_TRUE(CreatePDF(copies, pdf.string(), error)) << error;
            std::string report;
            EXPECT_TRUE(qpdfCheck(pdf, &report)) << report;
            EXPECT_EQ(pageSizes(pdf).size(), copies.size());
        }
    }
}

const BlankJob kBlankJobs[] = {
    {"FirstPage", "BTT", {0}},           {"LastPage", "TTB", {2}}, {"EveryPage", "BBB", {0, 1, 2}},
    {"EverySecondPage", "TBTB", {1, 3}}, {"NoPage", "TT", {}},
};

INSTANTIATE_TEST_SUITE_P(Jobs, BlankJobTest, ::testing::ValuesIn(kBlankJobs),
                         [](const auto& row) { return std::string(row.param.name); });

// The cleaning changed after the copies were made ahead (the user switched an option while
// scanning): Close makes them again with the cleaning it is given, either way.
TEST_F(CleaningTest, CloseFollowsTheCleaningChangedAfterTheCopiesWereMade)
{
    const StringList pages = makeJob(home.work() / "job", "TB");
    BackgroundConverter converter(2, Priority::Normal);
    for (const std::string& page : pages)
        converter.add(page);
    ASSERT_TRUE(waitUntilPending(converter, 0));

    const struct {
        PageCleaning cleaning;
        StringList copies;
        std::vector<std::size_t> blank;
    } steps[] = {
        {{false, true}, {copyOf(pages[0])}, {1}},
        {{false, false}, {copyOf(pages[0]), copyOf(pages[1])}, {}},
        {{true, true}, {copyOf(pages[0])}, {1}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string("leave out blank ") +
                     (step.cleaning.leaveOutBlank ? "on" : "off"));
        converter.setCleaning(step.cleaning);
        EXPECT_EQ(converter.cleaning(), step.cleaning);
        StringList copies;
        std::vector<std::size_t> blank;
        converter.finish(pages, copies, fileDir, {}, &blank);
        EXPECT_EQ(copies, step.copies);
        EXPECT_EQ(blank, step.blank);
    }
}

// A page straightened ahead keeps its copy at Close: the pixels of the copy made at Close, with
// tables made for the page, not made again.
TEST_F(CleaningTest, StraightenedCopyMadeAheadIsKept)
{
    if (!CleanCopy::CanStraighten())
        GTEST_SKIP() << "built without straightening";
    const fs::path page = home.work() / "job" / "img_001.tif";
    fs::create_directories(page.parent_path());
    MakeScannedPage(page, TextBlock(30, 10), 2);
    BackgroundConverter converter(1, Priority::Normal);
    converter.setCleaning({true, false});
    converter.add(page.string());
    ASSERT_TRUE(waitUntilPending(converter, 0));
    const std::string madeAhead = readFile(copyOf(page.string()));

    StringList copies;
    EXPECT_EQ(converter.finish({page.string()}, copies, fileDir), 1);
    EXPECT_EQ(copies, StringList{copyOf(page.string())});
    EXPECT_TRUE(readFile(copies[0]) == madeAhead) << "made again at Close";

    const fs::path atClose = home.work() / "atclose.JPG";
    TDWImage image;
    ASSERT_EQ(CleanCopy::Write(image, page.string(), atClose.string(), {true, false}, false),
              CopyOutcome::Written);
    const ImageReadResult a = ReadImageFile(copies[0]);
    const ImageReadResult b = ReadImageFile(atClose.string());
    ASSERT_TRUE(a.ok() && b.ok()) << a.error << b.error;
    EXPECT_TRUE(a.bitmap == b.bitmap) << CompareColours(a.bitmap, b.bitmap);
    EXPECT_FALSE(readFile(copies[0]) == copyMadeAtClose(page.string(), home.work() / "plain.JPG"))
        << "not straightened";
}

} // namespace
} // namespace pagewren::test
