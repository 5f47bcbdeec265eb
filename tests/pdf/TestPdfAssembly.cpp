// Closing a job end to end: page TIFFs written by our own writer become JPEG copies, and the real
// libleafpress makes the PDF, which qpdf and poppler then inspect.

#include "pdf/LeafpressCalls.h"
#include "pdf/PdfAssembly.h"

#include "PageFixtures.h"
#include "PdfProbe.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace pagewren::test {
namespace {

namespace fs = std::filesystem;

struct Size {
    int width;
    int height;
};

class PdfAssemblyTest : public HomeTest {
protected:
    // Job folder under the work folder; the one-argument makePages writes its pages here, and the
    // tests build the expected copy paths from it.
    fs::path job() const { return home.work() / "20091023153005"; }

    // img_001.tif, img_002.tif, ... in the job folder, one per size.
    StringList makePages(const std::vector<Size>& sizes, const fs::path& folder)
    {
        // Creates the folder first so pages can go into a job folder that does not exist yet; an
        // existing folder is left as it is.
        fs::create_directories(folder);
        StringList pages;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string number = std::to_string(i + 1);
            // Pads the one-based index to three digits: index 0 gives img_001.tif, and index 11
            // gives img_012.tif.
            const fs::path page =
                folder / ("img_" + std::string(3 - number.size(), '0') + number + ".tif");
            MakePage(page, sizes[i].width, sizes[i].height);
            // The list follows the order of sizes, which the tests then treat as scan order.
            pages.push_back(page.string());
        }
        return pages;
    }
    StringList makePages(const std::vector<Size>& sizes) { return makePages(sizes, job()); }

    // The PDF holds exactly these copies, byte for byte and in this order, on pages of the
    // copies' size at 300 dpi.
    void expectPdfOf(const fs::path& pdf, const StringList& copies)
    {
        // qpdfCheck fills report, and it is printed only when the check fails.
        std::string report;
        EXPECT_TRUE(qpdfCheck(pdf, &report)) << report;
        // The embedded JPEGs are extracted into a folder named after the PDF plus ".images" and
        // come back in page order.
        const std::vector<std::string> embedded = extractJpegs(pdf, pdf.string() + ".images");
        // These are assertions, not expectations, because the loop below indexes embedded, pages
        // and images by the copies' count.
        ASSERT_EQ(embedded.size(), copies.size());
        const std::vector<PageSize> pages = pageSizes(pdf);
        const std::vector<ListedImage> images = listImages(pdf);
        ASSERT_EQ(pages.size(), copies.size());
        ASSERT_EQ(images.size(), copies.size());
        for (std::size_t i = 0; i < copies.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            // A byte-for-byte comparison: the PDF must embed the copy unchanged, not re-encoded.
            EXPECT_TRUE(embedded[i] == readFile(copies[i])) << "not the bytes of " << copies[i];
            const PictureFacts copy = Identify(copies[i]);
            // Pages count from 1, so image i must sit on page i + 1.
            EXPECT_EQ(images[i].page, static_cast<int>(i + 1));
            EXPECT_EQ(images[i].width, copy.width);
            EXPECT_EQ(images[i].xPpi, 300);
            EXPECT_EQ(images[i].yPpi, 300);
            // Page size in points is pixels × 72 / 300. For example, a 120-pixel-wide copy gives
            // 28.8 points and a 90-pixel one gives 21.6.
            EXPECT_NEAR(pages[i].width, copy.width * 72.0 / 300, 0.01);
            EXPECT_NEAR(pages[i].height, copy.height * 72.0 / 300, 0.01);
        }
    }
};

