// Jobs on a network scanner: the job control, the scanner session and component, SANE with
// sane-airscan, and a scanner of ours on the loopback. sane-airscan's discovery is off, so no
// packet leaves the machine.
#include "app/PdfJob.h"

#include "AppTestSupport.h"
#include "EsclServer.h"
#include "PdfProbe.h"
#include "scan/NetworkScanner.h"
#include "scan/NetworkScannerList.h"
#include "scan/SaneDriver.h"
#include "scan/TwainComponent.h"
#include "scan/VMKScan.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

// A page unlike the others of a test: its own colour, and a box whose place moves with its
// number.
QImage makePage(int width, int height, int number)
{
    QImage page(width, height, QImage::Format_RGB888);
    page.fill(QColor::fromHsv((number * 67) % 360, 170, 220));
    QPainter painter(&page);
    painter.fillRect(
        QRect(8 + (number * 13) % (width - 40), 10 + (number * 29) % (height - 40), 24, 24),
        Qt::black);
    return page;
}

// The mean difference of one sample between two pictures of one size; a large number when the
// sizes differ.
double meanDifference(const test::Raster& a, const test::Raster& b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size())
        return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / static_cast<double>(a.rgb.size());
}

bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A listing that the test holds, in front of the real one.
class HeldListingDriver : public SaneDriver {
public:
    std::vector<std::string> sourceNames() override
    {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_released; });
        }
        return SaneDriver::sourceNames();
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

class NetworkJobTest : public test::HomeTest {
protected:
    NetworkJobTest() : quietProblem(test::useAirscan(home)) {}

    void SetUp() override
    {
        if (!quietProblem.empty())
            GTEST_SKIP() << quietProblem;
    }

    ~NetworkJobTest() override { stop(); }

    void start(std::unique_ptr<ScanDriver> driver)
    {
        twain = std::make_unique<TwainComponent>(std::move(driver));
        session = std::make_unique<TVMKScan>(*twain, platform.prompts);
        job = std::make_unique<PdfJob>(view, *session, *twain, *settings.shared, platform.shell,
                                       platform.prompts);
        job->setClock([] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); });
        QObject::connect(job.get(), &PdfJob::scanFinished, [this] { ++completes; });
        job->lookForScanners();
    }

    void stop()
    {
        job.reset();
        session.reset();
        twain.reset();
    }

    // The scanner added by address and chosen, as the selection dialog leaves it.
    NetworkScanner addScanner(const test::EsclServer& server)
    {
        const NetworkScanner added{NetworkScanner::Protocol::Escl, "Loopback", server.url()};
        NetworkScannerList(*settings.cache).add(added);
        settings.cache->setDefaultDevice(added.shownName());
        return added;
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

    std::vector<QImage> makePages(const test::EsclServer& server, int first, int count) const
    {
        std::vector<QImage> pages;
        for (int number = first; number < first + count; ++number)
            pages.push_back(makePage(server.width(), server.height(), number));
        return pages;
    }

    // The PDF's pages are the served pages, in order: each nearly equal to its own (the copies
    // are quality-60 JPEGs) and far from every other.
    void expectServedPagesIn(const fs::path& pdf, const test::EsclServer& server)
    {
        std::string report;
        ASSERT_TRUE(test::qpdfCheck(pdf, &report)) << report;
        // Afresh: no file of an earlier comparison is taken for a page.
        const fs::path folder = home.work() / "compare";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const auto copies = test::extractJpegs(pdf, folder / "pdf");
        const auto served = server.served();
        ASSERT_EQ(copies.size(), served.size());
        std::vector<test::Raster> expected;
        for (std::size_t i = 0; i < served.size(); ++i) {
            const fs::path file = folder / ("served-" + std::to_string(i) + ".jpg");
            test::writeFile(file, served[i].toStdString());
            expected.push_back(test::decodeImage(file));
        }
        for (std::size_t i = 0; i < copies.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            const fs::path file = folder / ("copy-" + std::to_string(i) + ".jpg");
            test::writeFile(file, copies[i]);
            const test::Raster page = test::decodeImage(file);
            EXPECT_LT(meanDifference(page, expected[i]), 6.0);
            for (std::size_t other = 0; other < expected.size(); ++other) {
                if (other == i)
                    continue;
                EXPECT_GT(meanDifference(page, expected[other]), 20.0) << "like page " << other + 1;
            }
        }
    }

    fs::path outputBase() const { return home.home() / "Desktop" / "Pagewren"; }

    test::TestPlatform platform{home};
    test::TestSettings settings{platform};
    test::RecordingView view;
    // Why sane-airscan could not be kept off the network here; "" when it is.
    const std::string quietProblem;
    std::unique_ptr<TwainComponent> twain;
    std::unique_ptr<TVMKScan> session;
    std::unique_ptr<PdfJob> job;
    int completes = 0;
};

