/*
 * Checks TwainComponent against a SimulatedDriver: Acquire hands the driver to a worker thread and
 * returns at once, and the handlers then run on the test's own thread as the event loop delivers
 * them. Recorder turns each handler call into a short text and notes the calling thread, so tests
 * compare whole event sequences and the driver's request log with fixed lists. The fixture owns
 * the component and keeps a plain pointer into the driver it took over. Lifetime tests share the
 * driver through test::SharedDriver so it can be inspected after the component is destroyed, and
 * they cover the stop, transfer and batch-end timeouts.
 */
#include "scan/TwainComponent.h"

#include "ScanTestSupport.h"
#include "scan/ScanFailure.h"
#include "scan/SimulatedDriver.h"
#include "scan/TwainConstants.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <thread>

namespace pagewren {
namespace {

using test::makePage;
using test::waitUntilIdle;

// Writes down every event the component raises, and on which thread.
struct Recorder {
    // One text per handler call, in arrival order; tests compare the whole vector, so an extra or
    // missing event fails them.
    std::vector<std::string> events;
    // The thread of every handler call; a set holding only the test thread shows that no handler
    // ran on the worker.
    std::set<std::thread::id> threads;
    // Called from OnXferNext with the number of pages seen so far.
    std::function<void(int pagesSeen, int& numImages, bool& skipNext)> answer;
    // Copied into cancelScan at each negotiation, so setting it makes the component end before the
    // first transfer.
    bool cancel = false;
    // Counts only real pages, so an empty transfer ("image none") does not raise it; answer
    // receives this count.
    int pagesSeen = 0;

    // Replaces all five handlers on the component; a test that overwrote one of them calls this
    // again to restore the recording ones.
    void attach(TwainComponent& twain)
    {
        twain.OnNegotiation = [this](TwainComponent&, bool& cancelScan) {
            threads.insert(std::this_thread::get_id());
            events.emplace_back("negotiation");
            cancelScan = cancel;
        };
        twain.OnImageReady = [this](TwainComponent&, std::unique_ptr<Bitmap> page) {
            threads.insert(std::this_thread::get_id());
            if (page)
                ++pagesSeen;
            // Tests give each page a distinct width, so "image 2" names the page made with width
            // 2.
            events.push_back(page ? "image " + std::to_string(page->width()) : "image none");
        };
        twain.OnXferNext = [this](TwainComponent&, int& numImages, bool& skipNext) {
            threads.insert(std::this_thread::get_id());
            // The text is taken before answer may change numImages, so "xfer 2" shows what the
            // component reported: two pages still pending after this one, or -1 when the driver
            // cannot count.
            events.push_back("xfer " + std::to_string(numImages) + (skipNext ? " skip" : ""));
            // Runs after the text is recorded, so any change it makes to numImages or skipNext
            // shows only in later events.
            if (answer)
                answer(pagesSeen, numImages, skipNext);
        };
        twain.OnFailure = [this](TwainComponent&, std::uint32_t dg, std::uint16_t dat,
                                 std::uint16_t cap, std::uint16_t msg, int error, int status,
                                 const std::string& message) {
            threads.insert(std::this_thread::get_id());
            // The codes are printed as decimal integers followed by the message, one text per
            // failure.
            events.push_back("failure DG=" + std::to_string(dg) + " DAT=" + std::to_string(dat) +
                             " CAP=" + std::to_string(cap) + " MSG=" + std::to_string(msg) +
                             " Error=" + std::to_string(error) +
                             " Status=" + std::to_string(status) + " " + message);
        };
        twain.OnDeviceEvent = [this](TwainComponent&, int event, const std::string& device, int a,
                                     int b, int c) {
            threads.insert(std::this_thread::get_id());
            // The three extra values are joined without separators, so 1, 2 and 3 appear as "123".
            events.push_back("device " + std::to_string(event) + " " + device + " " +
                             std::to_string(a) + std::to_string(b) + std::to_string(c));
        };
    }
};

// A failed native image transfer; in the event text it appears as DG=2 DAT=260 MSG=1 Error=1
// Status=20 Paper jam.
ScanFailure jam()
{
    return ScanFailure(twain::DG_IMAGE, twain::DAT_IMAGENATIVEXFER, twain::MSG_GET,
                       twain::TWRC_FAILURE, 20, "Paper jam");
}

class TwainComponentTest : public ::testing::Test {
protected:
    // Two sources are installed so a test can tell which one a name opened; DisableAfterAcquire is
    // on so each finished batch closes its source unless a test turns it off.
    TwainComponentTest()
    {
        auto driver = std::make_unique<SimulatedDriver>();
        // Non-owning: the component owns the driver after the move below, so sim is valid only as
        // long as twain is.
        sim = driver.get();
        sim->addSource("Flatbed One");
        sim->addSource("Feeder Two");
        twain = std::make_unique<TwainComponent>(std::move(driver));
        twain->DisableAfterAcquire = true;
        recorder.attach(*twain);
    }

