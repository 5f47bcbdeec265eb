// The job control without widgets: a recording view, the real scanner session over the
// simulated driver or SANE's test backend, the real PDF assembly and the test home's trash.
#include "app/PdfJob.h"

#include "AppTestSupport.h"
#include "PdfProbe.h"
#include "image/Bitmap.h"
#include "image/DWImage.h"
#include "image/PackBitsTiff.h"
#include "pdf/BackgroundConverter.h"
#include "platform/FolderLock.h"
#include "scan/SaneDriver.h"
#include "scan/SimulatedDriver.h"
#include "scan/TwainComponent.h"
#include "scan/VMKScan.h"
#include "util/JobFiles.h"

#ifdef PW_OCR_PROGRAM
#include "TextPageFixtures.h"
#include "image/PageRotation.h"
#include "pdf/CleanCopy.h"
#include "pdf/TextRecognizer.h"
#endif

#include <QCoreApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

const QDateTime kOpened(QDate(2009, 10, 23), QTime(15, 30, 5));
const std::string kSaneScanner = "Noname frontend-tester (test:0)";

Bitmap page(int width)
{
    Bitmap bitmap(width, 40, 24);
    std::memset(bitmap.data(), 0x60, bitmap.sizeBytes());
    bitmap.setXPelsPerMeter(11811);
    bitmap.setYPelsPerMeter(11811);
    return bitmap;
}

bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::vector<std::string> names(const fs::path& folder)
{
    std::vector<std::string> result;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
}

class PdfJobTest : public test::HomeTest {
protected:
    ~PdfJobTest() override
    {
        job.reset();
        scanner.reset();
        twain.reset();
    }

    void start(std::unique_ptr<ScanDriver> driver)
    {
        twain = std::make_unique<TwainComponent>(std::move(driver));
        scanner = std::make_unique<TVMKScan>(*twain, platform.prompts);
        job = std::make_unique<PdfJob>(view, *scanner, *twain, *settings.shared, platform.shell,
                                       platform.prompts);
        job->setClock([this] { return clock; });
        if (configure)
            configure(*twain);
        QObject::connect(job.get(), &PdfJob::scanFinished, [this] {
            ++completes;
            pagesAtScanEnd = job->PageFiles.size();
        });
        scanner->OnError = [this, jobHandler = scanner->OnError](
                               TVMKScan& s, const std::exception& e, const std::string& o) {
            errors.push_back(e.what());
            jobHandler(s, e, o);
        };
        job->lookForScanners();
    }

    // Runs the search for an unfinished job to its end; true when the job took one up.
    bool resume()
    {
        std::optional<bool> takenUp;
        const auto connection = QObject::connect(job.get(), &PdfJob::unfinishedJobSearched,
                                                 [&](bool taken) { takenUp = taken; });
        job->resumeUnfinishedJob();
        waitFor([&] { return takenUp.has_value(); });
        QObject::disconnect(connection);
        return takenUp.value_or(false);
    }

    // Remove Last Page, run to its end; true when the page was removed.
    bool removeLastPage()
    {
        std::optional<bool> removed;
        const auto connection = QObject::connect(job.get(), &PdfJob::lastPageRemoved,
                                                 [&](bool done) { removed = done; });
        job->acRemoveLastPageExecute();
        waitFor([&] { return removed.has_value(); });
        QObject::disconnect(connection);
        return removed.value_or(false);
    }

    SimulatedDriver& startSimulated(const std::vector<std::string>& sources)
    {
        auto driver = std::make_unique<SimulatedDriver>();
        for (const auto& name : sources)
            driver->addSource(name);
        SimulatedDriver& simulated = *driver;
        start(std::move(driver));
        return simulated;
    }

    void startSane(const std::string& conf)
    {
        test::useSaneTestBackend(home, conf);
        start(std::make_unique<SaneDriver>());
    }

    void open()
    {
        job->acPDFActionExecute();
        ASSERT_TRUE(waitFor([this] { return view.image == 1; })) << view.lastStatus();
    }

    void scan()
    {
        const int before = completes;
        job->acScanExecute();
        ASSERT_TRUE(waitFor([&] { return completes > before; })) << view.lastStatus();
    }

    void close()
    {
        job->acPDFActionExecute();
        ASSERT_TRUE(waitFor([this] { return !job->isClosing() && view.image != 3; }));
    }

    fs::path outputBase() const { return home.home() / "Desktop" / "Pagewren"; }
    fs::path trash() const { return home.data() / "Trash"; }

    test::TestPlatform platform{home};
    test::TestSettings settings{platform};
    test::RecordingView view;
    std::unique_ptr<TwainComponent> twain;
    std::unique_ptr<TVMKScan> scanner;
    std::unique_ptr<PdfJob> job;
    QDateTime clock = kOpened;
    // Settings of the scanner component made before the first listing starts.
    std::function<void(TwainComponent&)> configure;
    int completes = 0;
    std::size_t pagesAtScanEnd = 0;
    std::vector<std::string> errors;
};

TEST_F(PdfJobTest, RoadOfAJobThroughTheSaneTestScanner)
{
    PW_SKIP_UNDER_THREAD_SANITIZER();
    startSane(test::saneTestConf(30, 40));

    // The only scanner becomes the default without a dialog.
    open();
    EXPECT_EQ(settings.cache->getDefaultDevice(), kSaneScanner);
    EXPECT_TRUE(view.selections.empty());
    EXPECT_EQ(view.lastStatus(), "PDF Document is open,  click icon to scan.");
    EXPECT_EQ(view.statusSeconds.back(), 2);
    EXPECT_EQ(view.pdfCaption, "Close PDF");
    EXPECT_TRUE(view.scanVisible);
    EXPECT_EQ(view.subPath, "20091023153005");
    EXPECT_EQ(job->PdfPath, (outputBase() / "20091023153005.pdf").string());

    scan();
    EXPECT_EQ(platform.prompts.questions.size(), 1U);
    EXPECT_EQ(job->ImageCount, 10);
    EXPECT_TRUE(contains(view.statuses, "Scanning..."));
    EXPECT_TRUE(contains(view.statuses, "Image img_001.tif scanned. Image Count: 1"));
    EXPECT_EQ(view.lastStatus(), "Scan Job has completed...  Image Count: 10");
    EXPECT_EQ(view.image, 1);

    close();
    const fs::path pdf = outputBase() / "20091023153005.pdf";
    std::string report;
    EXPECT_TRUE(test::qpdfCheck(pdf, &report)) << report;
    EXPECT_EQ(test::pageSizes(pdf).size(), 10U);
    const auto images = test::listImages(pdf);
    ASSERT_EQ(images.size(), 10U);
    EXPECT_EQ(images.front().encoding, "jpeg");
    EXPECT_EQ(images.front().xPpi, 300);

    EXPECT_EQ(view.image, 2);
    EXPECT_EQ(view.lastStatus(), "Ready...");
    EXPECT_EQ(view.pdfCaption, "Open PDF");
    EXPECT_FALSE(view.scanVisible);
    // The job's folder with its pages and copies is in the trash, as one item.
    EXPECT_FALSE(fs::exists(outputBase() / "20091023153005"));
    EXPECT_TRUE(fs::exists(trash() / "files" / "20091023153005" / "img_010.tif"));
    EXPECT_TRUE(fs::exists(trash() / "files" / "20091023153005" / "img_010_COMPRESSED.JPG"));
    EXPECT_TRUE(fs::exists(trash() / "info" / "20091023153005.trashinfo"));
    EXPECT_EQ(platform.shell.calls().back(), "reveal " + pdf.string());
}

