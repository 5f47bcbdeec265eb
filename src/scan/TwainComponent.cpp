/*
 * Scanning runs through this component. ListSources and Acquire each start one worker thread with
 * a shared Run that holds the driver. The worker reports back with post, which queues a call onto
 * the application's event loop, or with raise, which also waits until that call has run. m_busy
 * and m_listing allow only one run at a time. Timers on the user-interface thread abandon a worker
 * whose driver call does not return: the worker is detached, the driver is replaced, and the stuck
 * source is remembered. The capability getters and setters call the driver directly, and only when
 * no worker is using it.
 */
#include "scan/TwainComponent.h"

#include "image/Bitmap.h"
#include "scan/ScanDriver.h"
#include "scan/ScanFailure.h"
#include "scan/TwainConstants.h"
#include "util/PostTo.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace pagewren {

namespace {

// Turns an exception that is not a ScanFailure into a failed native image transfer with the
// general-failure condition, keeping its text.
ScanFailure unexpectedFailure(const std::exception& error)
{
    return ScanFailure(twain::DG_IMAGE, twain::DAT_IMAGENATIVEXFER, twain::MSG_GET,
                       twain::TWRC_FAILURE, twain::TWCC_BUMMER, error.what());
}

// A control-group failure with the sequence-error condition, for a request made in the wrong
// state, such as during a listing.
ScanFailure sequenceFailure(std::uint16_t dat, std::uint16_t msg, const std::string& text)
{
    return ScanFailure(twain::DG_CONTROL, dat, msg, twain::TWRC_FAILURE, twain::TWCC_SEQERROR,
                       text);
}

// A handler's exception must not unwind through the event loop or the worker.
template <typename F>
void guarded(const char* event, F&& call)
{
    // Every exception is logged with the event's name and swallowed, so the worker or event loop
    // carries on.
    try {
        call();
    } catch (const std::exception& error) {
        qWarning("Scanner event %s failed: %s", event, error.what());
    } catch (...) {
        qWarning("Scanner event %s failed", event);
    }
}

// Stands in for a driver that was given up when no fresh one can be had: every request fails.
class GoneDriver : public ScanDriver {
public:
    // Requests that must produce something throw, naming the request they replace. The others
    // answer empty, false or zero, so closing and capability access do nothing.
    void openManager() override { throw gone(twain::DAT_PARENT, twain::MSG_OPENDSM); }
    void closeManager() noexcept override {}
    bool isManagerOpen() const override { return false; }
    std::vector<std::string> sourceNames() override
    {
        throw gone(twain::DAT_IDENTITY, twain::MSG_GETFIRST);
    }
    void openSource(const std::string&) override
    {
        throw gone(twain::DAT_IDENTITY, twain::MSG_OPENDS);
    }
    void closeSource() noexcept override {}
    std::string openSourceName() const override { return ""; }
    std::optional<std::vector<std::uint16_t>> supportedCapabilities() override { return {}; }
    std::optional<double> readCapability(std::uint16_t) override { return std::nullopt; }
    bool writeCapability(std::uint16_t, double) override { return false; }
    std::unique_ptr<Bitmap> transferPage() override
    {
        throw gone(twain::DAT_IMAGENATIVEXFER, twain::MSG_GET);
    }
    // Zero pending pages ends any transfer loop that reaches this driver.
    int pendingPages() override { return 0; }
    bool skipPage() override { return false; }
    void endBatch() noexcept override {}
    void abort() noexcept override {}
    std::vector<DeviceEvent> takeDeviceEvents() override { return {}; }

private:
    // Every failure asks for a restart, because without a factory only a new program gets a
    // working driver.
    static ScanFailure gone(std::uint16_t dat, std::uint16_t msg)
    {
        return ScanFailure(twain::DG_CONTROL, dat, msg, twain::TWRC_FAILURE, twain::TWCC_BUMMER,
                           "The scanner stopped answering; start the program again to scan");
    }
};

} // namespace

// State shared by the user-interface thread and one worker. Both hold it by shared_ptr, so it
// outlives a component that detached the worker. The mutex guards the flags and source; changed
// wakes raise waiters and the destructor.
struct TwainComponent::Run {
    std::mutex mutex;
    std::condition_variable changed;
    // The component is going or has let the worker go: no more events, stop soon.
    bool stopping = false;
    // Start no further transfer.
    bool stopRequested = false;
    // The worker is done with the driver.
    bool finished = false;
    // The watchdog cancelled a call that made no progress.
    bool stalled = false;
    // Shared so a worker or a detached abort thread keeps this driver alive after the component
    // has moved to another one.
    std::shared_ptr<ScanDriver> driver;
    // Read on the user-interface thread only.
    QPointer<TwainComponent> component;
    // The source the worker opened (set before the worker starts, or by sourceOpened).
    std::string source;
    // The worker is inside a driver call that may hang; steps grows at every call's start and end.
    std::atomic<bool> inDriver{false};
    // The watchdog compares this between ticks; any change counts as progress.
    std::atomic<std::uint64_t> steps{0};
};