    // Counts the "transfer" entries in the driver's request log; an empty or failed transfer
    // counts like a delivered page.
    long transfers() const
    {
        const auto log = sim->requests();
        return std::count(log.begin(), log.end(), "transfer");
    }

    // Reassigned together with twain whenever a test builds a fresh driver and component.
    SimulatedDriver* sim;
    std::unique_ptr<TwainComponent> twain;
    Recorder recorder;
};

TEST_F(TwainComponentTest, PagesArriveOnTheUserInterfaceThreadAfterAcquireReturned)
{
    for (int width : {1, 2, 3})
        sim->addPage(makePage(width));

    ASSERT_TRUE(twain->Acquire("Feeder Two"));
    // Acquire has returned but no handler has run yet: the component stays busy until
    // waitUntilIdle lets the queued events through.
    EXPECT_TRUE(recorder.events.empty()) << "events must wait for the event loop";
    EXPECT_TRUE(twain->IsBusy());
    ASSERT_TRUE(waitUntilIdle(*twain));

    // Three pages with a known count: after each page the component reports the pages still
    // pending, 2, 1, then 0.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"negotiation", "image 1", "xfer 2", "image 2", "xfer 1",
                                        "image 3", "xfer 0"}));
    EXPECT_EQ(recorder.threads, std::set{std::this_thread::get_id()});
    // Exactly one worker thread ran the transfers, and it is not the thread that received the
    // events.
    const auto workers = sim->transferThreads();
    ASSERT_EQ(workers.size(), 1U);
    EXPECT_NE(*workers.begin(), std::this_thread::get_id());
    // The last page disables and closes the source; the manager stays ready for the next scan.
    EXPECT_EQ(sim->requests().front(), "open Feeder Two");
    EXPECT_EQ(sim->requests().back(), "close");
    EXPECT_TRUE(sim->isManagerOpen());
}