TEST_F(PdfJobTest, PagesOfEveryScanGoIntoThePdfInScanOrder)
{
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    driver.addPage(page(300));
    driver.addPage(page(600));
    open();
    scan();
    driver.addPage(page(900));
    scan();
    EXPECT_EQ(job->ImageCount, 3);
    EXPECT_EQ(fs::path(job->PageFiles.back()).filename(), "img_003.tif");

    close();
    const auto sizes = test::pageSizes(outputBase() / "20091023153005.pdf");
    ASSERT_EQ(sizes.size(), 3U);
    // 300 dpi: 300 pixels are 72 points.
    EXPECT_NEAR(sizes[0].width, 72, 0.5);
    EXPECT_NEAR(sizes[1].width, 144, 0.5);
    EXPECT_NEAR(sizes[2].width, 216, 0.5);
}

TEST_F(PdfJobTest, NoJobOpensWithoutAScanner)
{
    struct Case {
        const char* name;
        std::vector<std::string> sources;
        const char* chosen; // what the selection dialog stores; nullptr: closed without a choice
        std::vector<std::string> warnings;
        int image;
    };
    const Case cases[] = {
        {"no scanner at all",
         {},
         nullptr,
         {"There are no TWAIN compliant scanner devices found on this computer."},
         2},
        {"selection closed", {"Scanner A", "Scanner B"}, nullptr, {}, 2},
        {"second scanner chosen", {"Scanner A", "Scanner B"}, "Scanner B", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHome caseHome;
        test::TestPlatform casePlatform(caseHome);
        test::TestSettings caseSettings(casePlatform);
        test::RecordingView caseView;
        caseView.onSelect = [&](const StringList&) {
            if (c.chosen)
                caseSettings.cache->setDefaultDevice(c.chosen);
        };
        auto driver = std::make_unique<SimulatedDriver>();
        for (const auto& name : c.sources)
            driver->addSource(name);
        TwainComponent caseTwain(std::move(driver));
        TVMKScan caseScanner(caseTwain, casePlatform.prompts);
        PdfJob caseJob(caseView, caseScanner, caseTwain, *caseSettings.shared, casePlatform.shell,
                       casePlatform.prompts);
        caseJob.lookForScanners();

        caseJob.acPDFActionExecute();
        const std::string outcome = c.image == 2 ? "No PDF Device selected... PDF Open Cancelled."
                                                 : "PDF Document is open,  click icon to scan.";
        ASSERT_TRUE(waitFor([&] { return caseView.lastStatus() == outcome; }))
            << caseView.lastStatus();

        EXPECT_EQ(casePlatform.prompts.warnings, c.warnings);
        EXPECT_EQ(caseView.selections.size(), c.sources.size() > 1 ? 1U : 0U);
        EXPECT_EQ(caseView.image, c.image);
        if (c.image == 2) {
            EXPECT_EQ(caseView.lastStatus(), "No PDF Device selected... PDF Open Cancelled.");
        } else {
            EXPECT_EQ(caseScanner.SourceName, "Scanner B");
        }
    }
}

TEST_F(PdfJobTest, AnswerNoScansNothing)
{
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    driver.addPage(page(300));
    open();
    platform.prompts.answer = false;
    job->acScanExecute();
    QCoreApplication::processEvents();
    EXPECT_EQ(platform.prompts.questions.size(), 1U);
    EXPECT_EQ(view.image, 1);
    EXPECT_FALSE(contains(view.statuses, "Scanning..."));
    EXPECT_TRUE(job->PageFiles.empty());
    EXPECT_EQ(driver.pagesLeft(), 1);
}

TEST_F(PdfJobTest, JammedFeederIsShownAndLeavesTheScanningState)
{
    PW_SKIP_UNDER_THREAD_SANITIZER();
    startSane(test::saneTestConf(10, 10, "read-status-code \"SANE_STATUS_JAMMED\"\n"));
    open();
    scan();
    EXPECT_EQ(view.image, 1);
    EXPECT_NE(view.lastStatus().find("Document feeder jammed"), std::string::npos)
        << view.lastStatus();
    EXPECT_TRUE(job->PageFiles.empty());
}

TEST_F(PdfJobTest, NoPdfKeepsThePagesWhereTheyAre)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& jobFolder, const fs::path& pdf)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"a page that cannot be read",
         [](const fs::path& folder, const fs::path&) {
             // Put in its place, as a program saves a file: the converter may be reading the old
             // page, and a file cut short under a reader's mapping would end the test (SIGBUS).
             test::writeFile(folder / "img_002.tif.new", "not a picture");
             fs::rename(folder / "img_002.tif.new", folder / "img_002.tif");
         },
         "img_002.tif"},
        {"a PDF that cannot be written",
         [](const fs::path&, const fs::path& pdf) { fs::create_directories(pdf); },
         "output pdf could not be opened"},
    };
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.addPage(page(300));
        driver.addPage(page(600));
        open();
        scan();
        const fs::path folder = fs::path(job->PageFiles.front()).parent_path();
        const fs::path pdf = job->PdfPath;
        c.spoil(folder, pdf);
        platform.shell.clearCalls();

        close();
        EXPECT_EQ(view.image, 0);
        EXPECT_EQ(view.lastStatus().rfind("Could not create PDF! ", 0), 0U) << view.lastStatus();
        EXPECT_NE(view.lastStatus().find(c.reason), std::string::npos) << view.lastStatus();
        EXPECT_NE(view.lastStatus().find(folder.string()), std::string::npos);
        EXPECT_TRUE(fs::exists(folder / "img_001.tif"));
        EXPECT_TRUE(fs::exists(folder / "img_002.tif"));
        EXPECT_TRUE(platform.shell.calls().empty()) << platform.shell.calls().front();
        EXPECT_FALSE(fs::is_regular_file(pdf));
        // A click acknowledges the failure.
        job->trayIconClick();
        EXPECT_EQ(view.image, 2);
        clock = clock.addSecs(60);
    }
}

TEST_F(PdfJobTest, AJobClosedWithoutPagesMakesNoPdfAndLeavesNoFolder)
{
    startSimulated({"Scanner A"});
    open();
    const fs::path folder = outputBase() / "20091023153005";
    EXPECT_TRUE(fs::is_directory(folder));
    close();
    EXPECT_EQ(view.image, 0);
    EXPECT_EQ(view.lastStatus(),
              "Could not create PDF! The PDF would have no pages: no images were added");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(outputBase() / "20091023153005.pdf"));
}