namespace {

// Marks a call into the driver for the watchdog.
template <typename Run>
class DriverCall {
public:
    // Counts twice per call, once at its start and once at its end. So a call that both begins and
    // ends between two ticks still moves the count, for example from 4 to 6.
    explicit DriverCall(Run& run) : m_run(run)
    {
        m_run.steps.fetch_add(1);
        m_run.inDriver.store(true);
    }
    ~DriverCall()
    {
        m_run.inDriver.store(false);
        m_run.steps.fetch_add(1);
    }
    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;

private:
    Run& m_run;
};

// False when no list is known, which makes the caller list the sources.
bool contains(const std::optional<std::vector<std::string>>& names, const std::string& name)
{
    return names && std::find(names->begin(), names->end(), name) != names->end();
}

} // namespace

// The listing and batch-end timers fire once. The watchdog repeats every 500 ms but is started
// only by Acquire.
TwainComponent::TwainComponent(std::unique_ptr<ScanDriver> driver, QObject* parent)
    : QObject(parent), m_driver(std::move(driver))
{
    m_batchEndTimer.setSingleShot(true);
    connect(&m_batchEndTimer, &QTimer::timeout, this,
            [this] { giveUpWorker("The scanner did not finish its batch and was let go"); });
    m_listingTimer.setSingleShot(true);
    connect(&m_listingTimer, &QTimer::timeout, this, &TwainComponent::listingTimedOut);
    m_watchdog.setInterval(std::chrono::milliseconds(500));
    connect(&m_watchdog, &QTimer::timeout, this, &TwainComponent::watchTransfer);
}

// The factory is kept for freshDriver. With the single-driver constructor it stays empty, so a
// driver that is given up is replaced by GoneDriver.
TwainComponent::TwainComponent(DriverFactory makeDriver, QObject* parent)
    : TwainComponent(makeDriver(), parent)
{
    m_makeDriver = std::move(makeDriver);
}

TwainComponent::~TwainComponent()
{
    // Without a run, no other thread holds the driver, so it is closed here.
    if (!m_run) {
        closeAll();
        return;
    }
    const std::shared_ptr<Run> run = m_run;
    std::shared_ptr<ScanDriver> driver;
    {
        std::lock_guard lock(run->mutex);
        // stopping makes post refuse, wakes raise waiters with false and makes transferPages
        // return.
        run->stopping = true;
        driver = run->driver;
    }
    run->changed.notify_all();
    // Cancelling can hang in a broken backend: never on this thread, and never waited for
    // without bound. The worker closes what it opened.
    if (m_busy && driver)
        std::thread([driver] { driver->abort(); }).detach();
    // Waits at most m_stopTimeout for the worker's end. A worker that is still running is detached
    // and keeps Run and the driver alive by itself.
    bool finished = false;
    {
        std::unique_lock lock(run->mutex);
        finished = run->changed.wait_for(lock, m_stopTimeout, [&] { return run->finished; });
    }
    if (finished)
        m_worker.join();
    else
        m_worker.detach();
}

// A new Run for each worker. m_run marks the current one, so late calls from an abandoned run fail
// the check in post.
std::shared_ptr<TwainComponent::Run> TwainComponent::startRun()
{
    auto run = std::make_shared<Run>();
    run->driver = m_driver;
    run->component = this;
    m_run = run;
    return run;
}

// Returns false when the run is stopping or there is no application; the worker then releases
// itself through releaseWorker.
bool TwainComponent::post(const std::shared_ptr<Run>& run,
                          std::function<void(TwainComponent&)> call)
{
    std::lock_guard lock(run->mutex);
    QCoreApplication* app = QCoreApplication::instance();
    if (run->stopping || !app)
        return false;
    // The application outlives the component, so the call can be queued even while the
    // component is being destroyed; it then finds the pointer cleared and does nothing.
    PostTo(app, [run, call = std::move(call)] {
        // Both conditions are needed: the component may be gone, or a newer run may have replaced
        // this one.
        TwainComponent* self = run->component.data();
        if (self && self->m_run == run)
            call(*self);
    });
    return true;
}

