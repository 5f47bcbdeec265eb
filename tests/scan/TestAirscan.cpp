// Network scanning for real: SANE's dll backend loads sane-airscan, which talks eSCL to a scanner
// of ours on the loopback. The configuration is the test's own: dll.conf lists only airscan and
// airscan.conf turns discovery off, so no packet leaves the machine.
#include "scan/SaneDriver.h"

#include "AirscanConfig.h"
#include "EsclServer.h"
#include "ScanTestSupport.h"
#include "TestHome.h"
#include "image/Bitmap.h"
#include "image/ImageFile.h"
#include "scan/NetworkScanner.h"
#include "scan/TwainComponent.h"
#include "scan/TwainConstants.h"
#include "scan/VMKScan.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using namespace twain;
using Texts = std::vector<std::string>;

// A page that no other page of the test resembles: a colour of its own behind a gradient and a
// box whose place moves with the number, so that pages in the wrong order or mixed up show.
QImage makePage(int width, int height, int number)
{
    QImage page(width, height, QImage::Format_RGB888);
    page.fill(QColor::fromHsv((number * 67) % 360, 160, 230));
    QPainter painter(&page);
    QLinearGradient gradient(0, 0, width, 0);
    gradient.setColorAt(0, QColor(0, 0, 0, 0));
    gradient.setColorAt(1, QColor(0, 0, 0, 120));
    painter.fillRect(page.rect(), gradient);
    painter.fillRect(
        QRect(8 + (number * 13) % (width - 40), 10 + (number * 29) % (height - 40), 24, 24),
        Qt::black);
    return page;
}

Bitmap decodedJpeg(const QByteArray& jpeg)
{
    const auto result =
        ReadImageData(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.constData()),
                                static_cast<std::size_t>(jpeg.size())),
                      ImageFormat::Jpeg);
    EXPECT_TRUE(result.ok()) << result.error;
    return result.bitmap;
}

// The largest difference of one sample between two pages of one size; -1 when their sizes or
// kinds differ.
int largestDifference(const Bitmap& a, const Bitmap& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.bitsPerPixel() != b.bitsPerPixel())
        return -1;
    const std::size_t bytes = static_cast<std::size_t>(a.width()) * a.bitsPerPixel() / 8;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (std::size_t x = 0; x < bytes; ++x)
            largest = std::max(largest, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
    return largest;
}

// sane-airscan reads the system's configuration after the test's own: any line there that would
// send a packet onto the network keeps sane-airscan out of the test altogether.
class QuietAirscanConfig : public test::HomeTest {};