TEST_F(NetworkJobTest, FeederPagesAndAPageOnTheGlassMakeAPdfOfTheServedPages)
{
    struct Case {
        int feederPages;
        int busyAnswers; // to the first job's request; sane-airscan asks again a second later
    };
    for (const Case c : {Case{1, 0}, Case{3, 0}, Case{2, 2}}) {
        const int feederPages = c.feederPages;
        SCOPED_TRACE(std::to_string(feederPages) + " feeder pages, " +
                     std::to_string(c.busyAnswers) + " busy answers");
        test::EsclServer server(120, 160);
        server.answerBusy(c.busyAnswers);
        addScanner(server);
        start(std::make_unique<SaneDriver>());
        // Opened by its address: no listing at start, none at Open PDF.
        EXPECT_FALSE(twain->IsListing());

        open();
        server.loadFeeder(makePages(server, 1, feederPages));
        scan();
        // The feeder is empty now: the next page comes from the glass.
        server.placeOnFlatbed(makePage(server.width(), server.height(), 9));
        scan();
        EXPECT_EQ(job->ImageCount, feederPages + 1);
        EXPECT_EQ(view.lastStatus(),
                  "Scan Job has completed...  Image Count: " + std::to_string(feederPages + 1));
        close();

        const fs::path pdf = outputBase() / "20240506070809.pdf";
        expectServedPagesIn(pdf, server);
        EXPECT_EQ(test::listImages(pdf).front().xPpi, 300);
        EXPECT_FALSE(contains(view.statuses, "Looking for scanners..."));
        // The feeder's job after its busy answers; the empty feeder's and the glass's.
        const auto requests = server.requests();
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /eSCL/ScanJobs"),
                  3 + c.busyAnswers);
        stop();
        fs::remove(pdf);
    }
}

TEST_F(NetworkJobTest, AnAddedScannerIsScannedFromWhileAListingStillRuns)
{
    test::EsclServer server;
    addScanner(server);
    auto held = std::make_unique<HeldListingDriver>();
    HeldListingDriver& listing = *held;
    start(std::move(held));
    // As Source asks for a fresh list, or the start for a scanner not added by address.
    ASSERT_TRUE(twain->ListSources());

    open();
    server.loadFeeder(makePages(server, 1, 2));
    scan();
    EXPECT_EQ(job->ImageCount, 2);
    EXPECT_TRUE(twain->IsListing());
    EXPECT_FALSE(contains(view.statuses, "Looking for scanners..."));

    listing.release();
    ASSERT_TRUE(waitFor([this] { return !twain->IsListing(); }));
    close();
    expectServedPagesIn(outputBase() / "20240506070809.pdf", server);
}