// Blocks the worker until the call has run on the user-interface thread, or until the run stops.
// It is true only when the call ran. m_inEvent lets the handler use the capabilities while m_busy
// is set.
bool TwainComponent::raise(const std::shared_ptr<Run>& run,
                           std::function<void(TwainComponent&)> call)
{
    auto done = std::make_shared<bool>(false);
    const bool posted = post(run, [run, done, call = std::move(call)](TwainComponent& self) {
        // The handler may destroy the component, so m_inEvent is reset only if it still exists.
        QPointer<TwainComponent> alive(&self);
        self.m_inEvent = true;
        call(self);
        if (alive)
            self.m_inEvent = false;
        {
            std::lock_guard lock(run->mutex);
            *done = true;
        }
        run->changed.notify_all();
    });
    if (!posted)
        return false;
    std::unique_lock lock(run->mutex);
    // Without the stopping condition, a component that is destroyed while the call is queued would
    // leave the worker waiting forever.
    run->changed.wait(lock, [&] { return *done || run->stopping; });
    return *done;
}

// Answers only from the last completed listing and never calls the driver. With no list known, the
// error of the last failed listing is thrown if there is one.
void TwainComponent::GetSourceList(std::vector<std::string>& List)
{
    List.clear();
    if (m_listing)
        throw sequenceFailure(twain::DAT_IDENTITY, twain::MSG_GETFIRST,
                              "The scanners are still being listed");
    if (!m_known)
        throw sequenceFailure(twain::DAT_IDENTITY, twain::MSG_GETFIRST,
                              m_listingError.empty() ? "The scanners have not been listed yet"
                                                     : m_listingError);
    List = *m_known;
}

// Lists on the calling thread for openChosenSource. If sourceNames throws, m_known and the error
// stay unchanged.
std::vector<std::string> TwainComponent::listNow()
{
    auto names = m_driver->sourceNames();
    m_known = names;
    m_listingError.clear();
    return names;
}

// True when a listing is running or has been started, with the result coming through
// sourcesListed. False while an acquisition is busy.
bool TwainComponent::ListSources()
{
    if (m_listing)
        return true;
    if (m_busy)
        return false;
    m_listing = true;
    // m_listingStuck is set by listingTimedOut and cleared only by workerReleased. Passing m_known
    // as the result keeps the known list and records the message. Posting it makes sourcesListed
    // arrive after this call returns, as a real listing's does.
    if (m_listingStuck) {
        // Listing again while the last one is still inside the driver is not safe.
        PostTo(this, [this] {
            finishListing(m_known, "The scanners are still not answering. Unplug the "
                                   "scanner and plug it in again, or restart Pagewren.");
        });
        return true;
    }
    // Assigning over a joinable std::thread terminates the program. Earlier workers are joined or
    // detached by finishListing, finishAcquisition, listingTimedOut and giveUpWorker.
    m_listingTimer.start(m_listingTimeout);
    m_worker = std::thread(&TwainComponent::runListing, startRun());
    return true;
}

void TwainComponent::runListing(std::shared_ptr<Run> run)
{
    ScanDriver& driver = *run->driver;
    std::optional<std::vector<std::string>> names;
    std::string error;
    try {
        // The manager stays open for the scans that follow.
        if (!driver.isManagerOpen())
            driver.openManager();
        names = driver.sourceNames();
    } catch (const std::exception& failure) {
        // An empty what() gets a generic text, because an empty m_listingError means no error.
        error = *failure.what() ? failure.what() : "The scanners could not be listed";
    } catch (...) {
        error = "The scanners could not be listed";
    }
    {
        // Set before posting: a listing timeout that fires now sees that the end is on its way and
        // leaves the worker to be joined.
        std::lock_guard lock(run->mutex);
        run->finished = true;
    }
    run->changed.notify_all();
    // Refused when the component is going or has let this worker go; releaseWorker then frees the
    // driver and lifts the stuck-listing block.
    if (!post(run, [names = std::move(names), error](TwainComponent& self) {
            self.finishListing(names, error);
        }))
        releaseWorker(run);
}

void TwainComponent::finishListing(std::optional<std::vector<std::string>> names, std::string error)
{
    m_listingTimer.stop();
    // The worker has already set finished, so joining here returns at once.
    if (m_worker.joinable())
        m_worker.join();
    m_run.reset();
    m_listing = false;
    // A failed listing keeps what an earlier one found, so a stored scanner can still be opened.
    if (names || !m_known)
        m_known = std::move(names);
    m_listingError = std::move(error);
    // A CloseSource made during the listing takes effect here, once the worker no longer uses the
    // driver.
    if (m_closeAfterListing) {
        m_closeAfterListing = false;
        closeAll();
    }
    emit sourcesListed();
}