TEST_F(QuietAirscanConfig, SystemLinesThatWouldReachTheNetworkKeepSaneAirscanOut)
{
    struct Case {
        const char* name;
        const char* file; // under the system folder
        const char* text;
        bool quiet;
    };
    const Case cases[] = {
        {"no configuration at all", nullptr, "", true},
        {"the package's, all commented out", "airscan.conf",
         "[devices]\n#\"Kyocera\" = http://192.168.1.102:9095/eSCL\n; \"Other\" = disable\n"
         "[options]\n#discovery = enable\n[debug]\ntrace = ~/airscan/trace\n",
         true},
        {"discovery kept off", "airscan.conf",
         "[options]\n  Discovery =  \"Disable\"\nws-discovery = off\n", true},
        {"discovery on", "airscan.conf", "[options]\ndiscovery = enable\n", false},
        {"WS-Discovery on", "airscan.conf", "[ Options ]\nWS-Discovery = fast\n", false},
        {"a device of the system's", "airscan.conf",
         "[devices]\n\"Kyocera\" = http://192.168.1.102:9095/eSCL, eSCL\n", false},
        {"discovery on in airscan.d", "airscan.d/10-site.conf", "[options]\ndiscovery = enable\n",
         false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path system = home.work() / ("system-" + std::to_string(++number));
        fs::create_directories(system);
        if (c.file)
            test::writeFile(system / c.file, c.text);
        const fs::path folder = home.work() / ("sane-" + std::to_string(number));
        const std::string problem = test::writeQuietAirscanConfig(folder, "", system);

        EXPECT_EQ(problem.empty(), c.quiet) << problem;
        EXPECT_EQ(test::readFile(folder / "dll.conf"), c.quiet ? "airscan\n" : "");
        const std::string own = test::readFile(folder / "airscan.conf");
        for (const char* line : {"discovery = disable\n", "ws-discovery = off\n"})
            EXPECT_NE(own.find(line), std::string::npos) << line;
    }
}

class AirscanTest : public test::HomeTest {
protected:
    AirscanTest()
    {
        // Kept loaded for the whole process, so the leak checker can still name the backend's
        // own leaks (suppressed in the tests' main) after SANE has let go of it.
        static void* const backend = dlopen(PW_SANE_AIRSCAN_BACKEND, RTLD_NOW | RTLD_NODELETE);
        EXPECT_NE(backend, nullptr) << dlerror();
        useAirscanWith("");
    }

    void SetUp() override
    {
        if (!quietProblem.empty())
            GTEST_SKIP() << quietProblem;
    }

    // sane-airscan's configuration, with the [devices] lines given.
    void useAirscanWith(const std::string& devices)
    {
        quietProblem = test::writeQuietAirscanConfig(test::saneConfigFolder(home), devices);
    }

    // The scanner listed by sane-airscan from the configuration.
    std::string listScanner(const std::string& name)
    {
        useAirscanWith(name + " = " + scanner.url() + ", eSCL\n");
        return "eSCL " + name + " (127.0.0.1)";
    }

    std::vector<QImage> makePages(int first, int count) const
    {
        std::vector<QImage> pages;
        for (int number = first; number < first + count; ++number)
            pages.push_back(makePage(scanner.width(), scanner.height(), number));
        return pages;
    }

    // Every saved page equals the page served at its place, pixel for pixel after decoding.
    void expectServedPages(const Texts& saved, std::size_t firstServed = 0)
    {
        const auto served = scanner.served();
        ASSERT_EQ(served.size(), firstServed + saved.size());
        for (std::size_t i = 0; i < saved.size(); ++i) {
            SCOPED_TRACE(saved[i]);
            const auto page = ReadImageFile(saved[i]);
            ASSERT_TRUE(page.ok()) << page.error;
            EXPECT_EQ(page.bitmap.xPelsPerMeter(), 11811); // 300 dpi
            const Bitmap expected = decodedJpeg(served[firstServed + i]);
            // sane-airscan decodes with the same libjpeg as we do: the very same pixels.
            EXPECT_EQ(largestDifference(page.bitmap, expected), 0);
            // And no other served page looks like this one.
            for (std::size_t other = 0; other < served.size(); ++other) {
                if (other == firstServed + i)
                    continue;
                EXPECT_GT(largestDifference(page.bitmap, decodedJpeg(served[other])), 40);
            }
        }
    }

    test::EsclServer scanner{120, 160};
    // Why sane-airscan could not be kept off the network here; "" when it is.
    std::string quietProblem;
};

TEST_F(AirscanTest, AScannerAddedByAddressOpensWithoutBeingListed)
{
    const NetworkScanner added{NetworkScanner::Protocol::Escl, "Loopback", scanner.url()};
    SaneDriver driver;
    driver.openManager();
    for (const std::string& name : {added.deviceName(), added.shownName()}) {
        SCOPED_TRACE(name);
        driver.openSource(name);
        EXPECT_EQ(driver.openSourceName(), name);
        const auto caps = driver.supportedCapabilities();
        ASSERT_TRUE(caps);
        for (std::uint16_t cap : {ICAP_PIXELTYPE, ICAP_XRESOLUTION, CAP_FEEDERENABLED})
            EXPECT_NE(std::find(caps->begin(), caps->end(), cap), caps->end())
                << capabilityName(cap);
        EXPECT_TRUE(driver.writeCapability(ICAP_XRESOLUTION, 300));
        EXPECT_EQ(driver.readCapability(ICAP_XRESOLUTION), 300);
        driver.closeSource();
    }
    // Nothing is configured or discovered: the open did not come from a listing.
    EXPECT_TRUE(driver.sourceNames().empty());
    const auto requests = scanner.requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "GET /eSCL/ScannerCapabilities"),
              requests.end());
}

TEST_F(AirscanTest, AListedScannerIsShownWithItsAddressNotItsDiscoveryNumber)
{
    useAirscanWith("Office = " + scanner.url() + ", eSCL\nHall = " + scanner.url() + ", eSCL\n");
    SaneDriver driver;
    driver.openManager();
    EXPECT_EQ(driver.sourceNames(), (Texts{"eSCL Office (127.0.0.1)", "eSCL Hall (127.0.0.1)"}));
    driver.openSource("eSCL Hall (127.0.0.1)");
    EXPECT_EQ(driver.openSourceName(), "eSCL Hall (127.0.0.1)");
}