TEST_F(NetworkJobTest, AFaultMidJobLeavesThePagesBeforeItSaysWhatHappenedAndTheJobUsable)
{
    struct Case {
        const char* name;
        void (*fault)(test::EsclServer&);
        // What the status line says begins so.
        std::string (*says)(const NetworkScanner&);
    };
    const Case cases[] = {
        {"a jam after 2 pages", [](test::EsclServer& server) { server.jamAfter(2); },
         [](const NetworkScanner& added) {
             return "Scanner " + added.shownName() +
                    " has reported an error. Document feeder jammed.";
         }},
        {"the scanner stopping after 2 pages",
         [](test::EsclServer& server) { server.stopAnsweringAfter(2); },
         [](const NetworkScanner& added) {
             return "Scanner " + added.shownName() +
                    " could not be reached. Check that it is switched on and connected to the "
                    "network, then scan again.";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::EsclServer server;
        const NetworkScanner added = addScanner(server);
        start(std::make_unique<SaneDriver>());
        // The program's limits, shortened: without progress for 4 s the page is cancelled, and
        // given up 5 s later (sane-airscan answers a cancel only once the scanner does).
        twain->setTransferTimeout(std::chrono::seconds(4), std::chrono::seconds(5));
        open();
        server.loadFeeder(makePages(server, 1, 4));
        c.fault(server);
        scan();

        EXPECT_EQ(job->ImageCount, 2);
        const std::string says = c.says(added);
        EXPECT_TRUE(std::any_of(
            view.statuses.begin(), view.statuses.end(),
            [&](const std::string& status) { return status.compare(0, says.size(), says) == 0; }))
            << view.lastStatus();
        // Still open, with every action at hand: Close makes the PDF of the pages that came.
        EXPECT_EQ(view.image, 1);
        EXPECT_TRUE(view.pdfActionEnabled);
        EXPECT_TRUE(view.scanEnabled);
        close();
        const fs::path pdf = outputBase() / "20240506070809.pdf";
        EXPECT_EQ(server.served().size(), 2U);
        expectServedPagesIn(pdf, server);

        // sane-airscan gives up a cancelled page 10 s after the cancel, and the worker given up
        // with it goes too. (Not by dropping the scanner's connections: sane-airscan 0.99.27
        // stays busy for good when the page's and the cancel's connections fail at once.)
        EXPECT_TRUE(waitFor([this] { return !twain->HasWorkerLeftBehind(); }));
        stop();
        fs::remove(pdf);
    }
}

TEST_F(NetworkJobTest, AChosenScannerOfTheListIsTheSameScannerAtEveryStart)
{
    test::EsclServer office(120, 160, "Office Model");
    test::EsclServer hall(120, 160, "Hall Model");
    const std::string officeLine = "Office = " + office.url() + ", eSCL\n";
    const std::string hallLine = "Hall = " + hall.url() + ", eSCL\n";
    const std::string printerLine = "Printer = " + office.url() + ", eSCL\n";
    // sane-airscan numbers devices in the order it finds them ("airscan:e1:Hall" at the first
    // start, "airscan:e0:Hall" at the next), so what is stored must not be that number.
    const std::string listed[] = {officeLine + hallLine, hallLine + officeLine,
                                  printerLine + officeLine + hallLine};
    const std::string hallShown = "eSCL Hall (127.0.0.1)";
    view.onSelect = [&](const StringList& sources) {
        EXPECT_TRUE(std::find(sources.begin(), sources.end(), hallShown) != sources.end());
        settings.cache->setDefaultDevice(hallShown);
    };
    int started = 0;
    for (const std::string& devices : listed) {
        SCOPED_TRACE("start " + std::to_string(++started));
        test::useAirscan(home, devices);
        start(std::make_unique<SaneDriver>());
        open();
        // Asked only the first time; stored as the scanner's name and address.
        EXPECT_EQ(view.selections.size(), 1U);
        EXPECT_EQ(settings.cache->getDefaultDevice(), hallShown);
        hall.loadFeeder(makePages(hall, started, 1));
        scan();
        EXPECT_EQ(job->ImageCount, 1) << view.lastStatus();
        close();
        EXPECT_EQ(hall.served().size(), static_cast<std::size_t>(started));
        stop();
        fs::remove(outputBase() / "20240506070809.pdf");
        ASSERT_TRUE(settings.cache->Save());
        settings.restart();
    }
    const auto requests = office.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /eSCL/ScanJobs"), 0);
}

TEST_F(NetworkJobTest, AddedScannersCountAsInstalledWhenAScannerIsChosen)
{
    test::EsclServer office;
    test::EsclServer hall;
    const NetworkScanner first{NetworkScanner::Protocol::Escl, "Office", office.url()};
    const NetworkScanner second{NetworkScanner::Protocol::Escl, "Hall", hall.url()};
    // SANE lists nothing here: without the added scanners there would be none at all.
    NetworkScannerList(*settings.cache).add(first);
    start(std::make_unique<SaneDriver>());

    // The only one is taken without asking, as the only installed scanner is.
    open();
    EXPECT_EQ(settings.cache->getDefaultDevice(), first.shownName());
    EXPECT_TRUE(view.selections.empty());
    close();

    // With two, the list to choose from holds both.
    NetworkScannerList(*settings.cache).add(second);
    settings.cache->removeVar("default_device");
    view.onSelect = [&](const StringList&) {
        settings.cache->setDefaultDevice(second.shownName());
    };
    open();
    ASSERT_EQ(view.selections.size(), 1U);
    EXPECT_EQ(view.selections.front(), (StringList{first.shownName(), second.shownName()}));
    EXPECT_EQ(settings.cache->getDefaultDevice(), second.shownName());
}

} // namespace
} // namespace pagewren