TEST_F(TwainComponentTest, TransferLoopFollowsTheHandlersAnswers)
{
    // The mutable counter makes skip true only on the first call, so the page after the first is
    // dropped and later pages are kept.
    const auto skipOnce = [asked = 0](int, int&, bool& skip) mutable { skip = ++asked == 1; };
    // After the first real page it sets the pending count to 0, which ends the batch.
    const auto resetAfterFirst = [](int seen, int& num, bool&) {
        if (seen == 1)
            num = 0;
    };
    struct Case {
        const char* name;
        std::vector<int> feeder; // page widths; 0 is a failed transfer
        // Whether the driver reports how many pages are pending; false makes every xfer show -1.
        bool countKnown;
        std::function<void(int, int&, bool&)> answer;
        std::vector<std::string> events;
        // Expected number of "transfer" requests, which can differ from the number of pages fed.
        long transfers;
    };
    // Worked counts: an unknown count needs one extra empty transfer to find the end (two pages,
    // three transfers); a failed transfer still counts and is followed by "image none"; a skipped
    // page is reported as "image none" without a transfer (three pages, two transfers); a pending
    // count set to 0 stops after the first page.
    const Case cases[] = {
        {"feeder that cannot count ends with an empty transfer",
         {1, 2},
         false,
         nullptr,
         {"negotiation", "image 1", "xfer -1", "image 2", "xfer -1", "image none", "xfer 0"},
         3},
        {"failed transfer is reported and gives no page",
         {1, 0, 3},
         true,
         nullptr,
         {"negotiation", "image 1", "xfer 2",
          "failure DG=2 DAT=260 CAP=0 MSG=1 Error=1 Status=20 Paper jam", "image none", "xfer 1",
          "image 3", "xfer 0"},
         3},
        {"SkipNext drops the next page",
         {1, 2, 3},
         true,
         skipOnce,
         {"negotiation", "image 1", "xfer 2", "image none", "xfer 1", "image 3", "xfer 0"},
         2},
        {"NumImages 0 drops every pending page",
         {1, 2, 3},
         true,
         resetAfterFirst,
         {"negotiation", "image 1", "xfer 2"},
         1},
        {"empty feeder", {}, true, nullptr, {"negotiation", "image none", "xfer 0"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh driver and component so pages, counts and request logs do not
        // carry over.
        auto driver = std::make_unique<SimulatedDriver>();
        sim = driver.get();
        sim->addSource("Feeder Two");
        sim->setPendingKnown(c.countKnown);
        for (int width : c.feeder) {
            if (width == 0)
                sim->addFailedTransfer(jam());
            else
                sim->addPage(makePage(width));
        }
        // Assigning destroys the component left by the fixture or the previous case.
        twain = std::make_unique<TwainComponent>(std::move(driver));
        // Reset before attach so events start empty and the new component's handlers write into
        // this fresh recorder.
        recorder = Recorder{};
        recorder.attach(*twain);
        recorder.answer = c.answer;

        ASSERT_TRUE(twain->Acquire("Feeder Two"));
        ASSERT_TRUE(waitUntilIdle(*twain));
        EXPECT_EQ(recorder.events, c.events);
        EXPECT_EQ(transfers(), c.transfers);
        // Even when pages were skipped or the count was set to 0, the feeder ends empty: unfed
        // pages are not left for a later acquisition.
        EXPECT_EQ(sim->pagesLeft(), 0);
    }
}

TEST_F(TwainComponentTest, StopAcquisitionEndsTheFeederAfterThePageInFlight)
{
    for (int width : {1, 2, 3})
        sim->addPage(makePage(width));
    twain->StopAcquisition(); // idle: nothing to stop
    // Counts acquireFinished emissions; one is expected per acquisition even when it is stopped.
    int finished = 0;
    QObject::connect(twain.get(), &TwainComponent::acquireFinished, [&] { ++finished; });
    twain->OnImageReady = [&](TwainComponent& sender, std::unique_ptr<Bitmap> page) {
        recorder.events.push_back("image " + std::to_string(page ? page->width() : 0));
        // Stopping from inside the page handler still lets that page's xfer arrive but asks for no
        // further transfer; the remaining two pages are discarded.
        sender.StopAcquisition();
    };

    ASSERT_TRUE(twain->Acquire("Feeder Two"));
    ASSERT_TRUE(waitUntilIdle(*twain));

    EXPECT_EQ(recorder.events, (std::vector<std::string>{"negotiation", "image 1", "xfer 2"}));
    EXPECT_EQ(transfers(), 1);
    EXPECT_EQ(sim->pagesLeft(), 0);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(sim->requests().back(), "close");

    // The next acquisition is not stopped by the last one's request.
    recorder.attach(*twain);
    recorder.events.clear();
    sim->addPage(makePage(4));
    ASSERT_TRUE(twain->Acquire("Feeder Two"));
    ASSERT_TRUE(waitUntilIdle(*twain));
    // A single page with a known count runs to its end, so the earlier stop did not carry over.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"negotiation", "image 4", "xfer 0"}));
}

TEST_F(TwainComponentTest, CancelScanClosesSourceAndManagerWithoutTransfers)
{
    sim->addPage(makePage(1));
    recorder.cancel = true;
    twain->DisableAfterAcquire = false; // a cancel closes everything regardless

    ASSERT_TRUE(twain->Acquire("Feeder Two"));
    ASSERT_TRUE(waitUntilIdle(*twain));

    // Only the negotiation is seen; unlike a normal end, which keeps the manager open, a cancel
    // also closes the manager.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"negotiation"});
    EXPECT_EQ(transfers(), 0);
    EXPECT_EQ(sim->openSourceName(), "");
    EXPECT_FALSE(sim->isManagerOpen());
}

TEST_F(TwainComponentTest, SourceStaysOpenWhenNotDisabledAfterAcquire)
{
    sim->addPage(makePage(1));
    twain->DisableAfterAcquire = false;
    ASSERT_TRUE(twain->Acquire("Feeder Two"));
    ASSERT_TRUE(waitUntilIdle(*twain));
    // With DisableAfterAcquire off the source stays open after the last page.
    EXPECT_EQ(sim->openSourceName(), "Feeder Two");
}

TEST_F(TwainComponentTest, NoMatchingNameKeepsThePreviousChoice)
{
    // Opening by the full name first; the log below shows that Acquire with the partial name
    // opened the same source a second time and never opened the flatbed.
    ASSERT_TRUE(twain->OpenSource("Feeder Two"));
    twain->CloseSource();
    ASSERT_TRUE(twain->Acquire("Feeder"));
    ASSERT_TRUE(waitUntilIdle(*twain));
    const auto log = sim->requests();
    EXPECT_EQ(std::count(log.begin(), log.end(), "open Feeder Two"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "open Flatbed One"), 0);
}

TEST_F(TwainComponentTest, OpenFailuresAreRaisedAndLeaveEverythingClosed)
{
    struct Case {
        const char* name;
        // Empty when the source opens normally, so the failure can only come from the name
        // matching no installed source.
        std::optional<ScanFailure> openFailure;
        std::string source;
        std::string event;
    };
    // The hex MSG 0x0401 is printed as 1025; the second case, with no failure injected, reports
    // status 3 and names the missing scanner.
    const Case cases[] = {
        {"source refuses to open", ScanFailure(1, 3, 0x0401, 1, 4, "Device busy"), "Feeder Two",
         "failure DG=1 DAT=3 CAP=0 MSG=1025 Error=1 Status=4 Device busy"},
        {"no source chosen and none matches", std::nullopt, "Model 9",
         "failure DG=1 DAT=3 CAP=0 MSG=1025 Error=1 Status=3 No scanner named Model 9 is "
         "installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = std::make_unique<SimulatedDriver>();
        sim = driver.get();
        sim->addSource("Feeder Two");
        sim->addPage(makePage(1));
        if (c.openFailure)
            sim->failOpen(*c.openFailure);
        twain = std::make_unique<TwainComponent>(std::move(driver));
        recorder = Recorder{};
        recorder.attach(*twain);

        // Acquire still returns true: the failure arrives as an event and the acquisition ends
        // with the manager closed.
        ASSERT_TRUE(twain->Acquire(c.source));
        ASSERT_TRUE(waitUntilIdle(*twain));
        EXPECT_EQ(recorder.events, std::vector<std::string>{c.event});
        // The manager is closed again after the failed open.
        EXPECT_FALSE(sim->isManagerOpen());

        recorder.events.clear();
        // Calling OpenSource directly fails the same way and raises the same failure again.
        EXPECT_FALSE(twain->OpenSource(c.source));
        EXPECT_EQ(recorder.events, std::vector<std::string>{c.event});
        EXPECT_FALSE(sim->isManagerOpen());
    }
}

TEST_F(TwainComponentTest, OnlySelectedDeviceEventsAreRaised)
{
    sim->addDeviceEvent({twain::TWDE_DEVICEREADY, "Feeder Two", 0, 0, 0});
    sim->addDeviceEvent({twain::TWDE_PAPERJAM, "Feeder Two", 1, 2, 3});
    sim->addPage(makePage(1));
    // Only the paper-jam event is selected, so the device-ready event queued first must not be
    // raised.
    twain->DeviceEvents = {twain::TWDE_PAPERJAM};

    ASSERT_TRUE(twain->Acquire("Feeder Two"));
    ASSERT_TRUE(waitUntilIdle(*twain));
    // The selected device event is delivered after the negotiation and before the first page.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"negotiation", "device 13 Feeder Two 123",
                                                         "image 1", "xfer 0"}));
}