TEST_F(PdfJobTest, JobsNeverShareANameOrPages)
{
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    // Two jobs in the same second: the second takes the next free name.
    for (int job_ = 0; job_ < 2; ++job_) {
        driver.addPage(page(300 * (job_ + 1)));
        open();
        scan();
        EXPECT_EQ(job->ImageCount, 1);
        EXPECT_EQ(view.lastStatus(), "Scan Job has completed...  Image Count: 1");
        close();
        EXPECT_EQ(view.image, 2) << view.lastStatus();
    }
    EXPECT_EQ(view.subPath, "20091023153005-2");
    const auto first = test::pageSizes(outputBase() / "20091023153005.pdf");
    const auto second = test::pageSizes(outputBase() / "20091023153005-2.pdf");
    ASSERT_EQ(first.size(), 1U);
    ASSERT_EQ(second.size(), 1U);
    EXPECT_NEAR(first[0].width, 72, 0.5);
    EXPECT_NEAR(second[0].width, 144, 0.5);
}

TEST_F(PdfJobTest, AnEmptiedSubPathNeverTrashesTheOutputFolder)
{
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    driver.addPage(page(300));
    open();
    test::writeFile(outputBase() / "older.pdf", "%PDF-1.4 an earlier document");
    // The user empties the sub-path edit: the pages go straight into the output folder.
    job->subPathEdited("");
    scan();
    ASSERT_EQ(job->PageFiles.size(), 1U);
    EXPECT_EQ(fs::path(job->PageFiles[0]).parent_path(), outputBase());

    close();
    EXPECT_EQ(view.image, 2) << view.lastStatus();
    EXPECT_EQ(names(outputBase()), (std::vector<std::string>{"20091023153005.pdf", "older.pdf"}));
    EXPECT_TRUE(fs::exists(trash() / "files" / "img_001.tif"));
    EXPECT_TRUE(fs::exists(trash() / "files" / "img_001_COMPRESSED.JPG"));
}

