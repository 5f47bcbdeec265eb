#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pagewren {

class Bitmap;
class ScanDriver;
class ScanFailure;

// The scanner component: lists sources, acquires pages from one of them and negotiates its
// capabilities, over a ScanDriver that it owns.
//
// Threads: create it and call it on the user-interface thread. Acquire returns at once; the
// conversation with the scanner (opening the source, the transfers, ending the batch) then runs
// on a worker thread, and every event is raised on the user-interface thread, one at a time,
// while the worker waits. Pages therefore arrive as that thread's event loop runs. The capability
// accessors reach the source while no acquisition runs and from inside event handlers; otherwise
// their requests fail. Listing runs on a worker too.
//
// No wait is without bound: a listing that does not end in time, a transfer that makes no
// progress and a batch that does not end are given up, their worker left behind with its driver,
// and a fresh driver taken. A scanner whose handle a worker still holds is not opened again
// until that worker lets it go.
class TwainComponent : public QObject {
    Q_OBJECT

public:
    // CancelScan in-out: true closes the source and the manager instead of scanning.
    using NegotiationEvent = std::function<void(TwainComponent& Sender, bool& CancelScan)>;
    // One page; nullptr when the transfer was cancelled or failed. The handler owns the page.
    using ImageEvent = std::function<void(TwainComponent& Sender, std::unique_ptr<Bitmap> hImage)>;
    // After every page. NumImages: pages still pending (0 after the last, negative when the
    // source cannot count them). SkipNext true drops the next pending page; NumImages set to 0
    // while pages are pending drops them all.
    using XferNextEvent =
        std::function<void(TwainComponent& Sender, int& NumImages, bool& SkipNext)>;
    // A failed operation: its data group, argument type, capability and message, the return and
    // condition codes, and the driver's description of the failure (may be empty).
    using FailureEvent = std::function<void(TwainComponent& Sender, std::uint32_t DG,
                                            std::uint16_t DAT, std::uint16_t CAP, std::uint16_t MSG,
                                            int Error, int Status, const std::string& Message)>;
    using DeviceEventHandler = std::function<void(
        TwainComponent& Sender, int Event, const std::string& DeviceName, int A, int B, int C)>;

    using DriverFactory = std::function<std::unique_ptr<ScanDriver>()>;

    // With one driver for the component's life. A driver that hangs while ending a batch is
    // given up, and the component then answers every request with a failure.
    explicit TwainComponent(std::unique_ptr<ScanDriver> driver, QObject* parent = nullptr);
    // Takes its driver from makeDriver now, and a fresh one whenever a driver that hangs is
    // given up.
    explicit TwainComponent(DriverFactory makeDriver, QObject* parent = nullptr);
    // Stops a running acquisition or listing (pending events are dropped) and closes the source.
    // Waits a bounded time for a page in flight (see setStopTimeout); a worker that does not
    // stop in time is left behind with its driver and never touches the component again.
    // Do not destroy the component from inside one of its own event handlers (use deleteLater).
    ~TwainComponent() override;

    NegotiationEvent OnNegotiation;
    ImageEvent OnImageReady;
    XferNextEvent OnXferNext;
    FailureEvent OnFailure;
    DeviceEventHandler OnDeviceEvent;

    // Whether the source shows its own dialog (no driver here has one).
    bool ShowUI = true;
    // Close the source and the manager after the last page.
    bool DisableAfterAcquire = false;
    // When false, CAP_INDICATORS is set to false where the source supports it.
    bool ShowIndicators = true;
    // Device events raised through OnDeviceEvent; none by default.
    std::set<int> DeviceEvents;
    // Runs on the worker before each transfer: waits at most the given time until the program
    // can take another page, and says whether it can. The worker asks again until it can or the
    // acquisition is stopped. None: transfers follow each other at once.
    std::function<bool(std::chrono::milliseconds)> TransferGate;

    // Clears List, then adds the names of all sources in the manager's order, as the last
    // listing found them (see KnownSources). Never lists here: throws ScanFailure while a
    // listing runs and when none has succeeded yet.
    void GetSourceList(std::vector<std::string>& List);