TEST_F(TwainComponentTest, SecondAcquisitionAndRequestsWhileTheWorkerRunsAreRefused)
{
    sim->setValue(twain::ICAP_PIXELTYPE, twain::TWPT_RGB);
    sim->addPage(makePage(1));
    // Starting values that the calls below do not return: -2 differs from both -1 and the RGB
    // value, and true differs from what a refused Acquire gives, so the checks show the handler
    // ran.
    int typeSeenInHandler = -2;
    bool acquireInHandler = true;
    std::vector<std::string> names;
    twain->OnNegotiation = [&](TwainComponent& sender, bool&) {
        // Inside the negotiation handler the driver is reachable and the real pixel type is read.
        typeSeenInHandler = sender.GetPixelType();
        acquireInHandler = sender.Acquire("Feeder Two");
        sender.GetSourceList(names); // the list Acquire found, without the driver
    };

    ASSERT_TRUE(twain->Acquire("Feeder Two"));
    // The worker owns the driver now; only event handlers may reach it.
    EXPECT_EQ(twain->GetPixelType(), -1);
    // A second Acquire is refused while the first one runs, both here and inside the handler.
    EXPECT_FALSE(twain->Acquire("Feeder Two"));
    ASSERT_TRUE(waitUntilIdle(*twain));

    EXPECT_EQ(typeSeenInHandler, twain::TWPT_RGB);
    EXPECT_FALSE(acquireInHandler);
    EXPECT_EQ(names, (std::vector<std::string>{"Flatbed One", "Feeder Two"}));
    // One listing in all, the one Acquire made; the handler's GetSourceList used the stored list.
    EXPECT_EQ(sim->listings(), 1);
    // Only the handler's read reached the driver; the -1 answer outside made no request.
    EXPECT_EQ(sim->capabilityRequests(), std::vector<std::string>{"get ICAP_PIXELTYPE"});
    EXPECT_EQ(transfers(), 1);
}