TEST_F(PdfJobTest, CloseDuringAScanEndsTheScanFirstAndKeepsEveryPageThatArrived)
{
    PW_SKIP_UNDER_THREAD_SANITIZER();
    startSane(test::saneTestConf(10, 10, "read-delay true\nread-delay-duration 200000\n"));
    open();
    job->acScanExecute();
    ASSERT_TRUE(waitFor([this] { return !job->PageFiles.empty(); }));
    job->acPDFActionExecute();
    ASSERT_TRUE(waitFor([this] { return completes == 1 && !job->isClosing() && view.image != 3; }));

    EXPECT_EQ(view.image, 2) << view.lastStatus();
    const std::size_t pages = pagesAtScanEnd;
    EXPECT_GE(pages, 1U);
    EXPECT_LT(pages, 10U);
    EXPECT_EQ(test::pageSizes(outputBase() / "20091023153005.pdf").size(), pages);
    // Nothing is written into the closed job afterwards, and the closed job is forgotten.
    waitFor([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(names(outputBase()), std::vector<std::string>{"20091023153005.pdf"});
    EXPECT_TRUE(job->PageFiles.empty());
    EXPECT_EQ(job->ImageCount, 0);
    EXPECT_TRUE(job->PdfPath.empty());
}

// The files of every folder below, with their sizes.
std::map<std::string, std::uintmax_t> snapshot(const fs::path& folder)
{
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return files;
}

TEST_F(PdfJobTest, OnlyTheProgramsOwnUnfinishedJobIsTakenUp)
{
    const fs::path base = outputBase();
    const auto folder = [&](const std::string& name, const std::vector<std::string>& files) {
        fs::create_directories(base / name);
        for (const auto& file : files)
            test::writeFile(base / name / file, "page");
    };
    folder("20091022101010", {"img_001.tif"});              // older
    folder("20091024090000", {"img_001.tif", "notes.txt"}); // not only the job's
    folder("scans", {"img_001.tif"});                       // not a job's name
    folder("20091024100000", {"img_001.tif"});              // its PDF exists
    test::writeFile(base / "20091024100000.pdf", "%PDF");
    folder("20091024110000", {});                                        // no pages
    folder("20091024120000", {"img_001.tif", "img_001_COMPRESSED.JPG"}); // newest, but...
    fs::create_directories(base / "20091024120000" / "sub");             // ...holds a folder
    folder("20091023153005-2",
           {"img_010.tif", "img_002.tif", "img_001.tif", "img_002.INI", ".img_011.tif.part",
            // what a process killed while writing leaves behind
            ".img_002_COMPRESSED.JPG.ab12cd34.tmp", "..img_011.tif.part.zz99yy88.tmp"});
    const auto before = snapshot(base);

    startSimulated({"Scanner A"});
    ASSERT_TRUE(resume());
    const fs::path found = base / "20091023153005-2";
    EXPECT_EQ(job->PageFiles,
              (StringList{(found / "img_001.tif").string(), (found / "img_002.tif").string(),
                          (found / "img_010.tif").string()}));
    EXPECT_EQ(job->ImageCount, 3);
    EXPECT_EQ(job->PdfPath, (base / "20091023153005-2.pdf").string());
    EXPECT_EQ(view.subPath, "20091023153005-2");
    EXPECT_EQ(view.image, 1);
    EXPECT_EQ(view.pdfCaption, "Close PDF");
    const QDateTime opened(QDate(2009, 10, 23), QTime(15, 30, 5));
    EXPECT_EQ(view.lastStatus(),
              "An unfinished job with 3 pages from " +
                  QLocale().toString(opened, QLocale::ShortFormat).toStdString() +
                  " was found: Close PDF makes its PDF.");
    EXPECT_EQ(snapshot(base), before);
    // Nothing to take up while a job is open.
    EXPECT_FALSE(resume());
}

TEST_F(PdfJobTest, AJobLeftOpenAtExitIsTakenUpAndClosed)
{
    SimulatedDriver& first = startSimulated({"Scanner A"});
    first.addPage(page(300));
    first.addPage(page(600));
    open();
    scan();
    // Exit with the job open, then a new start.
    job.reset();
    scanner.reset();
    twain.reset();
    view = test::RecordingView();
    SimulatedDriver& second = startSimulated({"Scanner A"});
    second.addPage(page(900));
    ASSERT_TRUE(resume());
    EXPECT_EQ(job->ImageCount, 2);

    scan();
    EXPECT_EQ(fs::path(job->PageFiles.back()).filename(), "img_003.tif");
    EXPECT_EQ(view.lastStatus(), "Scan Job has completed...  Image Count: 3");
    close();
    EXPECT_EQ(view.image, 2) << view.lastStatus();
    const auto sizes = test::pageSizes(outputBase() / "20091023153005.pdf");
    ASSERT_EQ(sizes.size(), 3U);
    EXPECT_NEAR(sizes[2].width, 216, 0.5);
    EXPECT_FALSE(fs::exists(outputBase() / "20091023153005"));
}

TEST_F(PdfJobTest, AJobKilledDuringAScanIsTakenUpWithEveryPage)
{
    PW_SKIP_UNDER_THREAD_SANITIZER();
    // The scan runs in a child that is killed between two pages; fork keeps the child's files
    // in this test's home.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            startSane(test::saneTestConf(10, 10, "read-delay true\nread-delay-duration 200000\n"));
            open();
            job->acScanExecute();
            waitFor([this] { return job->PageFiles.size() >= 2; });
            std::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    startSimulated({"Scanner A"});
    ASSERT_TRUE(resume());
    const std::size_t pages = job->PageFiles.size();
    EXPECT_GE(pages, 2U);
    close();
    EXPECT_EQ(view.image, 2) << view.lastStatus();
    EXPECT_EQ(test::pageSizes(outputBase() / "20091023153005.pdf").size(), pages);
    // Whatever the kill left half written goes to the trash with the job's folder.
    EXPECT_FALSE(fs::exists(outputBase() / "20091023153005"));
}

// A sheet of paper 60 x 80 mm at 300 dpi with a little sensor noise; marked, with a dark bar of
// a line of text's size on it. Big enough to be judged blank or not.
Bitmap paper(bool marked)
{
    Bitmap bitmap(709, 945, 24);
    bitmap.setXPelsPerMeter(11811);
    bitmap.setYPelsPerMeter(11811);
    std::uint32_t noise = 12345;
    for (int y = 0; y < bitmap.height(); ++y) {
        std::uint8_t* row = bitmap.row(y);
        for (int x = 0; x < bitmap.width() * 3; ++x) {
            noise = noise * 1103515245u + 12345u;
            row[x] = static_cast<std::uint8_t>(240 + static_cast<int>((noise >> 16) % 9) - 4);
        }
    }
    if (marked)
        for (int y = 400; y < 430; ++y)
            std::memset(bitmap.row(y) + 3 * 150, 0x20, 3 * 250);
    return bitmap;
}

class CleanJobTest : public PdfJobTest {
protected:
    // The job's converter, kept to see and steer what it converts.
    BackgroundConverter&
    useConverter(BackgroundConverter::Convert ahead = BackgroundConverter::WriteCopyAhead)
    {
        auto converter = std::make_unique<BackgroundConverter>(
            1, BackgroundConverter::Priority::Normal, std::move(ahead));
        BackgroundConverter& kept = *converter;
        job->setConverter(std::move(converter));
        return kept;
    }

    fs::path jobFolder() const { return outputBase() / "20091023153005"; }
};

// After one scan: the last page goes to the trash with its copy, the next page scanned takes its
// number, and Close makes the PDF of the pages that are left.
TEST_F(CleanJobTest, RemoveLastPageAfterOneScanAndCloseWithoutIt)
{
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    BackgroundConverter& converter = useConverter();
    driver.addPage(page(300));
    driver.addPage(page(600));
    open();
    scan();
    ASSERT_TRUE(waitFor([&] { return converter.pending() == 0; }));
    ASSERT_TRUE(fs::exists(jobFolder() / "img_002_COMPRESSED.JPG"));
    EXPECT_TRUE(view.removeLastPageEnabled);

    EXPECT_TRUE(removeLastPage());
    EXPECT_EQ(view.lastStatus(), "Page img_002.tif was removed. Image Count: 1");
    EXPECT_EQ(job->ImageCount, 1);
    EXPECT_EQ(job->PageFiles, StringList{(jobFolder() / "img_001.tif").string()});
    EXPECT_EQ(names(jobFolder()),
              (std::vector<std::string>{"img_001.tif", "img_001_COMPRESSED.JPG"}));
    EXPECT_TRUE(fs::exists(trash() / "files" / "img_002.tif"));
    EXPECT_TRUE(fs::exists(trash() / "files" / "img_002_COMPRESSED.JPG"));

    driver.addPage(page(900));
    scan();
    EXPECT_EQ(job->PageFiles.back(), (jobFolder() / "img_002.tif").string());
    close();
    const auto sizes = test::pageSizes(outputBase() / "20091023153005.pdf");
    ASSERT_EQ(sizes.size(), 2U);
    EXPECT_NEAR(sizes[0].width, 72, 0.5);
    EXPECT_NEAR(sizes[1].width, 216, 0.5) << "the removed page is in the PDF";
}

// After several scans, page after page back to none: each time exactly the last page's files
// leave the folder, and nothing else ever does: not the other pages, their copies or resolution
// files, nor a file the user put there.
TEST_F(CleanJobTest, RemoveLastPageAfterSeveralScansTakesNothingElse)
{
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    BackgroundConverter& converter = useConverter();
    open();
    for (int scanNumber = 0; scanNumber < 2; ++scanNumber) {
        driver.addPage(page(300 + 100 * scanNumber));
        driver.addPage(page(350 + 100 * scanNumber));
        scan();
    }
    ASSERT_EQ(job->ImageCount, 4);
    ASSERT_TRUE(waitFor([&] { return converter.pending() == 0; }));
    test::writeFile(jobFolder() / "notes.txt", "the user's");
    test::writeFile(jobFolder() / "img_001.INI", "[bitmap_ext]\ndpi_x=300\ndpi_y=300\n");
    test::writeFile(jobFolder() / "img_004.INI", "[bitmap_ext]\ndpi_x=300\ndpi_y=300\n");

    for (int last = 4; last >= 1; --last) {
        SCOPED_TRACE(last);
        auto before = snapshot(jobFolder());
        const std::string name = "img_00" + std::to_string(last);
        ASSERT_TRUE(removeLastPage());
        EXPECT_EQ(view.lastStatus(),
                  "Page " + name + ".tif was removed. Image Count: " + std::to_string(last - 1));
        EXPECT_EQ(job->ImageCount, last - 1);
        EXPECT_EQ(job->PageFiles.size(), static_cast<std::size_t>(last - 1));
        for (const std::string& file : {name + ".tif", name + "_COMPRESSED.JPG", name + ".INI"})
            before.erase((jobFolder() / file).string());
        EXPECT_EQ(snapshot(jobFolder()), before);
    }
    // The first page's resolution file went with it; the user's file stays.
    EXPECT_EQ(names(jobFolder()), std::vector<std::string>{"notes.txt"});
    job->acRemoveLastPageExecute();
    EXPECT_EQ(view.lastStatus(), "There is no page to remove.");
}

// The last page's copy is being made when the page is taken back: the removal waits for it, so
// that no copy of the removed page appears afterwards, and leaves the other page alone.
TEST_F(CleanJobTest, RemoveLastPageWhileItsCopyIsBeingMade)
{
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    useConverter([&](TDWImage& image, const std::string& page_, const std::string& copy) {
        if (fs::path(page_).filename() == "img_002.tif") {
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        }
        return BackgroundConverter::WriteCopyAhead(image, page_, copy);
    });
    driver.addPage(page(300));
    driver.addPage(page(600));
    open();
    scan();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return started; }));
    }

    job->acRemoveLastPageExecute();
    EXPECT_TRUE(job->isRemovingPage());
    // Other actions wait meanwhile.
    job->acScanExecute();
    EXPECT_TRUE(platform.prompts.questions.size() == 1U) << "a scan started during the removal";
    waitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(job->isRemovingPage()) << "did not wait for the copy being made";
    EXPECT_TRUE(fs::exists(jobFolder() / "img_002.tif"));
    {
        const std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    ASSERT_TRUE(waitFor([&] { return !job->isRemovingPage(); }));

    EXPECT_EQ(view.lastStatus(), "Page img_002.tif was removed. Image Count: 1");
    EXPECT_EQ(names(jobFolder()),
              (std::vector<std::string>{"img_001.tif", "img_001_COMPRESSED.JPG"}));
    EXPECT_TRUE(fs::exists(trash() / "files" / "img_002_COMPRESSED.JPG"));
    close();
    EXPECT_EQ(test::pageSizes(outputBase() / "20091023153005.pdf").size(), 1U);
}