    // Gathers the list of sources on a worker thread (listing can take seconds), then stores it
    // and emits sourcesListed on this thread. True when a listing runs (one already running
    // counts); false while an acquisition runs. While it runs, OpenSource and Acquire are
    // refused and the capability accessors do not reach the source. A listing that has not
    // ended after setListingTimeout is given up: ListingError says so and the list known before
    // stays.
    bool ListSources();
    bool IsListing() const { return m_listing; }
    // The list of the last listing that completed, here or on the worker; nullopt when none has
    // or the last one failed.
    std::optional<std::vector<std::string>> KnownSources() const { return m_known; }
    // Why the last listing failed; "" when it worked.
    std::string ListingError() const { return m_listingError; }

    // Opens the manager and the source with exactly that name; no match keeps the previous
    // choice; a name from the known list is taken without listing again. Lets capability
    // requests reach the source before Acquire. A failure is raised through OnFailure, closes
    // what was opened and gives false; so does a running listing. A running acquisition gives
    // false.
    bool OpenSource(const std::string& ProductName);
    // Closes the source and the manager unless an acquisition runs; while a listing runs, once
    // it has ended.
    void CloseSource();

    // Opens the source on the worker as OpenSource does (an open source of that name is kept;
    // a name not in the known list is looked up there), raises OnNegotiation, then transfers
    // pages. Returns at once: false when an acquisition or a listing already runs. A failure to
    // open the source is raised through OnFailure. Every acquisition that started ends with
    // acquireFinished, also when the driver hangs: a transfer without progress is cancelled
    // after setTransferTimeout and given up when the cancel does not free it; a batch that does
    // not end is given up after setBatchEndTimeout. The manager stays open for the next
    // acquisition unless it failed.
    bool Acquire(const std::string& ProductName);
    bool IsBusy() const { return m_busy; }
    // Lets the page in flight arrive, then starts no further transfer; the acquisition then ends
    // as usual with acquireFinished. Nothing happens when no acquisition runs.
    void StopAcquisition();

    // Capability accessors. A read that fails gives -1 (-1.0); a set of these four is sent only
    // after a read of the same capability succeeded on the open source.
    bool IsCapSupported(std::uint16_t Cap);
    int GetPixelType();
    void SetPixelType(int Value);
    int GetBitDepth();
    void SetBitDepth(int Value);
    double GetXResolution();
    void SetXResolution(double Value);
    double GetYResolution();
    void SetYResolution(double Value);
    bool SetAutoScan(bool Value);
    bool SetFeederEnabled(bool Value);
    bool SetAutoFeed(bool Value);
    bool GetFeederLoaded();
    bool GetPaperDetectable();
    // What the last SetFeederEnabled found the feeder to be; false until then.
    bool FeederEnabledState() const { return m_feederEnabledState; }

    // How long the destructor waits for a worker to stop (about 2 s by default).
    void setStopTimeout(std::chrono::milliseconds timeout) { m_stopTimeout = timeout; }
    // How long ending a batch may take before the driver is given up (5 s by default).
    void setBatchEndTimeout(std::chrono::milliseconds timeout) { m_batchEndTimeout = timeout; }
    // How long a listing may take before it is given up (20 s by default).
    void setListingTimeout(std::chrono::milliseconds timeout) { m_listingTimeout = timeout; }
    // How long a call into the driver during an acquisition may go without progress before it
    // is cancelled (60 s by default), and how long the cancel then has to free it before the
    // worker is given up (15 s by default).
    void setTransferTimeout(std::chrono::milliseconds timeout,
                            std::chrono::milliseconds cancelGrace = std::chrono::seconds(15))
    {
        m_transferTimeout = timeout;
        m_cancelGrace = cancelGrace;
    }
    // A worker was given up and still holds its driver: SANE must not be ended while it may
    // still be inside it, so the program ends without tearing the scanners down.
    bool HasWorkerLeftBehind() const { return m_workersLeftBehind > 0; }

signals:
    // An acquisition has ended and the component is idle again.
    void acquireFinished();
    // A listing has ended; KnownSources and ListingError tell its result.
    void sourcesListed();

private:
    // What the component shares with its worker thread. The worker co-owns it, so a worker left
    // behind keeps its driver and never needs the component.
    struct Run;
    struct Settings {
        bool indicatorsOff;
        bool disableAfterAcquire;
        std::set<int> deviceEvents;
        std::function<bool(std::chrono::milliseconds)> gate;
        // The source asked for, the current choice, and what is known of the sources.
        std::string requested;
        std::string chosen;
        std::optional<std::vector<std::string>> known;
        std::set<std::string> stuck;
    };
    // What the worker found when it opened the source.
    struct Opened {
        std::string name;
        bool reopened = false;
        std::optional<std::vector<std::uint16_t>> supported;
        std::optional<std::vector<std::string>> listed;
    };