TEST_F(TwainComponentTest, SourceListIsListedOnceThenKnown)
{
    // No listing has run, so no list is known yet.
    EXPECT_EQ(twain->KnownSources(), std::nullopt);
    std::vector<std::string> names{"stale"};
    // Nothing is listed on the user-interface thread: without a listing there is no list.
    EXPECT_THROW(twain->GetSourceList(names), ScanFailure);
    // The vector is emptied even though the call throws, so "stale" does not survive.
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(sim->listings(), 0);

    // Lists through the component and waits until the listing has ended.
    ASSERT_TRUE(test::listSources(*twain));
    twain->GetSourceList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Flatbed One", "Feeder Two"}));
    EXPECT_EQ(sim->listings(), 1);
    // The manager stays ready for the scans that follow.
    EXPECT_TRUE(sim->isManagerOpen());

    sim->addSource("Third");
    twain->GetSourceList(names);
    // The source added after the listing is not seen: the list stays as listed until the next
    // listing.
    EXPECT_EQ(names, (std::vector<std::string>{"Flatbed One", "Feeder Two"}));
    // A known name opens without listing again.
    ASSERT_TRUE(twain->OpenSource("Feeder Two"));
    twain->CloseSource();
    EXPECT_EQ(sim->listings(), 1);
}

TEST_F(TwainComponentTest, ListingRunsAsideAndRefusesTheSourceMeanwhile)
{
    ASSERT_TRUE(twain->OpenSource("Flatbed One")); // lists: nothing known yet
    sim->addSource("Third");
    int listed = 0;
    // Counts sourcesListed; the second ListSources below, made while one runs, must not start
    // another listing.
    QObject::connect(twain.get(), &TwainComponent::sourcesListed, [&] { ++listed; });

    ASSERT_TRUE(twain->ListSources());
    // Its end comes through the event loop, which has not run yet.
    EXPECT_TRUE(twain->IsListing());
    EXPECT_TRUE(twain->ListSources()); // already running
    std::vector<std::string> names;
    EXPECT_THROW(twain->GetSourceList(names), ScanFailure);
    EXPECT_FALSE(twain->OpenSource("Feeder Two"));
    EXPECT_FALSE(twain->Acquire("Feeder Two"));
    EXPECT_EQ(twain->GetPixelType(), -1); // the source is out of reach meanwhile
    // Of the refusals above, only one raised a failure event, with status 11.
    EXPECT_EQ(recorder.events,
              std::vector<std::string>{"failure DG=1 DAT=3 CAP=0 MSG=1025 Error=1 Status=11 The "
                                       "scanners are still being listed"});

    ASSERT_TRUE(test::listSources(*twain)); // waits for the running one
    EXPECT_EQ(listed, 1);
    EXPECT_FALSE(twain->IsListing());
    // The new listing sees the source added after the first one.
    EXPECT_EQ(twain->KnownSources(),
              (std::vector<std::string>{"Flatbed One", "Feeder Two", "Third"}));
    // An empty ListingError means this listing succeeded.
    EXPECT_EQ(twain->ListingError(), "");
    // The open source stayed open through the listing.
    EXPECT_TRUE(sim->isManagerOpen());
    EXPECT_EQ(sim->openSourceName(), "Flatbed One");

    // A failed listing says why and keeps the list found before, so a stored scanner can still
    // be opened by its name.
    twain->CloseSource();
    // A manager failure makes the next listing fail; its message is kept in ListingError.
    sim->failManager(ScanFailure(1, 4, 0x0301, 1, 1, "no manager"));
    ASSERT_TRUE(test::listSources(*twain));
    EXPECT_EQ(twain->ListingError(), "no manager");
    twain->GetSourceList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Flatbed One", "Feeder Two", "Third"}));
}

TEST_F(TwainComponentTest, ListingIsRefusedWhileAnAcquisitionRuns)
{
    sim->addPage(makePage(1));
    ASSERT_TRUE(twain->Acquire("Feeder Two"));
    // Refused while acquiring, and no listing is started for later.
    EXPECT_FALSE(twain->ListSources());
    EXPECT_FALSE(twain->IsListing());
    ASSERT_TRUE(waitUntilIdle(*twain));
    EXPECT_TRUE(twain->ListSources());
    // Waits for that listing to end before the test finishes.
    ASSERT_TRUE(test::listSources(*twain));
}