// While the scanner feeds, the last page is not taken back: the scan decides what the last page
// is. Once the scan has ended, it is.
TEST_F(CleanJobTest, RemoveLastPageWaitsForTheScanToEnd)
{
    startSane(test::saneTestConf(10, 10, "read-delay true\nread-delay-duration 200000\n"));
    open();
    job->acRemoveLastPageExecute();
    EXPECT_EQ(view.lastStatus(), "There is no page to remove.");
    job->acScanExecute();
    ASSERT_TRUE(waitFor([this] { return !job->PageFiles.empty(); }));
    ASSERT_TRUE(scanner->IsScanning());
    const std::size_t pages = job->PageFiles.size();
    job->acRemoveLastPageExecute();
    EXPECT_FALSE(job->isRemovingPage());
    EXPECT_EQ(view.lastStatus(), "Remove Last Page waits until the scan has ended.");
    EXPECT_GE(job->PageFiles.size(), pages);
    ASSERT_TRUE(waitFor([this] { return completes == 1; }));
    ASSERT_EQ(job->ImageCount, 10);

    EXPECT_TRUE(removeLastPage());
    EXPECT_EQ(view.lastStatus(), "Page img_010.tif was removed. Image Count: 9");
}

// Blank pages are left out of the PDF and named; their page files go to the trash with the
// job's folder. A job of blank pages only makes no PDF and stays open with its pages; without
// leaving blank pages out, Close then makes the PDF of them, and with more pages scanned into
// it, the PDF of those.
TEST_F(CleanJobTest, BlankPagesAreLeftOutAndNamedAtClose)
{
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    job->setCleaning({false, true});
    for (const bool marked : {true, false, true, false})
        driver.addPage(paper(marked));
    open();
    scan();
    close();
    EXPECT_EQ(view.image, 2);
    EXPECT_EQ(view.lastStatus(), "Ready...  Pages 2 and 4 were blank and left out.");
    EXPECT_EQ(test::pageSizes(outputBase() / "20091023153005.pdf").size(), 2U);
    EXPECT_TRUE(fs::exists(trash() / "files" / "20091023153005" / "img_004.tif"));

    clock = clock.addSecs(60);
    driver.addPage(paper(false));
    driver.addPage(paper(false));
    open();
    scan();
    const fs::path folder = outputBase() / "20091023153105";
    close();
    EXPECT_EQ(view.image, 1) << "the job did not stay open";
    EXPECT_EQ(view.lastStatus(),
              "All 2 pages were blank: no PDF was made. The job stays open with its pages.");
    EXPECT_FALSE(fs::exists(outputBase() / "20091023153105.pdf"));
    EXPECT_TRUE(fs::exists(folder / "img_001.tif"));
    EXPECT_TRUE(fs::exists(folder / "img_002.tif"));
    EXPECT_EQ(job->ImageCount, 2);

    job->setCleaning({});
    close();
    EXPECT_EQ(view.image, 2) << view.lastStatus();
    EXPECT_EQ(view.lastStatus(), "Ready...");
    EXPECT_EQ(test::pageSizes(outputBase() / "20091023153105.pdf").size(), 2U);

    // Or the user scans the other sides into the job that stayed open.
    clock = clock.addSecs(60);
    job->setCleaning({false, true});
    driver.addPage(paper(false));
    driver.addPage(paper(false));
    open();
    scan();
    close();
    ASSERT_EQ(view.image, 1);
    driver.addPage(paper(true));
    scan();
    close();
    EXPECT_EQ(view.image, 2) << view.lastStatus();
    EXPECT_EQ(view.lastStatus(), "Ready...  Pages 1 and 2 were blank and left out.");
    EXPECT_EQ(test::pageSizes(outputBase() / "20091023153205.pdf").size(), 1U);
}

// One run of the job control with its own home and simulated scanners, for the cases that each
// need a fresh start.
struct JobWorld {
    explicit JobWorld(const std::vector<std::string>& sources)
    {
        auto made = std::make_unique<SimulatedDriver>();
        for (const auto& name : sources)
            made->addSource(name);
        driver = made.get();
        twain = std::make_unique<TwainComponent>(std::move(made));
        scanner = std::make_unique<TVMKScan>(*twain, platform.prompts);
        job = std::make_unique<PdfJob>(view, *scanner, *twain, *settings.shared, platform.shell,
                                       platform.prompts);
        job->setClock([] { return kOpened; });
        scanner->OnImageSaved =
            [this, jobHandler = scanner->OnImageSaved](TVMKScan& s, const std::string& path) {
                saved.push_back(path);
                jobHandler(s, path);
            };
        QObject::connect(job.get(), &PdfJob::scanFinished, [this] { ++scans; });
        QObject::connect(job.get(), &PdfJob::closeFinished, [this] { ++closes; });
        job->lookForScanners();
        waitFor([this] { return !twain->IsListing(); });
    }

    ~JobWorld() { exit(); }

    // What Exit does to the job: questions withdrawn, then the window's parts go.
    void exit()
    {
        if (!job)
            return;
        job->prepareExit();
        driver->release();
        job.reset();
        scanner.reset();
        twain.reset();
    }

    void addPages(int count)
    {
        for (int i = 0; i < count; ++i)
            driver->addPage(page(300 + 10 * i));
    }

    fs::path outputBase() const { return home.home() / "Desktop" / "Pagewren"; }

    // Every page that was saved is in a PDF that was made, or still on the disk outside the
    // trash; a job folder is in the trash only beside a PDF with every one of its pages.
    void expectNoPageLost() const
    {
        const fs::path trashed = home.data() / "Trash" / "files";
        for (const std::string& page : saved) {
            if (fs::exists(page))
                continue;
            const fs::path path(page);
            EXPECT_TRUE(fs::exists(trashed / path.parent_path().filename() / path.filename()))
                << page << " is gone";
        }
        std::error_code error;
        for (const auto& folder : fs::directory_iterator(trashed, error)) {
            if (!folder.is_directory())
                continue;
            std::size_t pages = 0;
            for (const auto& file : fs::directory_iterator(folder.path()))
                pages += JobFiles::PageNumber(file.path().filename().string()).has_value();
            const fs::path pdf = outputBase() / (folder.path().filename().string() + ".pdf");
            ASSERT_TRUE(fs::exists(pdf)) << folder.path() << " was trashed without a PDF";
            EXPECT_EQ(test::pageSizes(pdf).size(), pages) << pdf;
        }
    }

    test::TestHome home;
    test::TestPlatform platform{home};
    test::TestSettings settings{platform};
    test::RecordingView view;
    SimulatedDriver* driver = nullptr;
    std::unique_ptr<TwainComponent> twain;
    std::unique_ptr<TVMKScan> scanner;
    std::unique_ptr<PdfJob> job;
    StringList saved;
    int scans = 0;
    int closes = 0;
};