void TwainComponent::listingTimedOut()
{
    if (!m_listing || !m_run)
        return;
    {
        std::lock_guard lock(m_run->mutex);
        // finishListing is already posted and will join this worker.
        if (m_run->finished)
            return; // its end is already on the way
        m_run->stopping = true;
    }
    m_run->changed.notify_all();
    // The abandoned worker keeps the old driver and may still be inside its call, so everything
    // after this uses a fresh driver. Further listings are refused until workerReleased.
    m_worker.detach();
    m_run.reset();
    m_listingStuck = true;
    ++m_workersLeftBehind;
    m_driver = freshDriver();
    m_listing = false;
    m_closeAfterListing = false;
    // Rounds up to whole seconds and never below 1. For example, 1500 ms gives "2 seconds" and 300
    // ms gives "1 second".
    const auto seconds =
        std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(m_listingTimeout).count());
    m_listingError = "No scanner answered within " + std::to_string(seconds) +
                     (seconds == 1 ? " second" : " seconds") +
                     ". Check that the scanner is switched on and connected.";
    emit sourcesListed();
}

void TwainComponent::releaseWorker(const std::shared_ptr<Run>& run)
{
    // The driver goes now, on this thread: nothing waits for the event loop to let it go.
    std::string source;
    {
        std::lock_guard lock(run->mutex);
        // Drops the run's reference on the worker thread, so the driver is destroyed here unless
        // something else still holds it.
        run->driver.reset();
        source = run->source;
    }
    // The component may be gone, or busy with a new run: the application object outlives both.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    PostTo(app, [run, source] {
        if (TwainComponent* self = run->component.data())
            self->workerReleased(source, source.empty());
    });
}

void TwainComponent::workerReleased(const std::string& source, bool listing)
{
    // Lifts the block left by the abandoned run, so that listing or source can be tried again. The
    // count is never lowered below zero.
    m_workersLeftBehind = std::max(0, m_workersLeftBehind - 1);
    if (listing)
        m_listingStuck = false;
    else
        m_stuckSources.erase(source);
}

// Opens on the calling thread. Failures go to OnFailure instead of being thrown, and the answer is
// false.
bool TwainComponent::OpenSource(const std::string& ProductName)
{
    if (m_busy)
        return false;
    try {
        if (m_listing)
            throw sequenceFailure(twain::DAT_IDENTITY, twain::MSG_OPENDS,
                                  "The scanners are still being listed");
        openChosenSource(ProductName);
        return true;
    } catch (const ScanFailure& failure) {
        // During a listing the worker is using the driver, so nothing is closed.
        if (!m_listing)
            closeAll();
        callFailure(failure);
    } catch (const std::exception& error) {
        closeAll();
        callFailure(unexpectedFailure(error));
    }
    return false;
}

// While busy the request is dropped; the acquisition closes as its own settings decide.
void TwainComponent::CloseSource()
{
    if (m_listing)
        m_closeAfterListing = true;
    else if (!m_busy)
        closeAll();
}

bool TwainComponent::Acquire(const std::string& ProductName)
{
    if (m_busy || m_listing)
        return false;
    m_busy = true;
    // The worker gets copies, so it never reads the component's fields. ShowIndicators is inverted
    // into indicatorsOff.
    Settings settings{!ShowIndicators, DisableAfterAcquire, DeviceEvents, TransferGate,
                      ProductName,     m_chosenSource,      m_known,      m_stuckSources};
    // The watchdog's starting point: no cancel yet, the step count of a new Run and the driver's
    // current activity.
    m_cancelledForStall = false;
    m_lastProgress = std::chrono::steady_clock::now();
    m_lastSteps = 0;
    m_lastActivity = m_driver->activity();
    m_watchdog.start();
    m_worker = std::thread(&TwainComponent::runAcquisition, startRun(), std::move(settings));
    return true;
}