TEST_F(TwainComponentTest, CloseAskedForWhileListingHappensAfterIt)
{
    ASSERT_TRUE(twain->OpenSource("Feeder Two"));
    ASSERT_TRUE(twain->ListSources());
    // Asked for while the listing runs, the close is put off: the source stays open until the
    // listing ends, then both source and manager close.
    twain->CloseSource();
    EXPECT_EQ(sim->openSourceName(), "Feeder Two");
    ASSERT_TRUE(test::listSources(*twain));
    EXPECT_EQ(sim->openSourceName(), "");
    EXPECT_FALSE(sim->isManagerOpen());
}

TEST(TwainComponentLifetime, DestroyingDuringAnAcquisitionStopsItAndClosesTheSource)
{
    // Shared so the driver survives the component and its log can be read after the destruction.
    auto shared = std::make_shared<SimulatedDriver>();
    SimulatedDriver& sim = *shared;
    sim.addSource("Feeder Two");
    for (int width : {1, 2, 3})
        sim.addPage(makePage(width));
    std::vector<std::string> events;
    {
        TwainComponent twain(std::make_unique<test::SharedDriver>(shared));
        twain.OnNegotiation = [&](TwainComponent&, bool&) { events.emplace_back("negotiation"); };
        twain.OnImageReady = [&](TwainComponent&, std::unique_ptr<Bitmap>) {
            events.emplace_back("image");
        };
        ASSERT_TRUE(twain.Acquire("Feeder Two"));
        // The worker now waits for the negotiation, which the event loop never delivers.
    }
    // Delivers anything the destroyed component queued; the handlers' vector is still alive, so an
    // empty one shows nothing was delivered.
    QCoreApplication::processEvents();

    EXPECT_TRUE(events.empty());
    EXPECT_EQ(sim.openSourceName(), "");
    EXPECT_FALSE(sim.isManagerOpen());
    const auto log = sim.requests();
    EXPECT_EQ(std::count(log.begin(), log.end(), "transfer"), 0);
    // The worker gave back its share of the driver, so it has ended.
    EXPECT_TRUE(test::waitUntilSoleOwner(shared));
}

// Records the events of a component that may be gone by the time the test looks.
struct LifetimeRecorder {
    std::vector<std::string> events;
    // Sets four handlers that append plain texts without page widths; the recorder is declared
    // outside the component's scope, so a late delivery would still find it.
    void attach(TwainComponent& twain)
    {
        twain.OnNegotiation = [this](TwainComponent&, bool&) {
            events.emplace_back("negotiation");
        };
        twain.OnImageReady = [this](TwainComponent&, std::unique_ptr<Bitmap> page) {
            events.emplace_back(page ? "image" : "image none");
        };
        twain.OnFailure = [this](TwainComponent&, std::uint32_t, std::uint16_t, std::uint16_t,
                                 std::uint16_t, int, int, const std::string& message) {
            events.push_back("failure " + message);
        };
        twain.OnXferNext = [this](TwainComponent&, int&, bool&) { events.emplace_back("xfer"); };
    }
};

// Runs the event loop (the negotiation needs it) until the driver blocks in a call.
bool runUntilBlocked(SimulatedDriver& sim)
{
    // At most 6000 rounds of 10 ms, about a minute, before giving up with false.
    for (int round = 0; round < 6000; ++round) {
        QCoreApplication::processEvents();
        if (sim.waitUntilBlocked(std::chrono::milliseconds(10)))
            return true;
    }
    return false;
}

TEST(TwainComponentLifetime, DestroyingMidPageAbortsTheTransferAndEndsAtOnce)
{
    auto sim = std::make_shared<SimulatedDriver>();
    sim->addSource("Feeder Two");
    sim->addPage(makePage(1));
    sim->addPage(makePage(2));
    // The next transfer blocks until it is aborted, so the worker is inside the first page when
    // the component is destroyed.
    sim->blockNextTransfer(SimulatedDriver::Block::UntilAborted);
    LifetimeRecorder recorder;
    {
        TwainComponent twain(std::make_unique<test::SharedDriver>(sim));
        // Long enough never to be reached: the abort must end the page.
        twain.setStopTimeout(std::chrono::minutes(5));
        recorder.attach(twain);
        ASSERT_TRUE(twain.Acquire("Feeder Two"));
        // Pumps the negotiation through so the worker reaches the blocked transfer before the
        // scope ends.
        ASSERT_TRUE(runUntilBlocked(*sim));
    }
    QCoreApplication::processEvents();

    // The abort ended the page; the page in flight was never delivered, so only the negotiation
    // was recorded.
    EXPECT_TRUE(sim->wasAborted());
    EXPECT_EQ(recorder.events, std::vector<std::string>{"negotiation"});
    EXPECT_EQ(sim->openSourceName(), "");
    EXPECT_FALSE(sim->isManagerOpen());
    EXPECT_TRUE(test::waitUntilSoleOwner(sim));
}