TEST(PdfJobReentry, NoActionDuringAQuestionOrAScanLosesAPage)
{
    enum class Moment { Confirming, Choosing, Scanning };
    enum class Action { Close, Open, Source, Scan, Exit };
    const auto act = [](JobWorld& w, Action action) {
        switch (action) {
        case Action::Close:
        case Action::Open:
            w.job->acPDFActionExecute();
            break;
        case Action::Source:
            w.job->acSourceExecute();
            break;
        case Action::Scan:
            w.job->acScanExecute();
            break;
        case Action::Exit:
            w.exit();
            break;
        }
    };
    for (const Moment moment : {Moment::Confirming, Moment::Choosing, Moment::Scanning}) {
        for (const Action action :
             {Action::Close, Action::Open, Action::Source, Action::Scan, Action::Exit}) {
            SCOPED_TRACE(testing::Message() << "moment " << static_cast<int>(moment) << ", action "
                                            << static_cast<int>(action));
            JobWorld w({"Scanner A", "Scanner B"});
            w.settings.cache->setDefaultDevice("Scanner A");
            // A job with two pages already in it.
            w.addPages(2);
            w.job->acPDFActionExecute();
            ASSERT_TRUE(waitFor([&] { return w.view.image == 1; }));
            w.job->acScanExecute();
            ASSERT_TRUE(waitFor([&] { return w.scans == 1; }));
            ASSERT_EQ(w.saved.size(), 2U);

            w.addPages(3);
            switch (moment) {
            case Moment::Confirming:
                w.platform.prompts.hold = true;
                w.job->acScanExecute();
                ASSERT_EQ(w.platform.prompts.openQuestions(), 1U);
                break;
            case Moment::Choosing:
                w.view.holdChoice = true;
                w.job->acSourceExecute();
                ASSERT_TRUE(waitFor([&] { return static_cast<bool>(w.view.openChoice); }));
                break;
            case Moment::Scanning:
                // The second page of the scan does not come until released.
                w.scanner->OnImageAcquired = [&](TVMKScan&, const Bitmap&) {
                    w.scanner->OnImageAcquired = nullptr;
                    w.driver->blockNextTransfer(SimulatedDriver::Block::UntilReleased);
                };
                w.job->acScanExecute();
                ASSERT_TRUE(waitFor([&] { return w.driver->waitUntilBlocked({}); }));
                break;
            }
            // While the user is asked, the job's actions wait; Exit never does.
            if (moment != Moment::Scanning && action != Action::Exit) {
                EXPECT_TRUE(w.view.waiting);
                EXPECT_FALSE(w.view.pdfActionEnabled);
                EXPECT_FALSE(w.view.sourceEnabled);
                EXPECT_FALSE(w.view.scanEnabled);
            }

            act(w, action);
            if (w.job) {
                // The moment ends: the user answers, the scanner goes on.
                w.platform.prompts.answerOpen(true);
                w.view.finishChoice();
                w.driver->release();
                ASSERT_TRUE(waitFor([&] {
                    return !w.scanner->IsConfirming() && !w.scanner->IsScanning() &&
                           !w.twain->IsBusy() && !w.job->isClosing() && !w.job->waitingForUser();
                })) << w.view.lastStatus();
                QCoreApplication::processEvents();
                ASSERT_TRUE(waitFor([&] {
                    return !w.job->isClosing() && !w.scanner->IsScanning() && !w.twain->IsBusy();
                }));
                EXPECT_EQ(w.platform.prompts.openQuestions(), 0U);
            } else {
                EXPECT_EQ(w.platform.prompts.openQuestions(), 0U);
            }
            w.expectNoPageLost();
            if (moment != Moment::Scanning && action != Action::Exit) {
                EXPECT_NE(std::find(w.view.statuses.begin(), w.view.statuses.end(),
                                    "Answer the question in the open window first."),
                          w.view.statuses.end());
            }
        }
    }
}

TEST_F(PdfJobTest, AJobFolderThatHoldsAPageTheJobDidNotListStaysOutOfTheTrash)
{
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    driver.addPage(page(300));
    open();
    scan();
    const fs::path folder = fs::path(job->PageFiles.front()).parent_path();
    // A page that came some other way: never sent to the trash unseen.
    fs::copy_file(job->PageFiles.front(), folder / "img_007.tif");
    close();
    EXPECT_EQ(view.image, 2) << view.lastStatus();
    EXPECT_EQ(test::pageSizes(outputBase() / "20091023153005.pdf").size(), 1U);
    EXPECT_TRUE(fs::exists(folder / "img_007.tif"));
    EXPECT_FALSE(fs::exists(folder / "img_001.tif"));
    EXPECT_TRUE(fs::exists(trash() / "files" / "img_001.tif"));
}

TEST_F(PdfJobTest, APageWhoseFinalNameAPowerCutLostIsTakenBack)
{
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    driver.addPage(page(300));
    driver.addPage(page(600));
    open();
    scan();
    const fs::path folder = fs::path(job->PageFiles.front()).parent_path();
    // The second page made it to the disk only under its partial name.
    fs::rename(folder / "img_002.tif", folder / ".img_002.tif.part");
    // And a write cut short left a partial page that is no picture.
    test::writeFile(folder / ".img_003.tif.part", "II*\0cut");
    job.reset();
    scanner.reset();
    twain.reset();
    view = test::RecordingView();

    startSimulated({"Scanner A"});
    ASSERT_TRUE(resume());
    EXPECT_EQ(job->PageFiles,
              (StringList{(folder / "img_001.tif").string(), (folder / "img_002.tif").string()}));
    close();
    EXPECT_EQ(view.image, 2) << view.lastStatus();
    const auto sizes = test::pageSizes(outputBase() / "20091023153005.pdf");
    ASSERT_EQ(sizes.size(), 2U);
    EXPECT_NEAR(sizes[1].width, 144, 0.5);
}

TEST_F(PdfJobTest, AJobAnotherRunningPagewrenHoldsIsNotTakenUp)
{
    const fs::path folder = outputBase() / "20091022101010";
    fs::create_directories(folder);
    Bitmap bitmap = page(300);
    SavePackBitsTiff(bitmap, (folder / "img_001.tif").string());
    {
        // Another process's open job: its folder is locked.
        const auto held = FolderLock::tryLock(folder.string());
        ASSERT_NE(held, nullptr);
        startSimulated({"Scanner A"});
        EXPECT_FALSE(resume());
        EXPECT_EQ(view.image, 2);
        EXPECT_TRUE(fs::exists(folder / "img_001.tif"));
        job.reset();
        scanner.reset();
        twain.reset();
    }
    // Its process is gone, and with it the lock: the job is taken up now.
    startSimulated({"Scanner A"});
    ASSERT_TRUE(resume());
    EXPECT_EQ(job->ImageCount, 1);
    // And while this job holds it, no second lock is given.
    EXPECT_EQ(FolderLock::tryLock(folder.string()), nullptr);
}

TEST_F(PdfJobTest, OpenWithoutADefaultScannerOffersTheScannersThereNow)
{
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    ASSERT_TRUE(waitFor([this] { return !twain->IsListing(); }));
    // A second scanner is plugged in after the start.
    driver.addSource("Scanner B");
    view.onSelect = [&](const StringList&) { settings.cache->setDefaultDevice("Scanner B"); };
    open();
    ASSERT_EQ(view.selections.size(), 1U);
    EXPECT_EQ(view.selections[0], (StringList{"Scanner A", "Scanner B"}));
    EXPECT_EQ(scanner->SourceName, "Scanner B");
}