// Chooses and opens like openChosenSource, but without touching component state. The result is
// applied by sourceOpened through raise.
TwainComponent::Opened TwainComponent::openOnWorker(const std::shared_ptr<Run>& run,
                                                    const Settings& settings)
{
    ScanDriver& driver = *run->driver;
    Opened opened;
    // The whole open counts as one driver call, so the watchdog can cancel an open that hangs.
    DriverCall call(*run);
    if (!driver.isManagerOpen())
        driver.openManager();
    // A name already known, or the current choice, needs no listing; no match keeps the choice.
    opened.name = settings.chosen;
    const std::string& name = settings.requested;
    if (!name.empty() && name != settings.chosen) {
        if (contains(settings.known, name)) {
            opened.name = name;
        } else {
            opened.listed = driver.sourceNames();
            if (contains(opened.listed, name))
                opened.name = name;
        }
    }
    if (opened.name.empty())
        throw ScanFailure(twain::DG_CONTROL, twain::DAT_IDENTITY, twain::MSG_OPENDS,
                          twain::TWRC_FAILURE, twain::TWCC_NODS,
                          name.empty() ? "No scanner has been chosen"
                                       : "No scanner named " + name + " is installed");
    // A source whose abandoned worker has not been released is refused until workerReleased
    // removes it.
    if (settings.stuck.contains(opened.name))
        throw ScanFailure(twain::DG_CONTROL, twain::DAT_IDENTITY, twain::MSG_OPENDS,
                          twain::TWRC_FAILURE, twain::TWCC_BUMMER,
                          "The scanner " + opened.name +
                              " still does not answer. Unplug it and plug it in again, or "
                              "restart Pagewren");
    {
        // Set before opening, so giveUpWorker can mark this source stuck if the open hangs.
        std::lock_guard lock(run->mutex);
        run->source = opened.name;
    }
    // The source is reopened, and its capability list read, only when a different source is open.
    opened.reopened = driver.openSourceName() != opened.name;
    if (opened.reopened) {
        driver.closeSource();
        driver.openSource(opened.name);
        opened.supported = driver.supportedCapabilities();
    }
    return opened;
}

void TwainComponent::sourceOpened(const Opened& opened)
{
    m_chosenSource = opened.name;
    if (opened.reopened) {
        // Capabilities read on the previous source no longer count as writable.
        m_containers.clear();
        m_supported = opened.supported;
    }
    if (opened.listed) {
        m_known = opened.listed;
        m_listingError.clear();
    }
}

// Only a request: transferPages checks it before each page, so the page already being transferred
// completes.
void TwainComponent::StopAcquisition()
{
    if (!m_busy || !m_run)
        return;
    std::lock_guard lock(m_run->mutex);
    m_run->stopRequested = true;
}

void TwainComponent::runAcquisition(std::shared_ptr<Run> run, Settings settings)
{
    ScanDriver& driver = *run->driver;
    bool closeAtEnd = settings.disableAfterAcquire;
    // After a failure or a cancel the next scan starts the scanner software afresh; otherwise it
    // stays ready, which spares every scan its start-up.
    bool closeManager = false;
    bool stopped = false;
    bool sourceOpen = false;
    try {
        const Opened opened = openOnWorker(run, settings);
        sourceOpen = true;
        // A false answer from raise means the component is going: nothing more is raised, and the
        // source and manager are closed.
        stopped = !raise(run, [&opened](TwainComponent& self) { self.sourceOpened(opened); });
        bool cancel = false;
        if (!stopped)
            stopped = !raise(run, [&cancel](TwainComponent& self) {
                if (self.OnNegotiation)
                    guarded("OnNegotiation", [&] { self.OnNegotiation(self, cancel); });
            });
        // A cancel from OnNegotiation skips the transfers and closes everything, as a failure
        // does.
        if (cancel) {
            closeAtEnd = closeManager = true;
        } else if (!stopped) {
            // An unknown capability list (nullopt) counts as supporting indicators. The result of
            // the write is ignored.
            const auto supported =
                opened.reopened ? opened.supported : driver.supportedCapabilities();
            if (settings.indicatorsOff &&
                (!supported || std::find(supported->begin(), supported->end(),
                                         twain::CAP_INDICATORS) != supported->end()))
                driver.writeCapability(twain::CAP_INDICATORS, 0);
            stopped = !transferPages(run, settings);
        }
    } catch (const ScanFailure& failure) {
        closeAtEnd = closeManager = true;
        stopped = !raise(run, [&failure](TwainComponent& self) { self.callFailure(failure); });
    } catch (const std::exception& error) {
        closeAtEnd = closeManager = true;
        const ScanFailure failure = unexpectedFailure(error);
        stopped = !raise(run, [&failure](TwainComponent& self) { self.callFailure(failure); });
    }
    // Any failure has been reported. Ending the batch cancels it, which a broken backend may
    // never return from: from here on the user-interface thread keeps a watch.
    if (sourceOpen) {
        // Posted instead of raised, so the worker does not wait for the user-interface thread
        // before a call that may hang. batchEnding starts the timer that gives up the worker.
        post(run, [](TwainComponent& self) { self.batchEnding(); });
        driver.endBatch();
    }
    // For example, with disableAfterAcquire false and no failure, both the source and the manager
    // stay open for the next scan.
    const bool closed = closeAtEnd || stopped;
    if (closed) {
        driver.closeSource();
        if (closeManager || stopped)
            driver.closeManager();
    }
    {
        // Set before posting, so giveUpWorker and the destructor see that the end is on its way.
        std::lock_guard lock(run->mutex);
        run->finished = true;
    }
    run->changed.notify_all();
    if (!post(run, [closed](TwainComponent& self) { self.finishAcquisition(closed); }))
        releaseWorker(run);
}