TEST(TwainComponentLifetime, ABackendThatNeverReturnsIsLeftBehindOnDestruction)
{
    auto sim = std::make_shared<SimulatedDriver>();
    sim->addSource("Feeder Two");
    sim->addPage(makePage(1));
    // This transfer returns only when the test releases it; an abort does not free it.
    sim->blockNextTransfer(SimulatedDriver::Block::UntilReleased);
    LifetimeRecorder recorder;
    {
        TwainComponent twain(std::make_unique<test::SharedDriver>(sim));
        // A short stop timeout lets the destructor give up waiting and leave the worker behind.
        twain.setStopTimeout(std::chrono::milliseconds(50));
        recorder.attach(twain);
        ASSERT_TRUE(twain.Acquire("Feeder Two"));
        ASSERT_TRUE(runUntilBlocked(*sim));
    }
    // The component is gone; its worker still hangs in the driver and was asked to abort.
    EXPECT_TRUE(sim->waitUntilBlocked(std::chrono::milliseconds(0)));
    // Polls for about a minute for the abort request to reach the driver.
    for (int round = 0; round < 6000 && !sim->wasAborted(); ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(sim->wasAborted());

    // Once the backend returns, the worker ends on its own without the component: whatever it
    // might still queue finds nobody (the address sanitizer build would see any touch).
    sim->release();
    EXPECT_TRUE(test::waitUntilSoleOwner(sim));
    QCoreApplication::processEvents();
    // The page that returned after the release produced no event: the worker found no component to
    // report to.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"negotiation"});
    EXPECT_EQ(sim->openSourceName(), "");
    EXPECT_FALSE(sim->isManagerOpen());
}

TEST(TwainComponentLifetime, ABatchThatNeverEndsIsGivenUpForAFreshDriver)
{
    std::vector<std::shared_ptr<SimulatedDriver>> drivers;
    // Factory for the component: each driver has one page whose width is its creation index plus
    // one, and is kept here for inspection.
    const auto makeDriver = [&drivers] {
        auto sim = std::make_shared<SimulatedDriver>();
        sim->addSource("Feeder Two");
        sim->addPage(makePage(static_cast<int>(drivers.size()) + 1));
        drivers.push_back(sim);
        return std::make_unique<test::SharedDriver>(sim);
    };
    LifetimeRecorder recorder;
    TwainComponent twain(makeDriver);
    twain.setBatchEndTimeout(std::chrono::milliseconds(50));
    recorder.attach(twain);
    int finished = 0;
    QObject::connect(&twain, &TwainComponent::acquireFinished, [&] { ++finished; });
    // The component built its first driver at construction.
    ASSERT_EQ(drivers.size(), 1U);
    // Ending the batch never returns, so the 50 ms batch-end timeout gives this driver up.
    drivers[0]->blockEndBatch();

    ASSERT_TRUE(twain.Acquire("Feeder Two"));
    ASSERT_TRUE(waitUntilIdle(twain));
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"negotiation", "image", "xfer",
                                        "failure The scanner did not finish its batch and was "
                                        "let go"}));
    EXPECT_EQ(finished, 1);
    // The old driver still hangs; the component took a fresh one and scans on.
    EXPECT_TRUE(drivers[0]->waitUntilBlocked(std::chrono::milliseconds(0)));
    // The factory was asked for a second driver after the first was given up.
    ASSERT_EQ(drivers.size(), 2U);
    recorder.events.clear();
    // The scanner's handle is still held by the old worker: it is not opened a second time.
    ASSERT_TRUE(twain.Acquire("Feeder Two"));
    ASSERT_TRUE(waitUntilIdle(twain));
    EXPECT_EQ(recorder.events,
              std::vector<std::string>{"failure The scanner Feeder Two still does not answer. "
                                       "Unplug it and plug it in again, or restart Pagewren"});
    EXPECT_TRUE(drivers[1]->requests().empty() ||
                drivers[1]->requests().front() != "open Feeder Two");
    // The refused acquisition still emits acquireFinished.
    EXPECT_EQ(finished, 2);

    // When the old batch ends after all, its worker's report is not taken for anything, and the
    // scanner can be used again.
    drivers[0]->release();
    EXPECT_TRUE(test::waitUntilSoleOwner(drivers[0]));
    QCoreApplication::processEvents();
    // The old worker's late end emits no extra acquireFinished and leaves the component idle.
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(twain.IsBusy());
    recorder.events.clear();
    ASSERT_TRUE(twain.Acquire("Feeder Two"));
    ASSERT_TRUE(waitUntilIdle(twain));
    // The third acquisition scans the second driver's page.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"negotiation", "image", "xfer"}));
    EXPECT_EQ(finished, 3);
}