TEST_F(PdfJobTest, AListingThatNeverEndsIsGivenUpAndSaysSo)
{
    auto driver = std::make_unique<SimulatedDriver>();
    driver->addSource("Scanner A");
    driver->blockNextListing();
    SimulatedDriver& blocked = *driver;
    configure = [](TwainComponent& component) {
        component.setListingTimeout(std::chrono::milliseconds(200));
    };
    start(std::move(driver));
    job->acPDFActionExecute();
    EXPECT_EQ(view.lastStatus(), "Looking for scanners...");
    ASSERT_TRUE(waitFor([this] { return !twain->IsListing(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.lastStatus().rfind("No scanner answered within 1 second.", 0), 0U)
        << view.lastStatus();
    EXPECT_EQ(view.image, 2);
    EXPECT_TRUE(twain->HasWorkerLeftBehind());
    // The program stays usable: the next attempt says the same at once.
    job->acPDFActionExecute();
    ASSERT_TRUE(waitFor([this] { return !twain->IsListing(); }));
    QCoreApplication::processEvents();
    EXPECT_NE(view.lastStatus().find("still not answering"), std::string::npos)
        << view.lastStatus();
    blocked.release();
}

#ifdef PW_OCR_PROGRAM
// Searchable PDFs: pages of known text from the simulated scanner, the real recognition helper.
class SearchableJobTest : public PdfJobTest {
protected:
    void SetUp() override
    {
        for (const auto& lines : test::SampleTexts())
            drawn.push_back(test::DrawTextPage(lines));
    }

    TextRecognizer::Settings textSettings() const
    {
        TextRecognizer::Settings text;
        text.program = PW_OCR_PROGRAM;
        text.languages = {"eng"};
        return text;
    }

    // Opens a job and scans the first `count` sample pages with text recognition on.
    void scanTextPages(std::size_t count)
    {
        SimulatedDriver& driver = startSimulated({"Scanner A"});
        job->setTextRecognition(textSettings());
        for (std::size_t i = 0; i < count; ++i)
            driver.addPage(drawn[i].bitmap);
        open();
        scan();
        ASSERT_EQ(job->PageFiles.size(), count);
        pages = job->PageFiles;
    }

    // Every page's words, in reading order, as pdftotext reads the PDF.
    void expectSearchable(const fs::path& pdf, std::size_t count)
    {
        std::string report;
        EXPECT_TRUE(test::qpdfCheck(pdf, &report)) << report;
        const std::vector<std::string> texts = test::pageTexts(pdf);
        ASSERT_EQ(texts.size(), count);
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_GE(test::WordsFoundInOrder(test::WordsOf(drawn[i]), test::SplitWords(texts[i])),
                      0.98)
                << "page " << i + 1;
    }

    static bool hasWords(const fs::path& pdf)
    {
        for (const std::string& text : test::pageTexts(pdf))
            if (!test::SplitWords(text).empty())
                return true;
        return false;
    }

    bool waitForSearchable()
    {
        std::optional<bool> made;
        const auto connection =
            QObject::connect(job.get(), &PdfJob::searchableFinished, [&](bool ok) { made = ok; });
        waitFor([&] { return made.has_value(); }, std::chrono::seconds(120));
        QObject::disconnect(connection);
        return made.value_or(false);
    }

    fs::path pdf() const { return outputBase() / "20091023153005.pdf"; }
    fs::path folder() const { return outputBase() / "20091023153005"; }

    std::vector<test::TextPage> drawn;
    StringList pages;
};

TEST_F(SearchableJobTest, ThePdfIsSearchableAtOnceWhenEveryTextIsReady)
{
    scanTextPages(2);
    ASSERT_TRUE(waitFor([&] { return job->textReady(); }, std::chrono::seconds(120)));
    CFileDir fileDir;
    for (const std::string& page : pages)
        EXPECT_TRUE(fs::exists(JobFiles::TextPageOf(page, fileDir))) << page;
    close();
    EXPECT_EQ(view.image, 2) << view.lastStatus();
    EXPECT_EQ(view.lastStatus(), "Ready...");
    expectSearchable(pdf(), 2);
    EXPECT_EQ(job->searchablePending(), 0U);
    // Pages, copies and text pages go to the trash with the folder.
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(fs::exists(trash() / "files" / "20091023153005" / "img_002_TEXT.pdf"));
}

TEST_F(SearchableJobTest, CloseWritesThePdfAtOnceAndPutsTheSearchableOneInItsPlaceLater)
{
    // Recognition lags behind: each page starts three seconds late.
    home.setVariable("PAGEWREN_OCR_FAULT", "slow:img_");
    scanTextPages(2);
    close();
    // The PDF without text is there and shown at once, as always.
    EXPECT_EQ(view.image, 2) << view.lastStatus();
    EXPECT_EQ(platform.shell.calls().back(), "reveal " + pdf().string());
    std::string report;
    EXPECT_TRUE(test::qpdfCheck(pdf(), &report)) << report;
    EXPECT_FALSE(hasWords(pdf()));
    EXPECT_EQ(job->searchablePending(), 1U);
    EXPECT_TRUE(fs::exists(folder())) << "the pages stay until the text is in the PDF";

    ASSERT_TRUE(waitForSearchable());
    EXPECT_TRUE(std::any_of(view.statuses.begin(), view.statuses.end(), [](const auto& s) {
        return s.rfind("Making the PDF searchable: page ", 0) == 0 && s.ends_with(" of 2...");
    }));
    EXPECT_EQ(view.lastStatus(), "The PDF is searchable now.");
    expectSearchable(pdf(), 2);
    EXPECT_FALSE(fs::exists(outputBase() / "20091023153005-searchable.pdf"));
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(job->searchablePending(), 0U);
}

TEST_F(SearchableJobTest, APdfChangedMeanwhileIsKeptAndTheSearchableOneGetsItsOwnName)
{
    home.setVariable("PAGEWREN_OCR_FAULT", "slow:img_");
    scanTextPages(1);
    close();
    ASSERT_EQ(job->searchablePending(), 1U);
    // The user saves the PDF from a viewer: another file of the same name.
    const std::string edited = test::readFile(pdf()) + "%% annotated\n";
    test::writeFile(pdf().string() + ".new", edited);
    fs::rename(pdf().string() + ".new", pdf());

    ASSERT_TRUE(waitForSearchable());
    EXPECT_EQ(test::readFile(pdf()), edited);
    const fs::path searchable = outputBase() / "20091023153005-searchable.pdf";
    expectSearchable(searchable, 1);
    EXPECT_NE(view.lastStatus().find("20091023153005-searchable.pdf"), std::string::npos)
        << view.lastStatus();
}

TEST_F(SearchableJobTest, ExitBeforeTheTextIsReadyKeepsEverythingAndTheNextStartFinishesIt)
{
    home.setVariable("PAGEWREN_OCR_FAULT", "slow:img_");
    scanTextPages(3);
    close();
    ASSERT_EQ(job->searchablePending(), 1U);
    // Exit now.
    job.reset();
    scanner.reset();
    twain.reset();
    std::string report;
    EXPECT_TRUE(test::qpdfCheck(pdf(), &report)) << report;
    EXPECT_FALSE(hasWords(pdf()));
    for (const std::string& page : pages)
        EXPECT_TRUE(fs::exists(page)) << page;

    // The next start, with searchable PDFs on.
    home.setVariable("PAGEWREN_OCR_FAULT", std::nullopt);
    view = test::RecordingView();
    startSimulated({"Scanner A"});
    job->setTextRecognition(textSettings());
    EXPECT_FALSE(resume()) << "a closed job is not opened again";
    ASSERT_EQ(job->searchablePending(), 1U);
    ASSERT_TRUE(waitForSearchable());
    expectSearchable(pdf(), 3);
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(view.lastStatus(), "The PDF is searchable now.");
}

// Remove Last Page while the page's text is being made (its helper has read the page and takes
// three seconds more), then again for a page whose text is made: each time the page's text goes
// with it and no text of it appears afterwards. Close then makes the searchable PDF of the page
// that is left.
TEST_F(SearchableJobTest, RemoveLastPageTakesItsTextAlsoWhileItIsBeingRecognised)
{
    home.setVariable("PAGEWREN_OCR_FAULT", "late:img_003");
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    // One page after the other: page 3 is read once page 2 is done.
    TextRecognizer::Settings text = textSettings();
    text.processes = 1;
    job->setTextRecognition(text);
    for (std::size_t i = 0; i < 3; ++i)
        driver.addPage(drawn[i].bitmap);
    open();
    scan();
    ASSERT_EQ(job->PageFiles.size(), 3U);
    CFileDir fileDir;
    ASSERT_TRUE(
        waitFor([&] { return fs::exists(JobFiles::TextPageOf(job->PageFiles[1], fileDir)); },
                std::chrono::seconds(120)));
    ASSERT_FALSE(fs::exists(JobFiles::TextPageOf(job->PageFiles[2], fileDir)));

    ASSERT_TRUE(removeLastPage()) << view.lastStatus();
    EXPECT_EQ(view.lastStatus(), "Page img_003.tif was removed. Image Count: 2");
    ASSERT_TRUE(waitFor([&] { return job->textReady(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(removeLastPage()) << view.lastStatus();
    EXPECT_EQ(view.lastStatus(), "Page img_002.tif was removed. Image Count: 1");
    EXPECT_TRUE(fs::exists(trash() / "files" / "img_002_TEXT.pdf"));
    // Nothing of the removed pages comes back into the folder, not even once the late helper
    // would have been done.
    waitFor([] { return false; }, std::chrono::seconds(4));
    EXPECT_EQ(names(folder()), (std::vector<std::string>{"img_001.tif", "img_001_COMPRESSED.JPG",
                                                         "img_001_TEXT.pdf"}));

    close();
    EXPECT_EQ(view.image, 2) << view.lastStatus();
    expectSearchable(pdf(), 1);
}

// With Straighten Pages on, a page fed askew is read straightened, as its copy shows it: the
// words of the searchable PDF lie under the words of the straightened picture. So too when
// straightening is turned on after the pages' texts were made the other way.
TEST_F(SearchableJobTest, TheTextOfAStraightenedPageLiesUnderItsPicture)
{
    if (!CleanCopy::CanStraighten())
        GTEST_SKIP() << "built without straightening";
    // A page of the sample lines, turned by the feeder.
    std::vector<test::TextLine> lines;
    for (const auto& sample : test::SampleTexts())
        lines.insert(lines.end(), sample.begin(), sample.end());
    const test::TextPage straight = test::DrawTextPage(lines, 1275, 1650);
    const Bitmap askew = PageRotation::Rotated(straight.bitmap, 3);
    constexpr double kPointsPerPixel = 72.0 / 300;

    SimulatedDriver& driver = startSimulated({"Scanner A"});
    job->setTextRecognition(textSettings());
    for (const bool fromTheStart : {true, false}) {
        SCOPED_TRACE(fromTheStart ? "on from the start" : "turned on after the scan");
        job->setCleaning({fromTheStart, false});
        driver.addPage(askew);
        open();
        scan();
        if (!fromTheStart) {
            ASSERT_TRUE(waitFor([&] { return job->textReady(); }, std::chrono::seconds(120)));
            job->setCleaning({true, false});
        }
        ASSERT_TRUE(waitFor([&] { return job->textReady(); }, std::chrono::seconds(120)));
        const fs::path made = outputBase() / (kOpened.addSecs(fromTheStart ? 0 : 60)
                                                  .toString(QStringLiteral("yyyyMMddHHmmss"))
                                                  .toStdString() +
                                              ".pdf");
        close();
        ASSERT_EQ(view.image, 2) << view.lastStatus();
        const auto words = test::pageWords(made);
        ASSERT_EQ(words.size(), 1U);
        EXPECT_GE(test::WordsInPlace(straight, words[0], kPointsPerPixel), 0.9);
        clock = clock.addSecs(60);
    }
}

// The next start makes the searchable PDF of a job whose text was still missing at exit with the
// cleaning it has then: blank pages left out, pages straightened as their texts are.
TEST_F(SearchableJobTest, TheNextStartMakesTheSearchablePdfOfTheCleanedPages)
{
    home.setVariable("PAGEWREN_OCR_FAULT", "slow:img_");
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    job->setTextRecognition(textSettings());
    job->setCleaning({false, true});
    Bitmap blank(drawn[0].bitmap.width(), drawn[0].bitmap.height(), 24);
    std::memset(blank.data(), 0xF4, blank.sizeBytes());
    blank.setXPelsPerMeter(drawn[0].bitmap.xPelsPerMeter());
    blank.setYPelsPerMeter(drawn[0].bitmap.yPelsPerMeter());
    driver.addPage(drawn[0].bitmap);
    driver.addPage(blank);
    driver.addPage(drawn[1].bitmap);
    open();
    scan();
    close();
    EXPECT_EQ(view.lastStatus(), "Making the PDF searchable...  Page 2 was blank and left out.");
    ASSERT_EQ(job->searchablePending(), 1U);
    job.reset();
    scanner.reset();
    twain.reset();
    EXPECT_EQ(test::pageSizes(pdf()).size(), 2U);

    home.setVariable("PAGEWREN_OCR_FAULT", std::nullopt);
    startSimulated({"Scanner A"});
    job->setTextRecognition(textSettings());
    job->setCleaning({false, true});
    EXPECT_FALSE(resume());
    ASSERT_TRUE(waitForSearchable());
    const std::vector<std::string> texts = test::pageTexts(pdf());
    ASSERT_EQ(texts.size(), 2U) << "the blank page came back";
    EXPECT_GE(test::WordsFoundInOrder(test::WordsOf(drawn[0]), test::SplitWords(texts[0])), 0.98);
    EXPECT_GE(test::WordsFoundInOrder(test::WordsOf(drawn[1]), test::SplitWords(texts[1])), 0.98);
}

TEST_F(SearchableJobTest, WithSearchablePdfsOffTheJobIsAsBefore)
{
    SimulatedDriver& driver = startSimulated({"Scanner A"});
    driver.addPage(drawn[0].bitmap);
    open();
    scan();
    close();
    EXPECT_EQ(view.lastStatus(), "Ready...");
    EXPECT_FALSE(hasWords(pdf()));
    EXPECT_EQ(job->searchablePending(), 0U);
    EXPECT_FALSE(fs::exists(folder()));
    CFileDir fileDir;
    EXPECT_FALSE(fs::exists(trash() / "files" / "20091023153005" / "img_001_TEXT.pdf"));
}
#endif

} // namespace
} // namespace pagewren