TEST_F(PdfAssemblyTest, ThreePagesBecomeCopiesAndPdfPagesInScanOrder)
{
    const StringList pages = makePages({{120, 90}, {90, 120}, {150, 60}});
    StringList copies{"left over from before"};

    // The return value is the number of copies made, one per page that loaded.
    EXPECT_EQ(CompressImages(pages, copies), 3);

    // Each copy sits beside its page, with _COMPRESSED.JPG in place of .tif.
    const StringList expected{(job() / "img_001_COMPRESSED.JPG").string(),
                              (job() / "img_002_COMPRESSED.JPG").string(),
                              (job() / "img_003_COMPRESSED.JPG").string()};
    ASSERT_EQ(copies, expected);
    const Size sizes[] = {{120, 90}, {90, 120}, {150, 60}};
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const PictureFacts copy = Identify(copies[i]);
        EXPECT_EQ(copy.format, "JPEG");
        EXPECT_EQ(copy.width, sizes[i].width) << copies[i];
        EXPECT_EQ(copy.height, sizes[i].height) << copies[i];
        EXPECT_EQ(copy.quality, 60) << copies[i];
    }

    const fs::path pdf = home.work() / "20091023153005.pdf";
    // Preset so that a failure message shows whether CreatePDF wrote anything into error.
    std::string error = "untouched";
    ASSERT_TRUE(CreatePDF(copies, pdf.string(), error)) << error;
    expectPdfOf(pdf, copies);
}

// A page that cannot be loaded gets no copy and no place in the list; the others keep their order.
struct UnreadablePage {
    const char* name;
    // Puts the unreadable thing at the page's path; the path is empty when this is called.
    void (*make)(const fs::path& page);
};

// Lets gtest print the row's name instead of the raw bytes of the struct.
void PrintTo(const UnreadablePage& page, std::ostream* out)
{
    *out << page.name;
}

// Four kinds of unreadable page: no file, a text file, a zero-byte file, and a folder.
const UnreadablePage kUnreadablePages[] = {
    {"Missing", [](const fs::path&) {}},
    {"NotAnImage", [](const fs::path& page) { writeFile(page, "scanner notes, not a picture"); }},
    {"Empty", [](const fs::path& page) { writeFile(page, ""); }},
    {"Folder", [](const fs::path& page) { fs::create_directories(page); }},
};

class UnreadablePageTest : public PdfAssemblyTest,
                           public ::testing::WithParamInterface<UnreadablePage> {};

TEST_P(UnreadablePageTest, IsSkippedAndTheOthersKeepTheirOrder)
{
    StringList pages = makePages({{60, 40}, {70, 40}, {80, 40}});
    // Removed first so that Folder can create a directory at that path and Missing leaves it
    // absent.
    fs::remove(pages[1]);
    GetParam().make(pages[1]);
    StringList copies;

    // Only pages 1 and 3 of the three produce copies.
    EXPECT_EQ(CompressImages(pages, copies), 2);

    EXPECT_EQ(copies, (StringList{(job() / "img_001_COMPRESSED.JPG").string(),
                                  (job() / "img_003_COMPRESSED.JPG").string()}));
    // No copy, not even a partial one, is left behind for the page that failed.
    EXPECT_FALSE(fs::exists(job() / "img_002_COMPRESSED.JPG"));
    const fs::path pdf = home.work() / "job.pdf";
    std::string error;
    ASSERT_TRUE(CreatePDF(copies, pdf.string(), error)) << error;
    expectPdfOf(pdf, copies);
}