// True when the batch should end normally: a stop was requested, no pages are pending, or the
// scanner stalled. False when the component is going.
bool TwainComponent::transferPages(const std::shared_ptr<Run>& run, const Settings& settings)
{
    ScanDriver& driver = *run->driver;
    const auto stopState = [&run]() -> std::optional<bool> {
        std::lock_guard lock(run->mutex);
        if (run->stopping)
            return false;
        if (run->stopRequested)
            return true; // the caller ends the batch
        return std::nullopt;
    };
    bool skip = false;
    for (;;) {
        if (const auto stop = stopState())
            return *stop;
        // The program takes pages no faster than it can keep them.
        if (settings.gate && !skip) {
            while (!settings.gate(std::chrono::milliseconds(100)))
                if (const auto stop = stopState())
                    return *stop;
        }
        std::unique_ptr<Bitmap> page;
        std::optional<ScanFailure> failure;
        bool empty = false;
        try {
            // Scoped to the try block, so only the driver call itself counts for the watchdog.
            DriverCall call(*run);
            if (skip) {
                empty = !driver.skipPage();
            } else {
                page = driver.transferPage();
                empty = !page;
            }
        } catch (const ScanFailure& error) {
            failure = error;
        } catch (const std::exception& error) {
            failure = unexpectedFailure(error);
        }
        bool stalled = false;
        {
            std::lock_guard lock(run->mutex);
            stalled = run->stalled;
        }
        // Keeps the request codes but replaces the condition and text, so the user learns the scan
        // was cut off.
        if (failure && stalled)
            failure = ScanFailure(failure->dg(), failure->dat(), failure->msg(),
                                  failure->errorCode(), twain::TWCC_BUMMER,
                                  "The scanner stopped answering and the scan was stopped");
        // The events the driver gathered up to this transfer are raised before the page's result.
        if (!raiseDeviceEvents(run, settings.deviceEvents))
            return false;
        if (failure &&
            !raise(run, [&failure](TwainComponent& self) { self.callFailure(*failure); }))
            return false;
        // A skipped, failed or missing page is a transfer without a page.
        if (!raise(run, [&page](TwainComponent& self) {
                if (self.OnImageReady)
                    guarded("OnImageReady", [&] { self.OnImageReady(self, std::move(page)); });
            }))
            return false;

        // A scanner that stopped answering is asked for nothing more.
        if (failure && stalled)
            return true;
        // An empty feeder answers 0 without asking the driver.
        const int pending = empty ? 0 : driver.pendingPages();
        int numImages = pending;
        skip = false;
        if (!raise(run, [&numImages, &skip](TwainComponent& self) {
                if (self.OnXferNext)
                    guarded("OnXferNext", [&] { self.OnXferNext(self, numImages, skip); });
            }))
            return false;
        // For example, with 3 pages pending, a handler that sets numImages to 0 ends the batch,
        // and endBatch drops the 3.
        if (pending == 0 || numImages == 0)
            return true; // the caller ends the batch, dropping what is still pending
    }
}

bool TwainComponent::raiseDeviceEvents(const std::shared_ptr<Run>& run,
                                       const std::set<int>& selected)
{
    // Takes every gathered event, but raises only those whose code is in selected; the rest are
    // dropped.
    for (const DeviceEvent& event : run->driver->takeDeviceEvents()) {
        if (!selected.contains(event.Event))
            continue;
        const bool raised = raise(run, [&event](TwainComponent& self) {
            if (self.OnDeviceEvent)
                guarded("OnDeviceEvent", [&] {
                    self.OnDeviceEvent(self, event.Event, event.DeviceName, event.A, event.B,
                                       event.C);
                });
        });
        if (!raised)
            return false;
    }
    return true;
}

void TwainComponent::batchEnding()
{
    // finishAcquisition stops this timer. If it fires first, giveUpWorker abandons the worker
    // stuck in endBatch.
    m_batchEndTimer.start(m_batchEndTimeout);
}

void TwainComponent::finishAcquisition(bool closed)
{
    m_batchEndTimer.stop();
    m_watchdog.stop();
    // The worker has set finished before posting, so joining returns at once.
    if (m_worker.joinable())
        m_worker.join();
    m_run.reset();
    if (closed) {
        // A closed source invalidates what was known about its capabilities.
        m_containers.clear();
        m_supported.reset();
    }
    m_busy = false;
    emit acquireFinished();
}