TEST_F(AirscanTest, FlatbedGivesItsOnePage)
{
    scanner.placeOnFlatbed(makePage(scanner.width(), scanner.height(), 1));
    scanner.loadFeeder(makePages(2, 1)); // not to be taken
    const NetworkScanner added{NetworkScanner::Protocol::Escl, "Loopback", scanner.url()};
    SaneDriver driver;
    driver.openManager();
    driver.openSource(added.shownName());
    ASSERT_TRUE(driver.writeCapability(ICAP_PIXELTYPE, TWPT_RGB));
    ASSERT_TRUE(driver.writeCapability(ICAP_XRESOLUTION, 300));
    ASSERT_TRUE(driver.writeCapability(CAP_FEEDERENABLED, 0));
    auto page = driver.transferPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(driver.transferPage(), nullptr);
    driver.endBatch();
    EXPECT_NE(scanner.lastScanSettings().find(">Platen<"), std::string::npos);
    ASSERT_EQ(scanner.served().size(), 1U);
    EXPECT_EQ(largestDifference(*page, decodedJpeg(scanner.served().front())), 0);
}

// The whole road: session, component, SANE driver and sane-airscan.
class AirscanSessionTest : public AirscanTest {
protected:
    AirscanSessionTest()
    {
        twain = std::make_unique<TwainComponent>(std::make_unique<SaneDriver>());
        session = std::make_unique<TVMKScan>(*twain, prompts);
        session->OnStatus = [this](TVMKScan&, const std::string& text) {
            statuses.push_back(text);
        };
        session->OnError = [this](TVMKScan&, const std::exception& error, const std::string&) {
            errors.push_back(error.what());
        };
        session->OnImageSaved = [this](TVMKScan&, const std::string& path) {
            saved.push_back(path);
        };
        folder = (home.work() / "job").string();
    }

    void scanAndWait(const std::string& source)
    {
        if (!twain->KnownSources()) {
            ASSERT_TRUE(test::listSources(*twain));
        }
        session->setSourceName(source);
        session->scan(folder, std::numeric_limits<std::int32_t>::max());
        ASSERT_TRUE(test::waitUntilDone(*session, *twain));
    }

    test::AnsweringPrompts prompts;
    std::unique_ptr<TwainComponent> twain;
    std::unique_ptr<TVMKScan> session;
    std::string folder;
    const NetworkScanner added{NetworkScanner::Protocol::Escl, "Loopback", scanner.url()};
    Texts statuses;
    Texts errors;
    Texts saved;
};

TEST_F(AirscanSessionTest, FeederPagesArriveAsServedInTheirOrder)
{
    struct Case {
        const char* name;
        int pages;
        int busyAnswers;
    };
    const Case cases[] = {
        {"one page", 1, 0},
        {"three pages", 3, 0},
        // sane-airscan asks again after each busy answer, a second later.
        {"a busy scanner", 2, 2},
    };
    const std::string source = listScanner("Loopback");
    std::size_t servedBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saved.clear();
        scanner.loadFeeder(makePages(static_cast<int>(servedBefore) + 1, c.pages));
        scanner.answerBusy(c.busyAnswers);
        scanAndWait(source);

        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(saved.size(), static_cast<std::size_t>(c.pages));
        expectServedPages(saved, servedBefore);
        servedBefore += saved.size();
        const std::string settings = scanner.lastScanSettings();
        for (const char* part : {">Feeder<", ">RGB24<", ">300<"})
            EXPECT_NE(settings.find(part), std::string::npos) << part << "\n" << settings;
    }
}

TEST_F(AirscanSessionTest, AnEmptyFeederGivesThePageOnTheGlass)
{
    scanner.placeOnFlatbed(makePage(scanner.width(), scanner.height(), 7));
    scanAndWait(added.shownName());

    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(saved.size(), 1U);
    expectServedPages(saved);
    EXPECT_NE(scanner.lastScanSettings().find(">Platen<"), std::string::npos);
    // The feeder was asked first, and found empty.
    const auto requests = scanner.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /eSCL/ScanJobs"), 2);
}

TEST_F(AirscanSessionTest, AJamKeepsThePagesBeforeItAndSaysSo)
{
    scanner.loadFeeder(makePages(1, 4));
    scanner.jamAfter(2);
    scanAndWait(listScanner("Loopback"));

    EXPECT_EQ(saved.size(), 2U);
    expectServedPages(saved);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors.front().find("Document feeder jammed"), std::string::npos) << errors.front();
    EXPECT_FALSE(twain->IsBusy());
}

TEST_F(AirscanSessionTest, ASlowPageFromAScannerThatStillAnswersArrives)
{
    // Slower than the time a transfer may go without progress: only the scanner's answers to
    // the heartbeat keep the page from being given up.
    twain->setTransferTimeout(std::chrono::seconds(7));
    scanner.delayPages(std::chrono::seconds(10));
    scanner.loadFeeder(makePages(1, 1));
    scanAndWait(added.shownName());

    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(saved.size(), 1U);
    expectServedPages(saved);
}