// Each row's name becomes the test's suffix, for example .../Missing.
INSTANTIATE_TEST_SUITE_P(Pages, UnreadablePageTest, ::testing::ValuesIn(kUnreadablePages),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PdfAssemblyTest, EmptyJobGivesNoCopiesAndTheLibrarysNoPagesMessage)
{
    // The job folder exists but holds no pages.
    fs::create_directories(job());
    StringList copies{"stale entry"};

    // An empty page list gives 0 and also clears the stale entry.
    EXPECT_EQ(CompressImages({}, copies), 0);
    EXPECT_TRUE(copies.empty());

    const fs::path pdf = home.work() / "empty.pdf";
    std::string error;
    // The library refuses an empty list; its message must reach error, and no PDF file may appear.
    EXPECT_FALSE(CreatePDF(copies, pdf.string(), error));
    EXPECT_NE(error.find("no pages"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(pdf));
}

TEST_F(PdfAssemblyTest, CopyKeepsThePagesOwnResolutionWhileThePdfIsMadeAt300Dpi)
{
    const StringList pages = makePages({{200, 100}, {200, 100}});
    // An .INI beside page 2 sets its resolution to 200 dpi, which the copy takes on; page 1 has no
    // .INI and its copy comes out at 300.
    writeFile(job() / "img_002.INI", "[bitmap_ext]\ndpi_x=200\ndpi_y=200\n");
    StringList copies;
    ASSERT_EQ(CompressImages(pages, copies), 2);

    EXPECT_EQ(Identify(copies[0]).xDpi, 300);
    const PictureFacts second = Identify(copies[1]);
    EXPECT_EQ(second.xDpi, 200);
    EXPECT_EQ(second.yDpi, 200);

    const fs::path pdf = home.work() / "job.pdf";
    std::string error;
    ASSERT_TRUE(CreatePDF(copies, pdf.string(), error)) << error;
    expectPdfOf(pdf, copies); // both pages 48 x 24 points: 300 dpi, not 200
}

TEST_F(PdfAssemblyTest, SecondJobsPdfHoldsOnlyItsOwnPages)
{
    // Two jobs in separate folders, with one copies list and one error string reused across both.
    const StringList first = makePages({{60, 40}, {70, 40}, {80, 40}}, home.work() / "job1");
    const StringList second = makePages({{90, 50}, {100, 50}}, home.work() / "job2");
    StringList copies;
    std::string error;

    ASSERT_EQ(CompressImages(first, copies), 3);
    ASSERT_TRUE(CreatePDF(copies, (home.work() / "job1.pdf").string(), error)) << error;
    // This call replaces copies with job 2's two copies, so expectPdfOf checks that none of job
    // 1's three images carried over in the library.
    ASSERT_EQ(CompressImages(second, copies), 2);
    ASSERT_TRUE(CreatePDF(copies, (home.work() / "job2.pdf").string(), error)) << error;

    expectPdfOf(home.work() / "job2.pdf", copies);
}

// What the real library reports, turned into the texts the user sees.
struct RealFailure {
    const char* name;
    bool emptyCopy;      // a copy list entry without a path
    bool missingCopy;    // a listed copy that does not exist
    const char* pdfPath; // relative to the work folder
    // The exact error text, when it is a fixed text for the library's code.
    const char* expectedText;
    const char* expectedPart; // when the text is the library's own message
};

void PrintTo(const RealFailure& failure, std::ostream* out)
{
    *out << failure.name;
}

// The first three rows map to fixed texts; in CopyMissing the library's own message naming the
// missing file is passed through.
const RealFailure kRealFailures[] = {
    {"CopyWithoutPath", true, false, "out.pdf", "invalid parameter", nullptr},
    {"FolderOfPdfMissing", false, false, "no/such/folder/out.pdf", "output pdf could not be opened",
     nullptr},
    {"PdfPathIsAFolder", false, false, ".", "output pdf could not be opened", nullptr},
    {"CopyMissing", false, true, "out.pdf", nullptr, "img_009_COMPRESSED.JPG"},
};

class RealFailureTest : public PdfAssemblyTest,
                        public ::testing::WithParamInterface<RealFailure> {};

TEST_P(RealFailureTest, BecomesTheTextOfItsCode)
{
    const RealFailure& failure = GetParam();
    StringList copies;
    // Two real copies come first, so the bad entry below lands between them at index 1.
    ASSERT_EQ(CompressImages(makePages({{60, 40}, {70, 40}}), copies), 2);
    if (failure.emptyCopy)
        copies.insert(copies.begin() + 1, "");
    if (failure.missingCopy)
        copies.insert(copies.begin() + 1, (job() / "img_009_COMPRESSED.JPG").string());
    const fs::path pdf = home.work() / failure.pdfPath;

    std::string error;
    EXPECT_FALSE(CreatePDF(copies, pdf.string(), error));

    if (failure.expectedText) {
        EXPECT_EQ(error, failure.expectedText);
    } else {
        EXPECT_NE(error.find(failure.expectedPart), std::string::npos) << error;
        // The library's message alone: no NUL, no blanks of the buffer behind it.
        ASSERT_FALSE(error.empty());
        EXPECT_EQ(error.find('\0'), std::string::npos);
        EXPECT_GT(static_cast<unsigned char>(error.back()), ' ');
        // Shorter than the 300-byte buffer, so the whole buffer was not returned.
        EXPECT_LT(error.size(), 300u);
    }
    // Checked with is_regular_file rather than exists because in PdfPathIsAFolder the path is the
    // existing work folder.
    EXPECT_FALSE(fs::is_regular_file(pdf));

    // The failed job leaves nothing behind in the library: the next PDF holds only its own pages.
    copies.erase(std::remove_if(copies.begin(), copies.end(),
                                [](const std::string& copy) { return !fs::exists(copy); }),
                 copies.end());
    ASSERT_TRUE(CreatePDF(copies, (home.work() / "next.pdf").string(), error)) << error;
    expectPdfOf(home.work() / "next.pdf", copies);
}

INSTANTIATE_TEST_SUITE_P(Codes, RealFailureTest, ::testing::ValuesIn(kRealFailures),
                         [](const auto& row) { return std::string(row.param.name); });

// A stand-in for the library that records what it is given and answers with a chosen code and
// message, for results the real library never gives.
struct RecordingLibrary {
    // Calls logged in order; the static members are shared by every test, so each test clears or
    // sets them first.
    static inline std::vector<std::string> calls;
    // The 300 bytes the buffer held when makePdf was entered.
    static inline std::string bufferOnEntry;
    // The result that makePdf returns.
    static inline int code = 0;
    static inline std::string message; // written at the start of the buffer, NUL included
    // When set, '|' is written at index 299 after the message.
    static inline bool markLastByte = false;

    // Records the path and always reports success, so only makePdf's code decides the outcome.
    static int addImage(const char* path)
    {
        calls.push_back(std::string("AddImage ") + path);
        return 0;
    }
    static int setDpi(int dpi)
    {
        calls.push_back("SetDPI " + std::to_string(dpi));
        return 0;
    }
    // The two ints are recorded so the test can check they are passed as 0 and 4.
    static int makePdf(const char* path, int reserved1, char* buffer, int reserved2)
    {
        calls.push_back(std::string("MakePDF ") + path + " " + std::to_string(reserved1) + " " +
                        std::to_string(reserved2));
        // Reads 300 bytes, so the buffer CreatePDF passes must be at least that long.
        bufferOnEntry.assign(buffer, 300);
        // Copies the message with its trailing NUL; an empty message leaves the buffer untouched.
        std::memcpy(buffer, message.data(), message.size());
        if (markLastByte)
            buffer[299] = '|'; // the last byte the library may write
        return code;
    }
    // The three entry points CreatePDF calls, handed to it in place of the real library's.
    static constexpr LeafpressCalls kCalls{addImage, setDpi, makePdf};
};

struct CodeCase {
    const char* name;
    int code;
    std::string message; // what the library writes; empty: buffer left untouched
    bool markLastByte;
    bool success;
    // The expected error text; "<buffer>" for the buffer exactly as the library left it.
    std::string text;
};

void PrintTo(const CodeCase& codeCase, std::ostream* out)
{
    *out << codeCase.name;
}

const std::string kBuffer = "<buffer>";

// Codes 1, 2 and 4 give fixed texts whatever the library wrote. Code 3 gives the message up to its
// NUL, with blanks and control characters trimmed from both ends, so " \t\r\nBad  image\r\n"
// becomes "Bad  image" with its inner double space kept. Code 0, 7 and -1 give the whole 300-byte
// buffer.
const CodeCase kCodeCases[] = {
    {"SuccessKeepsTheBuffer", 0, std::string("done\0", 5), false, true, kBuffer},
    {"InvalidParameter", 1, std::string("lib text\0", 9), false, false, "invalid parameter"},
    {"OutputNotOpened", 2, std::string("lib text\0", 9), false, false,
     "output pdf could not be opened"},
    {"ImageMessageTrimmed", 3, std::string("Bad image a.jpg\0", 16), false, false,
     "Bad image a.jpg"},
    {"ImageMessageWithControlsAround", 3, std::string(" \t\r\nBad  image\r\n\0", 17), false, false,
     "Bad  image"},
    {"ImageMessageFillsTheBuffer", 3, std::string(299, 'x') + '\0', false, false,
     std::string(299, 'x')},
    {"ImageBufferUntouched", 3, "", false, false, ""},
    {"InternalError", 4, std::string("lib text\0", 9), false, false,
     "internal PDF generation error"},
    {"UnknownCodeKeepsTheWholeBuffer", 7, "", true, false, kBuffer},
    {"UnknownCodeWithMessage", 7, std::string("seven\0", 6), true, false, kBuffer},
    {"NegativeCode", -1, "", false, false, kBuffer},
};

class ResultCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ResultCodeTest, CallsTheLibraryInOrderAndMapsItsCode)
{
    const CodeCase& codeCase = GetParam();
    RecordingLibrary::calls.clear();
    RecordingLibrary::code = codeCase.code;
    RecordingLibrary::message = codeCase.message;
    RecordingLibrary::markLastByte = codeCase.markLastByte;