void TwainComponent::watchTransfer()
{
    if (!m_busy || !m_run)
        return;
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t steps = m_run->steps.load();
    const std::uint64_t activity = m_driver->activity();
    // There is progress when no driver call is under way, the step count changed, or the driver's
    // activity changed; each restarts the wait.
    if (!m_run->inDriver.load() || steps != m_lastSteps || activity != m_lastActivity) {
        m_lastSteps = steps;
        m_lastActivity = activity;
        m_lastProgress = now;
        return;
    }
    // Two stages. After m_transferTimeout without progress, the call is marked stalled and aborted
    // on a detached thread, because abort can hang too. After m_cancelGrace more, the worker is
    // given up. Once a cancel has been sent in an acquisition, a later stall goes straight to the
    // grace check.
    if (!m_cancelledForStall) {
        if (now - m_lastProgress < m_transferTimeout)
            return;
        // First the gentle way: a cancel makes most backends return from the call.
        m_cancelledForStall = true;
        {
            std::lock_guard lock(m_run->mutex);
            m_run->stalled = true;
        }
        std::thread([driver = m_run->driver] { driver->abort(); }).detach();
        m_lastProgress = now;
        return;
    }
    if (now - m_lastProgress >= m_cancelGrace)
        giveUpWorker("The scanner stopped answering and was let go");
}

void TwainComponent::giveUpWorker(const std::string& why)
{
    if (!m_run || !m_busy)
        return;
    std::string source;
    {
        std::lock_guard lock(m_run->mutex);
        // finishAcquisition is already posted and will join this worker.
        if (m_run->finished)
            return; // its end is already on the way
        m_run->stopping = true;
        source = m_run->source;
    }
    m_run->changed.notify_all();
    m_batchEndTimer.stop();
    m_watchdog.stop();
    // The detached worker keeps Run and the old driver. When it ends, post refuses and
    // releaseWorker reports it through workerReleased.
    m_worker.detach();
    m_run.reset();
    ++m_workersLeftBehind;
    if (!source.empty())
        m_stuckSources.insert(source);
    // The next open has to choose again, on the fresh driver.
    m_chosenSource.clear();
    m_driver = freshDriver();
    m_containers.clear();
    m_supported.reset();
    m_busy = false;
    // The user is told through OnFailure, and acquireFinished is emitted as at a normal end.
    callFailure(ScanFailure(twain::DG_CONTROL, twain::DAT_PENDINGXFERS, twain::MSG_RESET,
                            twain::TWRC_FAILURE, twain::TWCC_BUMMER, why));
    emit acquireFinished();
}

std::unique_ptr<ScanDriver> TwainComponent::freshDriver()
{
    // A factory that returns nullptr or throws leaves GoneDriver.
    if (m_makeDriver) {
        try {
            if (auto driver = m_makeDriver())
                return driver;
        } catch (const std::exception& error) {
            qWarning("No fresh scanner driver: %s", error.what());
        }
    }
    return std::make_unique<GoneDriver>();
}

void TwainComponent::callFailure(const ScanFailure& failure)
{
    // Without a handler the failure is dropped.
    if (!OnFailure)
        return;
    guarded("OnFailure", [&] {
        OnFailure(*this, failure.dg(), failure.dat(), failure.cap(), failure.msg(),
                  failure.errorCode(), failure.status(), failure.what());
    });
}

// Runs on the calling thread and refreshes m_known through listNow when the name is not known. An
// unknown name that is not listed keeps the current choice.
void TwainComponent::openChosenSource(const std::string& name)
{
    if (!m_driver->isManagerOpen())
        m_driver->openManager();
    // Listing sources can take seconds (network scanners): a name already known, or the
    // current choice, needs none.
    if (!name.empty() && name != m_chosenSource) {
        const bool known =
            m_known && std::find(m_known->begin(), m_known->end(), name) != m_known->end();
        if (known) {
            m_chosenSource = name;
        } else {
            const auto names = listNow();
            if (std::find(names.begin(), names.end(), name) != names.end())
                m_chosenSource = name;
        }
    }
    if (m_chosenSource.empty())
        throw ScanFailure(twain::DG_CONTROL, twain::DAT_IDENTITY, twain::MSG_OPENDS,
                          twain::TWRC_FAILURE, twain::TWCC_NODS,
                          name.empty() ? "No scanner has been chosen"
                                       : "No scanner named " + name + " is installed");
    // The same source already open keeps its cached capability knowledge.
    if (m_driver->openSourceName() == m_chosenSource)
        return;
    m_driver->closeSource();
    m_containers.clear();
    m_supported.reset();
    m_driver->openSource(m_chosenSource);
    m_supported = m_driver->supportedCapabilities();
}

void TwainComponent::closeAll() noexcept
{
    m_driver->closeSource();
    m_driver->closeManager();
    m_containers.clear();
    m_supported.reset();
}