TEST_F(AirscanSessionTest, TheScannerStoppingMidJobKeepsThePagesAndSaysItCouldNotBeReached)
{
    // sane-airscan returns from a cancelled page only when the scanner answers the cancel, or
    // 10 s later and after one more question to it: the worker is let go after the grace.
    twain->setTransferTimeout(std::chrono::seconds(4), std::chrono::seconds(5));
    scanner.loadFeeder(makePages(1, 4));
    scanner.stopAnsweringAfter(2);
    const auto before = std::chrono::steady_clock::now();
    scanAndWait(added.shownName());
    const auto took = std::chrono::steady_clock::now() - before;

    EXPECT_EQ(saved.size(), 2U);
    expectServedPages(saved);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors.front(), "Scanner " + added.shownName() +
                                  " could not be reached. Check that it is switched on and "
                                  "connected to the network, then scan again.");
    EXPECT_FALSE(twain->IsBusy());
    // Not a timing test: without the watchdog the scan would never end.
    EXPECT_LT(took, std::chrono::seconds(50));

    // sane-airscan gives up a cancelled page 10 s after the cancel, and the worker given up with
    // it goes too. (Not by dropping the scanner's connections: sane-airscan 0.99.27 stays busy
    // for good when the page's and the cancel's connections fail at once.)
    EXPECT_TRUE(test::waitFor([this] { return !twain->HasWorkerLeftBehind(); }));
}

TEST_F(AirscanSessionTest, AScannerThatIsGoneIsNeverAnotherOne)
{
    test::EsclServer other(120, 160, "Another Scanner");
    other.loadFeeder(makePages(1, 1));
    test::LoopbackHttpServer silent([](const test::HttpRequest&) { return std::nullopt; });
    test::EsclServer switchedOff;
    switchedOff.refuseConnections();
    // Another network scanner is listed; the stored ones are not there.
    useAirscanWith("Office = " + other.url() + ", eSCL\n");
    struct Case {
        const char* name;
        std::string source;
    };
    const Case cases[] = {
        {"switched off",
         NetworkScanner{NetworkScanner::Protocol::Escl, "Off", switchedOff.url()}.shownName()},
        {"accepts and never answers",
         NetworkScanner{NetworkScanner::Protocol::Escl, "Silent", silent.origin() + "/eSCL/"}
             .shownName()},
        {"discovered before, gone now", "eSCL Hall (127.0.0.1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        saved.clear();
        scanAndWait(c.source);
        EXPECT_TRUE(saved.empty());
        ASSERT_EQ(errors.size(), 1U);
        EXPECT_EQ(errors.front(), "Scanner " + c.source +
                                      " could not be reached. Check that it is switched on and "
                                      "connected to the network, then scan again.");
    }
    const auto requests = other.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /eSCL/ScanJobs"), 0);
}

// A listing that the test holds, in front of the real one.
class HeldListingDriver : public SaneDriver {
public:
    std::vector<std::string> sourceNames() override
    {
        {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        }
        return SaneDriver::sourceNames();
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool waitUntilEntered()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return entered; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

TEST_F(AirscanSessionTest, AnAddedScannerIsScannedFromWhileAListingStillRuns)
{
    auto held = std::make_unique<HeldListingDriver>();
    HeldListingDriver& listing = *held;
    session.reset();
    twain = std::make_unique<TwainComponent>(std::move(held));
    session = std::make_unique<TVMKScan>(*twain, prompts);
    session->OnError = [this](TVMKScan&, const std::exception& error, const std::string&) {
        errors.push_back(error.what());
    };
    session->OnImageSaved = [this](TVMKScan&, const std::string& path) { saved.push_back(path); };
    scanner.loadFeeder(makePages(1, 2));

    ASSERT_TRUE(twain->ListSources());
    ASSERT_TRUE(listing.waitUntilEntered());
    EXPECT_TRUE(twain->OpensWithoutListing(added.shownName()));
    session->SourceName = added.shownName();
    session->scan(folder, std::numeric_limits<std::int32_t>::max());
    ASSERT_TRUE(test::waitUntilDone(*session, *twain));

    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(saved.size(), 2U);
    expectServedPages(saved);
    // All while the listing still ran; it ends as usual once let go.
    EXPECT_TRUE(twain->IsListing());
    listing.release();
    ASSERT_TRUE(test::listSources(*twain));
    ASSERT_TRUE(twain->KnownSources());
    EXPECT_TRUE(twain->KnownSources()->empty());
}

} // namespace
} // namespace pagewren
