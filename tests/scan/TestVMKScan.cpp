/*
 * Tests TVMKScan, a scan session on a TwainComponent: after the user confirms through prompts, it
 * opens the chosen source, writes each page as a numbered PackBits TIFF (img_NNN.tif) in the scan
 * folder and reports progress through OnStatus, OnError, OnImageSaved, OnScanStart and
 * OnScanComplete. SessionTest wires a SimulatedDriver with one "Model 7 TWAIN" source to a
 * component and a session, lists the sources and sets the short name "Model 7". scanAndWait starts
 * a scan and waits until both session and component are done. Tests compare status texts, saved
 * paths, folder contents and the driver's request log, and some call the session's handlers
 * directly.
 */
#include "scan/VMKScan.h"

#include "ScanTestSupport.h"
#include "TestHome.h"
#include "scan/ScanFailure.h"
#include "scan/SimulatedDriver.h"
#include "scan/TwainComponent.h"
#include "scan/TwainConstants.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using namespace twain;
using Texts = std::vector<std::string>;
using test::makePage;
using test::waitUntilDone;

// The largest int32 is passed as the page limit when a scan should not be limited.
constexpr std::int32_t kNoLimit = std::numeric_limits<std::int32_t>::max();

// Whether the texts hold these ones in this order, with others between them.
bool inOrder(const Texts& texts, const Texts& wanted)
{
    // Each search starts just past the previous match, so repeated wanted texts need repeated
    // occurrences; for texts {a, x, b}, wanted {a, b} is found and {b, a} is not.
    auto at = texts.begin();
    for (const std::string& text : wanted) {
        at = std::find(at, texts.end(), text);
        if (at == texts.end())
            return false;
        ++at;
    }
    return true;
}

// A session on a simulated "Model 7 TWAIN" that writes down everything it reports.
class SessionTest : public test::HomeTest {
protected:
    SessionTest()
    {
        auto driver = std::make_unique<SimulatedDriver>();
        sim = driver.get();
        sim->addSource("Model 7 TWAIN");
        // Hands the driver to a new component and builds the session on it; sim stays a non-owning
        // pointer.
        attach(std::make_unique<TwainComponent>(std::move(driver)));
        // Only a path: the folder is not created, so a scan into it must create it.
        folder = (home.work() / "job").string();
    }

    // A new session, reporting to this fixture, on the given component.
    void attach(std::unique_ptr<TwainComponent> component)
    {
        // The old session holds a reference to the old component, so it is destroyed before that
        // component is replaced.
        session.reset();
        twain = std::move(component);
        session = std::make_unique<TVMKScan>(*twain, prompts);
        session->OnStatus = [this](TVMKScan& sender, const std::string& text) {
            // Checks that each status comes from the session now attached, not from one left by an
            // earlier attach.
            EXPECT_EQ(&sender, session.get());
            statuses.push_back(text);
        };
        session->OnError = [this](TVMKScan&, const std::exception& error,
                                  const std::string& origin) {
            errors.push_back(origin + ": " + error.what());
        };
        session->OnImageSaved = [this](TVMKScan&, const std::string& path) {
            saved.push_back(path);
        };
        session->OnScanStart = [this](TVMKScan&) { ++starts; };
        session->OnScanComplete = [this](TVMKScan&) { ++completes; };
        // The sources are listed first so setSourceName can resolve the short name against the
        // list; the failure-text test shows it becomes "Model 7 TWAIN".
        ASSERT_TRUE(test::listSources(*twain));
        session->setSourceName("Model 7");
    }

    // Page N gets width N, so a saved file can be matched to its page.
    void addPages(int count)
    {
        for (int width = 1; width <= count; ++width)
            sim->addPage(makePage(width));
    }

    // Starts the scan and waits for both the session and the component to finish; a scan that
    // never finishes fails the test.
    void scanAndWait(const std::string& into, std::int32_t limit = kNoLimit)
    {
        session->scan(into, limit);
        ASSERT_TRUE(waitUntilDone(*session, *twain));
    }

    // Counts exact matches of one line in the driver's request log, such as "transfer" or "skip".
    long requests(const std::string& line) const
    {
        const auto log = sim->requests();
        return std::count(log.begin(), log.end(), line);
    }