    std::string error = "untouched";
    EXPECT_EQ(
        CreatePDF({"/job/a.JPG", "/job/b.JPG"}, "/out/job.pdf", error, RecordingLibrary::kCalls),
        codeCase.success);

    // Each copy is added in list order, then the resolution is set to 300, then MakePDF is called.
    EXPECT_EQ(RecordingLibrary::calls,
              (std::vector<std::string>{"AddImage /job/a.JPG", "AddImage /job/b.JPG", "SetDPI 300",
                                        "MakePDF /out/job.pdf 0 4"}));
    // CreatePDF fills the buffer with 300 spaces before the call.
    EXPECT_EQ(RecordingLibrary::bufferOnEntry, std::string(300, ' '));
    if (codeCase.text == kBuffer) {
        // Rebuilds the buffer as the library left it. For example, "seven\0" with the mark gives
        // "seven", a NUL, 293 spaces and '|', 300 bytes in all.
        std::string buffer(300, ' ');
        buffer.replace(0, codeCase.message.size(), codeCase.message);
        if (codeCase.markLastByte)
            buffer[299] = '|';
        EXPECT_EQ(error, buffer);
    } else {
        EXPECT_EQ(error, codeCase.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, ResultCodeTest, ::testing::ValuesIn(kCodeCases),
                         [](const auto& row) { return std::string(row.param.name); });

// With no copies there are no AddImage calls, yet the resolution and PDF calls still happen, and
// code 3's message is trimmed as usual.
TEST(ResultCodeEmptyList, MakesOnlyTheResolutionAndPdfCalls)
{
    RecordingLibrary::calls.clear();
    RecordingLibrary::code = 3;
    RecordingLibrary::message = std::string("no pages\0", 9);
    RecordingLibrary::markLastByte = false;
    std::string error;

    EXPECT_FALSE(CreatePDF({}, "/out/job.pdf", error, RecordingLibrary::kCalls));

    EXPECT_EQ(RecordingLibrary::calls,
              (std::vector<std::string>{"SetDPI 300", "MakePDF /out/job.pdf 0 4"}));
    EXPECT_EQ(error, "no pages");
}

} // namespace
} // namespace pagewren::test