TEST(TwainComponentLifetime, WithoutAFactoryAGivenUpDriverAnswersEveryRequestWithAFailure)
{
    auto sim = std::make_shared<SimulatedDriver>();
    sim->addSource("Feeder Two");
    // Ending the batch blocks, so the first acquisition gives this driver up and, without a
    // factory, nothing replaces it.
    sim->blockEndBatch();
    LifetimeRecorder recorder;
    {
        TwainComponent twain(std::make_unique<test::SharedDriver>(sim));
        twain.setBatchEndTimeout(std::chrono::milliseconds(50));
        recorder.attach(twain);
        ASSERT_TRUE(twain.Acquire("Feeder Two"));
        ASSERT_TRUE(waitUntilIdle(twain));
        recorder.events.clear();

        ASSERT_TRUE(twain.Acquire("Feeder Two"));
        ASSERT_TRUE(waitUntilIdle(twain));
        // The second acquisition scans nothing: only this failure is recorded.
        EXPECT_EQ(recorder.events,
                  std::vector<std::string>{
                      "failure The scanner stopped answering; start the program again to scan"});
        std::vector<std::string> names;
        EXPECT_NO_THROW(twain.GetSourceList(names)); // the list known before
        EXPECT_EQ(names, std::vector<std::string>{"Feeder Two"});
    }
    // Released only after the component is gone, so the left-behind worker can end and drop its
    // share.
    sim->release();
    EXPECT_TRUE(test::waitUntilSoleOwner(sim));
}

TEST(TwainComponentLifetime, APageThatDoesNotComeIsCancelledAndThenGivenUp)
{
    struct Case {
        const char* name;
        // Which way the second transfer blocks: until aborted, or until the test releases it.
        SimulatedDriver::Block block;
        std::string failure;
        // Whether the component reports a worker left behind after the failure.
        bool leftBehind;
    };
    const Case cases[] = {
        // The cancel frees the transfer: the acquisition ends with the pages that came.
        {"a cancel frees it", SimulatedDriver::Block::UntilAborted,
         "failure The scanner stopped answering and the scan was stopped", false},
        // Nothing frees it: the worker is let go with its driver.
        {"nothing frees it", SimulatedDriver::Block::UntilReleased,
         "failure The scanner stopped answering and was let go", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = std::make_shared<SimulatedDriver>();
        sim->addSource("Feeder Two");
        sim->addPage(makePage(1));
        sim->addPage(makePage(2));
        LifetimeRecorder recorder;
        {
            TwainComponent twain(std::make_unique<test::SharedDriver>(sim));
            // Both transfer timeouts are 300 ms, short enough for the missing page to trip them
            // quickly.
            twain.setTransferTimeout(std::chrono::milliseconds(300),
                                     std::chrono::milliseconds(300));
            recorder.attach(twain);
            // The second page does not come.
            twain.OnXferNext = [&](TwainComponent&, int&, bool&) {
                recorder.events.emplace_back("xfer");
                // Set here so only the transfer after the first page hangs; the first page arrives
                // normally.
                sim->blockNextTransfer(c.block);
            };
            ASSERT_TRUE(twain.Acquire("Feeder Two"));
            ASSERT_TRUE(waitUntilIdle(twain));
            ASSERT_GE(recorder.events.size(), 4U);
            EXPECT_EQ(
                std::vector<std::string>(recorder.events.begin(), recorder.events.begin() + 3),
                (std::vector<std::string>{"negotiation", "image", "xfer"}));
            EXPECT_EQ(recorder.events[3], c.failure);
            EXPECT_TRUE(sim->wasAborted());
            EXPECT_EQ(twain.HasWorkerLeftBehind(), c.leftBehind);
            // Released in both cases so the driver is never left blocked when the case ends.
            sim->release();
            if (c.leftBehind) {
                // Once the driver returns after all, the worker lets it go and says so.
                ASSERT_TRUE(test::waitUntilSoleOwner(sim));
                // Up to 100 rounds of at most 10 ms each for the worker's report to arrive.
                for (int round = 0; round < 100 && twain.HasWorkerLeftBehind(); ++round)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                // The worker's report of its end has cleared the left-behind state.
                EXPECT_FALSE(twain.HasWorkerLeftBehind());
            }
        }
    }
}

} // namespace
} // namespace pagewren