bool TwainComponent::reachable() const
{
    // The driver is used here only when no worker is using it. The exception is a raised event,
    // where the worker is blocked in raise. A source must also be open.
    return (!m_busy || m_inEvent) && !m_listing && !m_driver->openSourceName().empty();
}

bool TwainComponent::supports(std::uint16_t cap) const
{
    // With no list known, every capability counts as supported.
    return !m_supported ||
           std::find(m_supported->begin(), m_supported->end(), cap) != m_supported->end();
}

bool TwainComponent::IsCapSupported(std::uint16_t Cap)
{
    // Answers true when the driver cannot be reached; false only when a known list lacks the
    // capability.
    return !reachable() || supports(Cap);
}

std::optional<double> TwainComponent::read(std::uint16_t cap)
{
    if (!reachable())
        return std::nullopt;
    // A successful read records the capability as writable.
    auto value = m_driver->readCapability(cap);
    if (value)
        m_containers.insert(cap);
    return value;
}

void TwainComponent::writeIfKnown(std::uint16_t cap, double value)
{
    // Writes only to capabilities read successfully since the source was opened; any other write
    // is silently dropped.
    if (reachable() && m_containers.contains(cap))
        m_driver->writeCapability(cap, value);
}

int TwainComponent::GetPixelType()
{
    const auto value = read(twain::ICAP_PIXELTYPE);
    // Rounded to the nearest integer, so 2.6 gives 3. Returns -1 when the value cannot be read.
    return value ? static_cast<int>(std::lround(*value)) : -1;
}

void TwainComponent::SetPixelType(int Value)
{
    writeIfKnown(twain::ICAP_PIXELTYPE, Value);
}

int TwainComponent::GetBitDepth()
{
    const auto value = read(twain::ICAP_BITDEPTH);
    return value ? static_cast<int>(std::lround(*value)) : -1;
}

void TwainComponent::SetBitDepth(int Value)
{
    writeIfKnown(twain::ICAP_BITDEPTH, Value);
}

double TwainComponent::GetXResolution()
{
    return read(twain::ICAP_XRESOLUTION).value_or(-1.0);
}

void TwainComponent::SetXResolution(double Value)
{
    writeIfKnown(twain::ICAP_XRESOLUTION, Value);
}

double TwainComponent::GetYResolution()
{
    return read(twain::ICAP_YRESOLUTION).value_or(-1.0);
}

void TwainComponent::SetYResolution(double Value)
{
    writeIfKnown(twain::ICAP_YRESOLUTION, Value);
}

bool TwainComponent::SetAutoScan(bool Value)
{
    // True only when the driver accepted the write of 1 or 0.
    return reachable() && supports(twain::CAP_AUTOSCAN) &&
           m_driver->writeCapability(twain::CAP_AUTOSCAN, Value ? 1 : 0);
}

// keepsState is true only for the feeder-enabled capability, whose last read value is kept in
// m_feederEnabledState. Auto-feed is refused while the feeder is known to be disabled. For
// example, a current value of 0 with value true writes 1, reads it back and answers whether it
// reads non-zero.
bool TwainComponent::setFeederCapability(std::uint16_t cap, bool value, bool keepsState)
{
    if (!keepsState && !m_feederEnabledState)
        return false;
    const auto current = IsCapSupported(cap) ? read(cap) : std::nullopt;
    // An unreadable value answers false and, for the feeder itself, marks it disabled.
    if (!current) {
        if (keepsState)
            m_feederEnabledState = false;
        return false;
    }
    if (keepsState)
        m_feederEnabledState = *current != 0;
    // Already as wanted: no write.
    if ((*current != 0) == value)
        return true;
    if (!m_driver->writeCapability(cap, value ? 1 : 0))
        return false;
    const auto after = read(cap);
    if (!after)
        return false;
    if (keepsState)
        m_feederEnabledState = *after != 0;
    return (*after != 0) == value;
}

bool TwainComponent::SetFeederEnabled(bool Value)
{
    return setFeederCapability(twain::CAP_FEEDERENABLED, Value, true);
}

bool TwainComponent::SetAutoFeed(bool Value)
{
    return setFeederCapability(twain::CAP_AUTOFEED, Value, false);
}

bool TwainComponent::GetFeederLoaded()
{
    // With the feeder known to be disabled, the driver is not asked.
    if (!m_feederEnabledState)
        return false;
    const auto value = read(twain::CAP_FEEDERLOADED);
    return value && *value != 0;
}

bool TwainComponent::GetPaperDetectable()
{
    // An unreadable value counts as not detectable.
    const auto value = read(twain::CAP_PAPERDETECTABLE);
    return value && *value != 0;
}

} // namespace pagewren