    static void runAcquisition(std::shared_ptr<Run> run, Settings settings);
    static Opened openOnWorker(const std::shared_ptr<Run>& run, const Settings& settings);
    static void runListing(std::shared_ptr<Run> run);
    // A worker that was given up has let its driver go.
    static void releaseWorker(const std::shared_ptr<Run>& run);
    // The page loop; false when the run is being stopped.
    static bool transferPages(const std::shared_ptr<Run>& run, const Settings& settings);
    // Queues call for the user-interface thread, where it runs only while the run is the
    // component's current one; false when the run is being stopped.
    static bool post(const std::shared_ptr<Run>& run, std::function<void(TwainComponent&)> call);
    // Runs call on the user-interface thread and waits for it; false when the run is being
    // stopped and the call was dropped.
    static bool raise(const std::shared_ptr<Run>& run, std::function<void(TwainComponent&)> call);
    static bool raiseDeviceEvents(const std::shared_ptr<Run>& run, const std::set<int>& selected);

    std::shared_ptr<Run> startRun();
    void sourceOpened(const Opened& opened);
    void batchEnding();
    void finishAcquisition(bool closed);
    void finishListing(std::optional<std::vector<std::string>> names, std::string error);
    void listingTimedOut();
    // Checks that the driver call of an acquisition makes progress; see setTransferTimeout.
    void watchTransfer();
    // Lets a worker that hangs in the driver go, with its driver, and takes a fresh driver. The
    // source it held is not opened again until the worker lets it go.
    void giveUpWorker(const std::string& why);
    void workerReleased(const std::string& source, bool listing);
    std::unique_ptr<ScanDriver> freshDriver();
    void callFailure(const ScanFailure& failure);
    std::vector<std::string> listNow();
    void openChosenSource(const std::string& name);
    void closeAll() noexcept;
    bool reachable() const;
    bool supports(std::uint16_t cap) const;
    std::optional<double> read(std::uint16_t cap);
    void writeIfKnown(std::uint16_t cap, double value);
    bool setFeederCapability(std::uint16_t cap, bool value, bool keepsState);

    DriverFactory m_makeDriver;
    std::shared_ptr<ScanDriver> m_driver;
    std::string m_chosenSource;
    std::optional<std::vector<std::uint16_t>> m_supported;
    // Capabilities read successfully on the open source; only these are ever set.
    std::set<std::uint16_t> m_containers;
    bool m_feederEnabledState = false;
    bool m_busy = false;
    bool m_listing = false;
    // A listing was given up and is still inside the driver: no other listing may start.
    bool m_listingStuck = false;
    int m_workersLeftBehind = 0;
    // Sources whose handle a worker that was given up still holds.
    std::set<std::string> m_stuckSources;
    bool m_closeAfterListing = false;
    bool m_inEvent = false;
    std::optional<std::vector<std::string>> m_known;
    std::string m_listingError;

    std::thread m_worker;
    std::shared_ptr<Run> m_run;
    QTimer m_batchEndTimer;
    QTimer m_listingTimer;
    QTimer m_watchdog;
    std::chrono::milliseconds m_stopTimeout{2000};
    std::chrono::milliseconds m_batchEndTimeout{5000};
    std::chrono::milliseconds m_listingTimeout{20000};
    std::chrono::milliseconds m_transferTimeout{60000};
    std::chrono::milliseconds m_cancelGrace{15000};
    // The watchdog's view of the acquisition's progress.
    std::uint64_t m_lastSteps = 0;
    std::uint64_t m_lastActivity = 0;
    std::chrono::steady_clock::time_point m_lastProgress;
    bool m_cancelledForStall = false;
};

} // namespace pagewren