    // Sorted file names only, so folder contents compare regardless of listing order;
    // directory_iterator throws if the folder does not exist.
    static Texts namesIn(const std::string& path)
    {
        Texts names;
        for (const auto& entry : fs::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Answers every confirmation question with prompts.answer and keeps the questions asked.
    test::AnsweringPrompts prompts;
    SimulatedDriver* sim;
    std::unique_ptr<TwainComponent> twain;
    std::unique_ptr<TVMKScan> session;
    std::string folder;
    Texts statuses;
    Texts errors;
    Texts saved;
    // starts and completes count the OnScanStart and OnScanComplete calls.
    int starts = 0;
    int completes = 0;
};

TEST_F(SessionTest, ScanWritesNumberedPackBitsPagesAndReportsEachStep)
{
    addPages(2);
    scanAndWait(folder); // a folder that does not exist yet, without a trailing "/"

    ASSERT_EQ(prompts.questions.size(), 1U);
    EXPECT_EQ(prompts.questions[0].caption, "Confirm");
    EXPECT_EQ(prompts.questions[0].text,
              "Set the document in the scanner.  Once the document has been set,  click \"Yes\" "
              "or click \"No\" to cancel.\nAre you ready?");
    // Pages are written while the next one arrives: each page's texts come in their order, and
    // the scan completes once the last page is written.
    ASSERT_EQ(statuses.size(), 10U);
    // Ten statuses in all: three opening lines, three per page for two pages, and the closing
    // "Scanning has completed.".
    EXPECT_EQ(
        Texts(statuses.begin(), statuses.begin() + 3),
        (Texts{"Beginning Document Scan to path " + folder, "-Acquiring Image from Scanner...",
               "-Auto Feed could not be set,  auto feed will be disabled for this run."}));
    for (const std::string page : {"1", "2"})
        EXPECT_TRUE(inOrder(statuses,
                            {"Processing image " + page,
                             "Saving TIF Image of image " + page + " (Images in path " + page + ")",
                             "Image " + page + " has been scanned. "}))
            << page;
    // Pages are processed in order even though their texts interleave.
    EXPECT_TRUE(inOrder(statuses, {"Processing image 1", "Processing image 2"}));
    EXPECT_EQ(statuses.back(), "Scanning has completed.");
    // The folder was given without a trailing "/"; ScanFolder gains one and the saved paths are
    // joined on it.
    EXPECT_EQ(saved, (Texts{folder + "/img_001.tif", folder + "/img_002.tif"}));
    EXPECT_EQ(session->ScanFolder, folder + "/");
    EXPECT_EQ(namesIn(folder), (Texts{"img_001.tif", "img_002.tif"}));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(session->ImagesScanned, 2);
    EXPECT_EQ(session->ImagesInPath, 2);
    EXPECT_FALSE(session->Processing);
    EXPECT_EQ(session->WaitCount, 0);
    // The source is closed after the last page; the manager stays ready for the next scan.
    EXPECT_EQ(sim->openSourceName(), "");
    EXPECT_TRUE(sim->isManagerOpen());

    std::string info;
    // tiffinfo reads the second file back: PackBits compression and the 2 by 3 size of that page.
    ASSERT_EQ(test::runCommand("tiffinfo " + saved[1], &info), 0) << info;
    EXPECT_NE(info.find("Compression Scheme: PackBits"), std::string::npos) << info;
    EXPECT_NE(info.find("Image Width: 2 Image Length: 3"), std::string::npos) << info;
}

TEST_F(SessionTest, NumberingContinuesFromTheTifFilesAlreadyThereAndNeverOverwrites)
{
    struct Case {
        const char* name;
        Texts existing;
        int pages;
        std::string beginning; // after the folder's path
        Texts added;
    };
    // Numbering continues after the highest existing img number, and the count is of such files:
    // with img_001 and img_003 the count is 2 and pages go to 4 and 5; cover.tif and notes.txt are
    // ignored while img_001.TIF counts, so the next page is img_002.tif.
    const Case cases[] = {
        {"empty folder", {}, 1, "", {"img_001.tif"}},
        {"two pages there", {"img_001.tif", "img_002.tif"}, 1, "2", {"img_003.tif"}},
        {"a gap: the next number is taken",
         {"img_001.tif", "img_003.tif"},
         2,
         "2",
         {"img_004.tif", "img_005.tif"}},
        {"other files", {"cover.tif", "notes.txt", "img_001.TIF"}, 1, "1", {"img_002.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case scans into its own folder named after it, created beforehand.
        const std::string job = (home.work() / c.name).string();
        fs::create_directories(job);
        for (const auto& name : c.existing)
            test::writeFile(fs::path(job) / name, "keep " + name);
        statuses.clear();
        addPages(c.pages);

        // Given with a trailing "/", unlike the fixture's default folder.
        scanAndWait(job + "/");

        // With no existing pages the opening status names only the path; otherwise it gives their
        // count.
        const std::string beginning = c.beginning.empty()
                                          ? "Beginning Document Scan to path " + job + "/"
                                          : "Beginning Document Scan.  There are already " +
                                                c.beginning + " image(s) in path " + job + "/";
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.front(), beginning);
        Texts expected = c.existing;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(job), expected);
        // Existing files keep their content: no page overwrote them.
        for (const auto& name : c.existing)
            EXPECT_EQ(test::readFile(fs::path(job) / name), "keep " + name);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(SessionTest, FileAppearingWhileThePageIsWrittenKeepsItsName)
{
    addPages(1);
    const std::string job = folder + "/";
    fs::create_directories(job);
    // Another program takes img_001.tif just before the page is renamed into place.
    session->OnStatus = [&](TVMKScan&, const std::string& text) {
        if (text.starts_with("Saving TIF Image"))
            test::writeFile(job + "img_001.tif", "someone else's");
    };
    scanAndWait(job);

    EXPECT_EQ(test::readFile(job + "img_001.tif"), "someone else's");
    // The page moved to the next free name instead of replacing the other program's file, and
    // ImagesInPath counts both files.
    EXPECT_EQ(saved, Texts{job + "img_002.tif"});
    EXPECT_EQ(namesIn(job), (Texts{"img_001.tif", "img_002.tif"}));
    EXPECT_EQ(session->ImagesInPath, 2);
}

TEST_F(SessionTest, FolderNameThatIsNotUtf8KeepsItsBytes)
{
    // "Jörg" in Latin-1, as an older system or a copied disk may name a folder.
    const std::string job = (home.work() / "J\xF6rg" / "scans").string() + "/";
    fs::create_directories(job);
    // One earlier page, so numbering starts at 2.
    test::writeFile(job + "img_001.tif", "earlier page");
    addPages(2);
    // Another program takes the next name just before the first page is renamed into place.
    session->OnStatus = [&](TVMKScan&, const std::string& text) {
        statuses.push_back(text);
        // Fires on the first page's save status, which already reckons that page as the second
        // image in the path.
        if (text == "Saving TIF Image of image 1 (Images in path 2)")
            test::writeFile(job + "img_002.tif", "someone else's");
    };
    scanAndWait(job);

    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(statuses.front(),
              "Beginning Document Scan.  There are already 1 image(s) in path " + job);
    // The taken name img_002.tif pushes both new pages up by one, to 3 and 4.
    EXPECT_EQ(saved, (Texts{job + "img_003.tif", job + "img_004.tif"}));
    EXPECT_EQ(namesIn(job), (Texts{"img_001.tif", "img_002.tif", "img_003.tif", "img_004.tif"}));
    EXPECT_EQ(test::readFile(job + "img_001.tif"), "earlier page");
    EXPECT_EQ(test::readFile(job + "img_002.tif"), "someone else's");
    std::string info;
    // The single quotes keep the shell from splitting or interpreting the path.
    EXPECT_EQ(test::runCommand("tiffinfo '" + saved[1] + "'", &info), 0) << info;
}

TEST_F(SessionTest, AnswerNoSendsNothingToTheScanner)
{
    prompts.answer = false;
    addPages(1);
    // Counters set to distinct values so any reset or change by the refused scan would show.
    session->ImagesScanned = 5;
    session->ImagesInPath = 6;
    session->WaitCount = 7;

    scanAndWait(folder);

    // Only the cancel status: no start, no request to the driver and no source opened.
    EXPECT_EQ(statuses, Texts{"Acquiring Image canceled by user"});
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(session->ImagesScanned, 5);
    EXPECT_EQ(session->ImagesInPath, 6);
    EXPECT_EQ(session->WaitCount, 7);
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(sim->openSourceName(), "");
}

TEST_F(SessionTest, FolderProblemsAreReportedBeforeAsking)
{
    const std::string file = (home.work() / "page.tif").string();
    test::writeFile(file, "x");
    struct Case {
        std::string folder;
        std::string error;
    };
    // A file given as the folder, with or without a trailing "/", is reported as a file; a path
    // below a file, or an empty path, is reported as a missing directory.
    const Case cases[] = {
        {file, "TVMKScan.scan: " + file + " is a file and not a directory."},
        {file + "/", "TVMKScan.scan: " + file + "/ is a file and not a directory."},
        {file + "/job", "TVMKScan.scan: Directory " + file +
                            "/job does not exist.  Scanning of images "
                            "cancelled."},
        {"", "TVMKScan.scan: Directory  does not exist.  Scanning of images cancelled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        errors.clear();
        // Cleared so a folder kept from an earlier case cannot stand in for this one.
        session->ScanFolder.clear();
        scanAndWait(c.folder);
        EXPECT_EQ(errors, Texts{c.error});
    }
    // All four are refused before the confirmation question and before anything reaches the
    // driver.
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(SessionTest, PageWithoutBitmapChangesNothing)
{
    session->ScanFolder = folder + "/";
    session->ImagesScanned = 3;
    session->ImagesInPath = 4;
    // Called directly with no bitmap: the status reports a handle of 0 with both counters, and
    // nothing is written or counted.
    session->twainImageReady(*twain, nullptr);

    EXPECT_EQ(statuses,
              Texts{"Handle from TWAIN Device = 0. All Images Acquired (Images acquired:3  in "
                    "Path:4)"});
    EXPECT_EQ(session->ImagesScanned, 3);
    EXPECT_EQ(session->ImagesInPath, 4);
    EXPECT_FALSE(session->Processing);
    EXPECT_TRUE(saved.empty());
    // The folder is not even created.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SessionTest, NextPageHandlerSkipsAtTheLimit)
{
    struct Case {
        std::int32_t scanned;
        std::int32_t max;
        int numImages;
        bool skip;
    };
    // Skip is set once ImagesScanned reaches MaxImages while a page is pending (5 of 5) or the
    // count is unknown (-1); at 1 of 5 nothing is skipped, and numImages itself is never changed.
    const Case cases[] = {
        {1, 5, 2, false},
        {5, 5, 2, true},
        {6, 5, -1, true},
        // No pages pending: SkipNext untouched, and the scan completes only once the component
        // is idle again (see ScanCompletesOnceTheComponentIsIdle).
        {9, 5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanned);
        session->ImagesScanned = c.scanned;
        session->MaxImages = c.max;
        int numImages = c.numImages;
        bool skip = false;
        session->twainXferNext(*twain, numImages, skip);
        EXPECT_EQ(skip, c.skip);
        EXPECT_EQ(numImages, c.numImages);
    }
    // The handler alone neither completes the scan nor reports a status.
    EXPECT_EQ(completes, 0);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(SessionTest, ScanCompletesOnceTheComponentIsIdle)
{
    struct Case {
        const char* name;
        // Sets up the driver before the component is built.
        std::function<void()> script;
        // When a page arrives.
        std::function<void(TVMKScan&)> onImageAcquired;
        std::function<void(TVMKScan&)> onScanStart;
        // Expected saved files and "transfer" requests for the case.
        std::size_t saved;
        long transfers;
    };
    const ScanFailure opened(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, 1, 4, "Device busy");
    // A paper check that finds an enabled but empty feeder cancels before any transfer; an empty
    // Bitmap is transferred but not saved; a stop in OnImageAcquired keeps that one page, while a
    // stop or a throw in OnScanStart sends no transfer at all.
    const Case cases[] = {
        {"pages", [this] { addPages(2); }, nullptr, nullptr, 2, 2},
        {"empty feeder", [] {}, nullptr, nullptr, 0, 1},
        {"paper check cancels",
         [this] {
             sim->setValue(CAP_PAPERDETECTABLE, 1);
             sim->setValue(CAP_FEEDERENABLED, 1);
             sim->setValue(CAP_FEEDERLOADED, 0);
             addPages(1);
         },
         nullptr, nullptr, 0, 0},
        {"failed page", [this] { sim->addPage(Bitmap()); }, nullptr, nullptr, 0, 1},
        {"failed transfer",
         [this] {
             sim->addFailedTransfer(
                 ScanFailure(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, 1, 6, "Jammed"));
         },
         nullptr, nullptr, 0, 1},
        {"stopped at the first page", [this] { addPages(3); },
         [](TVMKScan& sender) { sender.stopScan(); }, nullptr, 1, 1},
        {"stopped before the first page", [this] { addPages(3); }, nullptr,
         [](TVMKScan& sender) { sender.stopScan(); }, 0, 0},
        {"owner's start handler fails", [this] { addPages(1); }, nullptr,
         [](TVMKScan&) { throw std::runtime_error("owner failed"); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = std::make_unique<SimulatedDriver>();
        sim = driver.get();
        sim->addSource("Model 7 TWAIN");
        c.script();
        // Destroyed before its component is replaced, as in attach.
        session.reset();
        twain = std::make_unique<TwainComponent>(std::move(driver));
        session = std::make_unique<TVMKScan>(*twain, prompts);
        ASSERT_TRUE(test::listSources(*twain));
        session->setSourceName("Model 7");
        statuses.clear();
        saved.clear();
        starts = 0;
        // One entry per OnScanComplete call, holding whether the component was idle at that
        // moment.
        std::vector<bool> idleAtComplete;
        session->OnStatus = [&](TVMKScan&, const std::string& text) { statuses.push_back(text); };
        session->OnImageSaved = [&](TVMKScan& sender, const std::string& path) {
            EXPECT_TRUE(sender.IsScanning());
            saved.push_back(path);
        };
        session->OnImageAcquired = [&](TVMKScan& sender, const Bitmap&) {
            if (c.onImageAcquired)
                c.onImageAcquired(sender);
        };
        session->OnScanStart = [&](TVMKScan& sender) {
            ++starts;
            EXPECT_TRUE(sender.IsScanning());
            if (c.onScanStart)
                c.onScanStart(sender);
        };
        session->OnScanComplete = [&](TVMKScan& sender) {
            // The session has left its scanning state before OnScanComplete is called, while
            // OnImageSaved and OnScanStart see it still scanning.
            EXPECT_FALSE(sender.IsScanning());
            idleAtComplete.push_back(!twain->IsBusy());
        };

        scanAndWait((home.work() / c.name).string());

        EXPECT_EQ(starts, 1);
        // Exactly one completion in every case, and only after the component went idle.
        EXPECT_EQ(idleAtComplete, std::vector<bool>{true});
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), "Scanning has completed.");
        // Counted separately so a second completion text would fail the case even if it came last.
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Scanning has completed."), 1);
        EXPECT_EQ(saved.size(), c.saved);
        EXPECT_EQ(requests("transfer"), c.transfers);
        // The source is closed in every case, including those that never transferred.
        EXPECT_EQ(sim->openSourceName(), "");
        EXPECT_FALSE(session->IsScanning());
    }
}

TEST_F(SessionTest, ScanStartedFromOnScanCompleteIsAccepted)
{
    addPages(2);
    const std::string second = (home.work() / "second").string();
    // Starts a second scan from inside the first completion, into a new folder and with one more
    // page.
    session->OnScanComplete = [&](TVMKScan& sender) {
        if (++completes == 1) {
            addPages(1);
            sender.scan(second, kNoLimit);
        }
    };
    scanAndWait(folder);

    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(completes, 2);
    // The second folder is numbered from 001 on its own.
    EXPECT_EQ(saved,
              (Texts{folder + "/img_001.tif", folder + "/img_002.tif", second + "/img_001.tif"}));
}

TEST_F(SessionTest, StopScanLetsThePageInFlightArriveAndFeedsNoMore)
{
    addPages(4);
    session->OnImageAcquired = [&](TVMKScan& sender, const Bitmap&) {
        sender.stopScan();
        sender.stopScan(); // twice is as once
    };
    scanAndWait(folder);

    EXPECT_EQ(saved, Texts{folder + "/img_001.tif"});
    EXPECT_EQ(requests("transfer"), 1);
    // The pages left after the stop are discarded without skip requests, and the feeder ends
    // empty.
    EXPECT_EQ(requests("skip"), 0);
    EXPECT_EQ(sim->pagesLeft(), 0);
    EXPECT_EQ(completes, 1);
    EXPECT_TRUE(errors.empty()) << errors.front();

    // Idle: nothing to stop, and the next scan runs in full.
    session->stopScan();
    session->OnImageAcquired = nullptr;
    addPages(2);
    scanAndWait(folder);
    // The earlier stop does not carry over: both new pages are saved, three in all.
    EXPECT_EQ(saved.size(), 3U);
    EXPECT_EQ(completes, 2);
}

TEST_F(SessionTest, PagesBeyondTheLimitAreSkipped)
{
    addPages(4);
    // A limit of 2 with four pages: two transfers, and each remaining page costs one skip request.
    scanAndWait(folder, 2);
    EXPECT_EQ(saved.size(), 2U);
    EXPECT_EQ(requests("skip"), 2);
    EXPECT_EQ(requests("transfer"), 2);
    EXPECT_EQ(completes, 1);
}

TEST_F(SessionTest, FailureTextNamesTheSourceAndEveryCode)
{
    struct Case {
        std::uint32_t dg;
        std::uint16_t dat, cap, msg;
        int error, status;
        std::string message;
        std::string text;
    };
    const std::string head = "TWAINFailure: Scanner Model 7 TWAIN has reported an error. ";
    // A message, when present, is followed by ". "; codes are printed in decimal, so 0x0104 shows
    // as 260, 0xFFFF as 65535, 0x8000 as 32768 and 0x0401 as 1025.
    const Case cases[] = {
        {1, 3, 0, 1, 1, 4, "", head + "Error Code=1  Status Code=4   DG=1 DAT=3 CAP=0 MSG=1"},
        {2, 0x0104, 0, 1, 1, 6, "Document feeder jammed",
         head + "Document feeder jammed. Error Code=1  Status Code=6   DG=2 DAT=260 CAP=0 MSG=1"},
        {1, 0xFFFF, 0x8000, 0x0401, 1, 3, "",
         head + "Error Code=1  Status Code=3   DG=1 DAT=65535 CAP=32768 MSG=1025"},
    };
    // The texts name the resolved full source name.
    ASSERT_EQ(session->SourceName, "Model 7 TWAIN");
    for (const Case& c : cases) {
        errors.clear();
        session->twainFailure(*twain, c.dg, c.dat, c.cap, c.msg, c.error, c.status, c.message);
        EXPECT_EQ(errors, Texts{c.text});
    }
    // These failures reach OnError and leave the statuses empty.
    EXPECT_TRUE(statuses.empty());
}

TEST_F(SessionTest, FailedTransferIsReportedAndTheScanGoesOn)
{
    sim->addPage(makePage(1));
    sim->addFailedTransfer(
        ScanFailure(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, TWRC_FAILURE, 20, "Paper jam"));
    // A third page follows the failed transfer to show that the batch goes on.
    sim->addPage(makePage(3));
    scanAndWait(folder);

    EXPECT_EQ(errors, Texts{"TWAINFailure: Scanner Model 7 TWAIN has reported an error. Paper "
                            "jam. Error Code=1  Status Code=20   DG=2 DAT=260 CAP=0 MSG=1"});
    // The failed transfer yields an empty page, reported with counters 1 and 1 at that point.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                        "Handle from TWAIN Device = 0. All Images Acquired (Images acquired:1  in "
                        "Path:1)"),
              statuses.end());
    // The third page becomes img_002.tif: the failed transfer used no number.
    EXPECT_EQ(saved, (Texts{folder + "/img_001.tif", folder + "/img_002.tif"}));
    EXPECT_EQ(completes, 1);
}

TEST_F(SessionTest, DeviceEventTexts)
{
    struct Case {
        int event;
        int a, b, c;
        std::string text;
    };
    // The extra values follow as A=, B= and C=, each after two spaces; TWDE_CHECKDEVICEONLINE has
    // no name in the text.
    const Case cases[] = {
        {TWDE_CHECKAUTOMATICCAPTURE, 1, 2, 3,
         "OnDeviceEvent:TWDE_CHECKAUTOMATICCAPTURE  A=1  B=2  C=3"},
        {TWDE_CHECKBATTERY, 0, 0, 0, "OnDeviceEvent:TWDE_CHECKBATTERY  A=0  B=0  C=0"},
        {TWDE_CHECKDEVICEONLINE, 0, 0, 0, "OnDeviceEvent:  A=0  B=0  C=0"},
        {TWDE_CHECKRESOLUTION, 300, -1, 0, "OnDeviceEvent:TWDE_CHECKRESOLUTION  A=300  B=-1  C=0"},
        {TWDE_PAPERDOUBLEFEED, 0, 0, 0, "OnDeviceEvent:TWDE_PAPERDOUBLEFEED  A=0  B=0  C=0"},
        {TWDE_PAPERJAM, 0, 0, 0, "OnDeviceEvent:TWDE_PAPERJAM  A=0  B=0  C=0"},
        {TWDE_POWERSAVENOTIFY, 0, 0, 0, "OnDeviceEvent:TWDE_POWERSAVENOTIFY  A=0  B=0  C=0"},
    };
    for (const Case& c : cases) {
        statuses.clear();
        session->twainDeviceEvent(*twain, c.event, "Model 7 TWAIN", c.a, c.b, c.c);
        EXPECT_EQ(statuses, Texts{c.text});
    }

    // Raised through the component when selected.
    statuses.clear();
    // Only the lamp failure is selected, so this event reaches the session through the component
    // during a real scan.
    twain->DeviceEvents = {TWDE_LAMPFAILURE};
    sim->addDeviceEvent({TWDE_LAMPFAILURE, "Model 7 TWAIN", 4, 5, 6});
    addPages(1);
    scanAndWait(folder);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                        "OnDeviceEvent:TWDE_LAMPFAILURE  A=4  B=5  C=6"),
              statuses.end());
}

TEST_F(SessionTest, ResolveDefaultSourceCompletesThroughEveryEntry)
{
    // A second source whose name contains the first one's.
    sim->addSource("Model 7 TWAIN (WIA)");
    ASSERT_TRUE(test::listSources(*twain));
    struct Case {
        std::string name;
        std::string resolved;
    };
    // Each part found in the names resolves to "Model 7 TWAIN (WIA)", the later entry, even though
    // "Model 7" and "TWAIN" are in both; "model 7" finds nothing because case differs, so it stays
    // as given, as do "Model 8" and the empty name, and none of these raises an error.
    const Case cases[] = {
        {"Model 7", "Model 7 TWAIN (WIA)"},
        {"(WIA)", "Model 7 TWAIN (WIA)"},
        {"TWAIN", "Model 7 TWAIN (WIA)"},
        {"model 7", "model 7"},
        {"Model 8", "Model 8"},
        {"", ""},
    };
    for (const Case& c : cases) {
        session->setSourceName(c.name);
        EXPECT_EQ(session->SourceName, c.resolved) << c.name;
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(SessionTest, SourceListIsTheComponentsAndKeptWhenListingFails)
{
    sim->addSource("Model 7 TWAIN (WIA)");
    ASSERT_TRUE(test::listSources(*twain));
    // Held by reference: the checks below compare its address to show that the same list object is
    // returned every time.
    const StringList& list = session->getSourceList();
    EXPECT_EQ(list, (StringList{"Model 7 TWAIN", "Model 7 TWAIN (WIA)"}));

    sim->failManager(ScanFailure(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, 1, 1, "no manager"));
    ASSERT_TRUE(test::listSources(*twain));
    // A failed listing keeps the list found before.
    const StringList& again = session->getSourceList();
    // Same address: the session returns its one list object rather than a new one.
    EXPECT_EQ(&again, &list);
    EXPECT_EQ(again, (StringList{"Model 7 TWAIN", "Model 7 TWAIN (WIA)"}));
    EXPECT_TRUE(errors.empty()) << errors.front();

    // While the component lists, the session says so and keeps its list.
    errors.clear();
    ASSERT_TRUE(twain->ListSources());
    EXPECT_EQ(&session->getSourceList(), &list);
    EXPECT_EQ(list.size(), 2U);
    // The error has the origin TVMKScan.getSourceList while the old list is still returned.
    EXPECT_EQ(errors, Texts{"TVMKScan.getSourceList: The scanners are still being listed"});
    // Lets the running listing end before the test finishes.
    ASSERT_TRUE(test::listSources(*twain));
}

TEST_F(SessionTest, FeederRequestsReachTheSourceSoOnlyAnEmptyFeederIsCancelled)
{
    struct Case {
        const char* name;
        double loaded;
        std::size_t saved;
        long transfers;
        bool cancelledStatus;
    };
    const Case cases[] = {
        {"loaded feeder", 1, 2, 2, false},
        {"empty feeder", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = std::make_unique<SimulatedDriver>();
        sim = driver.get();
        sim->addSource("Model 7 TWAIN");
        // Paper is detectable and the feeder and auto feed start off; only the loaded value
        // differs between cases.
        sim->setValue(CAP_PAPERDETECTABLE, 1);
        sim->setValue(CAP_FEEDERENABLED, 0);
        sim->setValue(CAP_AUTOFEED, 0);
        sim->setValue(CAP_FEEDERLOADED, c.loaded);
        addPages(2);
        session.reset();
        twain = std::make_unique<TwainComponent>(std::move(driver));
        session = std::make_unique<TVMKScan>(*twain, prompts);
        session->OnStatus = [this](TVMKScan&, const std::string& text) {
            statuses.push_back(text);
        };
        session->OnImageSaved = [this](TVMKScan&, const std::string& path) {
            saved.push_back(path);
        };
        session->OnScanComplete = [this](TVMKScan&) { ++completes; };
        ASSERT_TRUE(test::listSources(*twain));
        session->setSourceName("Model 7");
        saved.clear();
        statuses.clear();
        completes = 0;

        scanAndWait((home.work() / c.name).string());

        // The session turned the feeder on at the source.
        EXPECT_TRUE(twain->FeederEnabledState());
        EXPECT_EQ(saved.size(), c.saved);
        EXPECT_EQ(requests("transfer"), c.transfers);
        EXPECT_EQ(completes, 1);
        const bool cancelled =
            std::find(statuses.begin(), statuses.end(),
                      "-No document in the feeder.  Scanning of images cancelled.") !=
            statuses.end();
        EXPECT_EQ(cancelled, c.cancelledStatus);
        // The auto-feed warning is absent, unlike with the driver's default values in the first
        // test.
        EXPECT_EQ(std::find(statuses.begin(), statuses.end(),
                            "-Auto Feed could not be set,  auto feed will be disabled for this "
                            "run."),
                  statuses.end());
        EXPECT_EQ(sim->openSourceName(), "");
    }
}

TEST_F(SessionTest, FailedPageDropsThePendingPagesAtOnce)
{
    struct Case {
        const char* name;
        // Pages fed after the failing one: 20 leaves time for later pages to arrive before the
        // failure is known, and 0 makes the failing page the last.
        int pagesAfter;
        Texts laterErrors; // after the page's own failure
    };
    const Case cases[] = {
        {"pages follow",
         20,
         {"TVMKScan.twainXferNext: Scanning stopped because image 1 could not be saved.  The "
          "remaining images were not scanned."}},
        {"last page", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        saved.clear();
        completes = 0;
        const long before = requests("transfer");
        // The cases share the folder, so files from the earlier case are subtracted.
        const std::size_t filesBefore = fs::exists(folder) ? namesIn(folder).size() : 0;
        sim->addPage(Bitmap()); // a page that cannot be written
        for (int width = 2; width < 2 + c.pagesAfter; ++width)
            sim->addPage(makePage(width));

        scanAndWait(folder);

        // Pages are written while the next ones arrive: the failure is known a few pages later,
        // the pages that arrived meanwhile are kept, and no further page is fed.
        ASSERT_EQ(errors.size(), 1 + c.laterErrors.size()) << errors.front();
        EXPECT_TRUE(errors[0].starts_with("TVMKScan.twainImageReady: ")) << errors[0];
        EXPECT_EQ(Texts(errors.begin() + 1, errors.end()), c.laterErrors);
        const long transferred = requests("transfer") - before;
        // Every transferred page except the failing one was saved.
        EXPECT_EQ(static_cast<long>(saved.size()), transferred - 1);
        // Worked bounds: with 20 pages after, at most 20 of the 21 pages are transferred, so at
        // least one is dropped; with none after, at most the failing one.
        EXPECT_LE(transferred, std::max(1, c.pagesAfter));
        EXPECT_EQ(namesIn(folder).size() - filesBefore, saved.size());
        EXPECT_EQ(completes, 1);
        EXPECT_EQ(sim->pagesLeft(), 0);
        EXPECT_EQ(session->WaitCount, 0);
    }
}

TEST_F(SessionTest, ScanAskedForWhileOneRunsIsRefused)
{
    addPages(3);
    const std::string other = (home.work() / "other").string();
    session->OnImageSaved = [&](TVMKScan& sender, const std::string& path) {
        saved.push_back(path);
        if (saved.size() == 1)
            sender.scan(other, kNoLimit);
    };
    scanAndWait(folder);

    EXPECT_EQ(errors, Texts{"TVMKScan.scan: A scan is already running."});
    EXPECT_EQ(prompts.questions.size(), 1U);
    EXPECT_EQ(saved,
              (Texts{folder + "/img_001.tif", folder + "/img_002.tif", folder + "/img_003.tif"}));
    // The refused scan neither asked a question nor created its folder.
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(completes, 1);
}

TEST_F(SessionTest, AFailingStartHandlerSendsNothingToTheScanner)
{
    addPages(1);
    session->OnScanStart = [](TVMKScan&) { throw std::runtime_error("owner failed"); };
    scanAndWait(folder);

    // The exception's text reaches OnError with the origin TVMKScan.scan; the scan still completes
    // and the component is left idle without any request to the driver.
    EXPECT_EQ(errors, Texts{"TVMKScan.scan: owner failed"});
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(completes, 1);
    EXPECT_FALSE(twain->IsBusy());
}

TEST_F(SessionTest, SourceThatCannotBeOpenedEndsTheScanBeforeItStarts)
{
    addPages(1);
    sim->failOpen(ScanFailure(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, 1, 4, "Device busy"));
    scanAndWait(folder);

    // The open failure is raised through OnError in the TWAIN failure format.
    EXPECT_EQ(errors, Texts{"TWAINFailure: Scanner Model 7 TWAIN has reported an error. Device "
                            "busy. Error Code=1  Status Code=4   DG=1 DAT=3 CAP=0 MSG=1025"});
    // The source is opened once the user has confirmed, as the acquisition starts.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(completes, 1);
    EXPECT_FALSE(sim->isManagerOpen());
    // The page stays in the feeder, since the source never opened.
    EXPECT_EQ(sim->pagesLeft(), 1);
}

TEST_F(SessionTest, CountersAcrossScans)
{
    struct Case {
        bool reset;
        std::int32_t scanned;
    };
    for (const Case& c : {Case{true, 1}, Case{false, 2}}) {
        SCOPED_TRACE(c.reset);
        // Separate folders per case, so each starts with no pages.
        const std::string job = (home.work() / (c.reset ? "reset" : "keep")).string();
        // Starts each case from reset counters.
        session->resetCounters();
        session->ResetCountersOnScan = c.reset;
        for (int scan = 0; scan < 2; ++scan) {
            addPages(1);
            scanAndWait(job);
        }
        // With ResetCountersOnScan each scan starts ImagesScanned afresh, ending at 1; without it
        // the two scans add up to 2.
        EXPECT_EQ(session->ImagesScanned, c.scanned);
        EXPECT_EQ(session->ImagesInPath, 2); // recounted from the folder at every scan
        EXPECT_EQ(namesIn(job), (Texts{"img_001.tif", "img_002.tif"}));
    }
}

TEST_F(SessionTest, WithoutOnImageSavedPagesAreOnlyHandedOver)
{
    session->OnImageSaved = nullptr;
    std::vector<int> widths;
    session->OnImageAcquired = [&](TVMKScan&, const Bitmap& page) {
        widths.push_back(page.width());
    };
    addPages(2);
    scanAndWait(folder);

    EXPECT_EQ(widths, (std::vector<int>{1, 2}));
    // The folder exists, since namesIn would throw otherwise, but it holds no file.
    EXPECT_TRUE(namesIn(folder).empty());
    EXPECT_EQ(session->ImagesScanned, 2);
    // ImagesScanned counts the pages handed over, while ImagesInPath stays 0 with nothing written.
    EXPECT_EQ(session->ImagesInPath, 0);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(completes, 1);
}

TEST_F(SessionTest, AStuckScannerStillCompletesTheScanAndTheNextOneIsAnswered)
{
    std::vector<std::shared_ptr<SimulatedDriver>> drivers;
    const auto makeDriver = [&drivers] {
        auto driver = std::make_shared<SimulatedDriver>();
        driver->addSource("Model 7 TWAIN");
        drivers.push_back(driver);
        return std::make_unique<test::SharedDriver>(driver);
    };
    auto component = std::make_unique<TwainComponent>(makeDriver);
    component->setBatchEndTimeout(std::chrono::milliseconds(50));
    attach(std::move(component));
    // A jammed feeder whose cancel never returns, as SANE's test backend sometimes does.
    drivers[0]->addPage(makePage(1));
    drivers[0]->addFailedTransfer(
        ScanFailure(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, TWRC_FAILURE, 6, "Jammed"));
    // With the batch end blocked and a 50 ms batch-end timeout, this driver is given up after the
    // jam.
    drivers[0]->blockEndBatch();
    // Starts true; the first error records whether "end batch" was already in the log when it was
    // reported.
    bool cancelledBeforeReport = true;
    session->OnError = [&](TVMKScan&, const std::exception& error, const std::string& origin) {
        errors.push_back(origin + ": " + error.what());
        const auto log = drivers[0]->requests();
        if (errors.size() == 1)
            cancelledBeforeReport = std::find(log.begin(), log.end(), "end batch") != log.end();
    };

    scanAndWait(folder);

    const std::string head = "TWAINFailure: Scanner Model 7 TWAIN has reported an error. ";
    // The second error is the batch-end timeout's failure, in the same format.
    EXPECT_EQ(errors,
              (Texts{head + "Jammed. Error Code=1  Status Code=6   DG=2 DAT=260 CAP=0 MSG=1",
                     head + "The scanner did not finish its batch and was let go. Error Code=1  "
                            "Status Code=1   DG=1 DAT=5 CAP=0 MSG=7"}));
    // The jam was reported before the batch end was requested.
    EXPECT_FALSE(cancelledBeforeReport);
    EXPECT_EQ(saved, Texts{folder + "/img_001.tif"});
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(completes, 1);
    EXPECT_FALSE(session->IsScanning());

    // The component took a fresh driver, but the scanner's handle is still held by the stuck
    // one: it is not opened twice, and the user is told what to do.
    ASSERT_EQ(drivers.size(), 2U);
    drivers[1]->addPage(makePage(2));
    errors.clear();
    scanAndWait(folder);
    EXPECT_EQ(errors, Texts{head + "The scanner Model 7 TWAIN still does not answer. Unplug it "
                                   "and plug it in again, or restart Pagewren. Error Code=1  "
                                   "Status Code=1   DG=1 DAT=3 CAP=0 MSG=1025"});
    // Nothing new was saved: the page waiting in the second driver stays unscanned.
    EXPECT_EQ(saved, Texts{folder + "/img_001.tif"});
    EXPECT_EQ(completes, 2);

    // Once the stuck driver lets go, the scanner answers again.
    drivers[0]->release();
    EXPECT_TRUE(test::waitUntilSoleOwner(drivers[0]));
    QCoreApplication::processEvents();
    scanAndWait(folder);
    // The second driver's page, kept since the refused scan, is now saved as img_002.tif.
    EXPECT_EQ(saved, (Texts{folder + "/img_001.tif", folder + "/img_002.tif"}));
    // The refused scan also raised OnScanStart and OnScanComplete, so three scans count three of
    // each.
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(completes, 3);
}

// A source that goes away once the feeder is set up: reading the pixel type, the first
// request of the negotiation, fails outright.
class BrokenReadsDriver : public SimulatedDriver {
public:
    std::optional<double> readCapability(std::uint16_t cap) override
    {
        if (cap == ICAP_PIXELTYPE)
            throw std::runtime_error("The device went away");
        // Every other capability reads as in SimulatedDriver.
        return SimulatedDriver::readCapability(cap);
    }
};

TEST_F(SessionTest, EveryScanFailureReachesOnError)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<SimulatedDriver>()> driver;
        std::function<void(const std::string& folder)> onScanStart;
        std::string error; // the start of the first error
        int starts;
    };
    // A driver holding only the source and pages that each case adds.
    const auto plain = [] { return std::make_unique<SimulatedDriver>(); };
    // The folder replaced by a file makes writing the first page fail; a jam and a refused open
    // arrive as TWAIN failures with their message; the throwing read arrives through the
    // negotiation handler.
    const Case cases[] = {
        {"the folder is replaced by a file under the scan", plain,
         [](const std::string& job) {
             fs::remove_all(job);
             test::writeFile(job, "not a folder");
         },
         "TVMKScan.twainImageReady: ", 1},
        {"jammed feeder",
         [] {
             auto driver = std::make_unique<SimulatedDriver>();
             driver->addFailedTransfer(
                 ScanFailure(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, 1, 6, "Jammed"));
             return driver;
         },
         nullptr,
         "TWAINFailure: Scanner Model 7 TWAIN has reported an error. Jammed. Error Code=1  "
         "Status Code=6",
         1},
        {"scanner gone at opening",
         [] {
             auto driver = std::make_unique<SimulatedDriver>();
             driver->failOpen(ScanFailure(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, 1, 4,
                                          "Error during device I/O"));
             return driver;
         },
         nullptr,
         "TWAINFailure: Scanner Model 7 TWAIN has reported an error. Error during device I/O.", 1},
        {"scanner gone while negotiating", [] { return std::make_unique<BrokenReadsDriver>(); },
         nullptr, "TVMKScan.twainNegotiation: The device went away", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = c.driver();
        sim = driver.get();
        sim->addSource("Model 7 TWAIN");
        addPages(2);
        attach(std::make_unique<TwainComponent>(std::move(driver)));
        const std::string job = (home.work() / c.name).string();
        if (c.onScanStart)
            session->OnScanStart = [&](TVMKScan&) {
                ++starts;
                c.onScanStart(job);
            };
        errors.clear();
        saved.clear();
        starts = 0;
        completes = 0;

        scanAndWait(job);

        ASSERT_FALSE(errors.empty());
        // Only the start of the first error is compared, so later text and further errors are not
        // checked.
        EXPECT_TRUE(errors.front().starts_with(c.error)) << errors.front();
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(completes, c.starts);
    }
}

TEST(SessionNames, ZeroPad)
{
    struct Case {
        std::int64_t value;
        int width;
        std::string text;
    };
    // Pads with leading zeros up to the width and never shortens: 1000 at width 3 stays "1000",
    // and width 0 leaves "5" as it is.
    const Case cases[] = {{7, 3, "007"},     {42, 3, "042"}, {999, 3, "999"},
                          {1000, 3, "1000"}, {0, 3, "000"},  {5, 0, "5"}};
    for (const Case& c : cases)
        EXPECT_EQ(TVMKScan::zeroPad(c.value, c.width), c.text);
}

} // namespace
} // namespace pagewren
