#include "scan/VMKScan.h"

#include "image/Bitmap.h"
#include "scan/CapabilityPolicy.h"
#include "scan/PageWriter.h"
#include "scan/TwainComponent.h"
#include "util/Error.h"
#include "util/PostTo.h"

#include <QMetaObject>
#include <QPointer>

#include <filesystem>
#include <limits>
#include <system_error>

namespace pagewren {

namespace fs = std::filesystem;

namespace {

// The two lines of the confirmation box are parted the way the platform's message box expects.
#ifdef _WIN32
constexpr const char* kLineBreak = "\r\n";
#else
constexpr const char* kLineBreak = "\n";
#endif

std::string str(std::int64_t value)
{
    return std::to_string(value);
}

// The folder as a path the file system accepts: a trailing separator would make a file named
// like the folder look missing.
fs::path folderPath(const std::string& folder, char separator)
{
    std::string path = folder;
    while (path.size() > 1 && (path.back() == separator || path.back() == '/'))
        path.pop_back();
    return fs::path(path);
}

} // namespace

TVMKScan::TVMKScan(TwainComponent& twain, Prompts& prompts)
    : Twain(twain), m_prompts(prompts), FileDir(PathStyle::Native),
      m_writer(std::make_shared<PageWriter>())
{
    Twain.OnNegotiation = [this](TwainComponent& sender, bool& cancel) {
        twainNegotiation(sender, cancel);
    };
    Twain.OnImageReady = [this](TwainComponent& sender, std::unique_ptr<Bitmap> image) {
        twainImageReady(sender, std::move(image));
    };
    Twain.OnFailure = [this](TwainComponent& sender, std::uint32_t dg, std::uint16_t dat,
                             std::uint16_t cap, std::uint16_t msg, int error, int status,
                             const std::string& message) {
        twainFailure(sender, dg, dat, cap, msg, error, status, message);
    };
    Twain.OnXferNext = [this](TwainComponent& sender, int& numImages, bool& skipNext) {
        twainXferNext(sender, numImages, skipNext);
    };
    Twain.OnDeviceEvent = [this](TwainComponent& sender, int event, const std::string& device,
                                 int a, int b,
                                 int c) { twainDeviceEvent(sender, event, device, a, b, c); };
    // The scanner waits while pages are still being written: memory stays bounded however fast
    // it feeds.
    Twain.TransferGate = [writer = m_writer](std::chrono::milliseconds wait) {
        return writer->waitForRoom(wait);
    };
    m_finished = QObject::connect(&Twain, &TwainComponent::acquireFinished,
                                  [this] { acquisitionFinished(); });
}

TVMKScan::~TVMKScan()
{
    m_alive.reset();
    cancelConfirmation();
    QObject::disconnect(m_finished);
    Twain.TransferGate = nullptr;
    // Every page that arrived reaches the disk before the program goes on to end.
    m_writer->waitUntilIdle(std::chrono::seconds(30));
    Twain.OnNegotiation = nullptr;
    Twain.OnImageReady = nullptr;
    Twain.OnFailure = nullptr;
    Twain.OnXferNext = nullptr;
    Twain.OnDeviceEvent = nullptr;
}

std::string TVMKScan::zeroPad(std::int64_t Value, int Width)
{
    std::string text = std::to_string(Value);
    if (static_cast<int>(text.size()) < Width)
        text.insert(0, static_cast<std::size_t>(Width) - text.size(), '0');
    return text;
}

std::string TVMKScan::deviceEventName(int Event)
{
    static const char* const names[] = {
        "TWDE_CHECKAUTOMATICCAPTURE",
        "TWDE_CHECKBATTERY",
        "",
        "TWDE_CHECKFLASH",
        "TWDE_CHECKPOWERSUPPLY",
        "TWDE_CHECKRESOLUTION",
        "TWDE_DEVICEADDED",
        "TWDE_DEVICEOFFLINE",
        "TWDE_DEVICEREADY",
        "TWDE_DEVICEREMOVED",
        "TWDE_IMAGECAPTURED",
        "TWDE_IMAGEDELETED",
        "TWDE_PAPERDOUBLEFEED",
        "TWDE_PAPERJAM",
        "TWDE_LAMPFAILURE",
        "TWDE_POWERSAVE",
        "TWDE_POWERSAVENOTIFY",
    };
    if (Event < 0 || Event >= static_cast<int>(std::size(names)))
        return "";
    return names[Event];
}

std::string TVMKScan::confirmationText()
{
    return std::string("Set the document in the scanner.  Once the document has been set,  "
                       "click \"Yes\" or click \"No\" to cancel.") +
           kLineBreak + "Are you ready?";
}

void TVMKScan::status(const std::string& text)
{
    if (OnStatus)
        OnStatus(*this, text);
}

void TVMKScan::reportError(const std::exception& error, const std::string& origin)
{
    if (!OnError)
        return;
    try {
        OnError(*this, error, origin);
    } catch (...) {
        // The owner's handler failing must not turn into a failure of the session.
    }
}

void TVMKScan::scan(const std::string& Folder, std::int32_t Limit)
{
    // Asked again while the confirmation is open, or while pages still arrive.
    if (m_confirming || m_scanning || Twain.IsBusy()) {
        reportError(Error("A scan is already running."), "TVMKScan.scan");
        return;
    }
    try {
        MaxImages = Limit;
        if (!Folder.empty())
            ScanFolder = Folder;
        const fs::path folder = folderPath(ScanFolder, FileDir.separator());
        std::error_code ec;
        if (!ScanFolder.empty() && fs::exists(folder, ec) && !fs::is_directory(folder, ec))
            throw Error(ScanFolder + " is a file and not a directory.");
        if (!ScanFolder.empty())
            fs::create_directories(folder, ec);
        if (ScanFolder.empty() || !fs::is_directory(folder, ec))
            throw Error("Directory " + ScanFolder +
                        " does not exist.  Scanning of images cancelled.");

        m_confirming = true;
        m_withdraw = m_prompts.ask("Confirm", confirmationText(),
                                   [this, alive = std::weak_ptr<int>(m_alive)](bool yes) {
                                       if (alive.lock())
                                           confirmed(yes);
                                   });
    } catch (const std::exception& E) {
        m_confirming = false;
        reportError(E, "TVMKScan.scan");
    }
}

void TVMKScan::cancelConfirmation()
{
    m_confirming = false;
    if (const auto withdraw = std::exchange(m_withdraw, nullptr))
        withdraw();
}

void TVMKScan::confirmed(bool yes)
{
    m_confirming = false;
    m_withdraw = nullptr;
    if (!yes) {
        status("Acquiring Image canceled by user");
        if (OnScanDeclined)
            OnScanDeclined(*this);
        return;
    }
    try {
        if (ResetCountersOnScan)
            resetCounters();
        m_scanning = true;
        m_stopRequested = false;
        m_acquired = false;
        m_writeFailed = false;
        if (OnScanStart)
            OnScanStart(*this);
        if (m_stopRequested) {
            // Stopped from inside OnScanStart: nothing is fed.
            completeScan();
            return;
        }

        const auto existing =
            FileDir.GetFileList(FileDir.EnsureTrailingBackslash(ScanFolder) + "*.tif", false);
        ImagesInPath = static_cast<std::int32_t>(
            std::min<std::size_t>(existing.size(), std::numeric_limits<std::int32_t>::max()));
        if (ImagesInPath == 0)
            status("Beginning Document Scan to path " + ScanFolder);
        else
            status("Beginning Document Scan.  There are already " + str(ImagesInPath) +
                   " image(s) in path " + ScanFolder);

        WaitCount = 0;
        status("-Acquiring Image from Scanner...");

        // The source is opened on the component's thread; the feeder requests come with the
        // negotiation, once it is open.
        Twain.ShowUI = false;
        Twain.DisableAfterAcquire = true;
        Twain.ShowIndicators = false;
        if (!Twain.Acquire(SourceName))
            throw Error("A scan is already running.");
        Processing = false;
    } catch (const std::exception& E) {
        reportError(E, "TVMKScan.scan");
        // No acquisition runs that could end the scan.
        if (m_scanning && !Twain.IsBusy())
            completeScan();
    }
}

const StringList& TVMKScan::getSourceList()
{
    try {
        StringList names;
        Twain.GetSourceList(names);
        SourceList.clear();
        SourceList.insert(SourceList.end(), names.begin(), names.end());
    } catch (const std::exception& E) {
        reportError(E, "TVMKScan.getSourceList");
    }
    return SourceList;
}

void TVMKScan::setSourceName(const std::string& Name)
{
    SourceName = Name;
    resolveDefaultSource();
}

void TVMKScan::resolveDefaultSource()
{
    try {
        getSourceList();
        if (SourceName.empty())
            return;
        // Each entry is tested against the name as completed so far.
        for (const std::string& entry : SourceList)
            if (entry.find(SourceName) != std::string::npos)
                SourceName = entry;
    } catch (const std::exception& E) {
        reportError(E, "TVMKScan.resolveDefaultSource");
    }
}

void TVMKScan::resetCounters()
{
    ImagesScanned = 0;
    ImagesInPath = 0;
}

void TVMKScan::stopScan()
{
    if (!m_scanning)
        return;
    m_stopRequested = true;
    Twain.StopAcquisition();
}

void TVMKScan::twainNegotiation(TwainComponent& Sender, bool& CancelScan)
{
    try {
        if (!RequestFeeder(Sender))
            status("-Auto Feed could not be set,  auto feed will be disabled for this run.");
        NegotiateScanCapabilities(Sender);
        if (PaperCheckCancels(Sender)) {
            // Nothing will arrive; the scan completes once the component has closed the source.
            CancelScan = true;
            status("-No document in the feeder.  Scanning of images cancelled.");
        }
    } catch (const std::exception& E) {
        // Pages scanned with settings half made are not what was asked for.
        CancelScan = true;
        reportError(E, "TVMKScan.twainNegotiation");
    }
}

void TVMKScan::twainImageReady(TwainComponent& /*Sender*/, std::unique_ptr<Bitmap> hImage)
{
    if (!hImage) {
        status("Handle from TWAIN Device = 0. All Images Acquired (Images acquired:" +
               str(ImagesScanned) + "  in Path:" + str(ImagesInPath) + ")");
        return;
    }
    try {
        ImagesScanned += 1;
        Processing = true;
        if (OnImageAcquired)
            OnImageAcquired(*this, *hImage);
        // Nobody keeps the page: it is done with, and the next one may come.
        if (!OnImageSaved) {
            Processing = m_unwritten > 0;
            return;
        }
        ImagesInPath += 1;
        status("Processing image " + str(ImagesScanned));
        ScanFolder = FileDir.EnsureTrailingBackslash(ScanFolder);
        status("Saving TIF Image of image " + str(ImagesScanned) + " (Images in path " +
               str(ImagesInPath) + ")");

        ++m_unwritten;
        const std::int32_t image = ImagesScanned;
        m_writer->write(
            std::move(hImage), ScanFolder, ImagesInPath,
            [this, image, alive = std::weak_ptr<int>(m_alive),
             context = QPointer<TwainComponent>(&Twain)](const PageWriter::Written& written) {
                // Back on the user-interface thread, and only while the session exists.
                if (!context)
                    return;
                PostTo(context.data(), [this, image, alive, written] {
                    if (alive.lock())
                        pageWritten(image, written.path, written.number, written.error);
                });
            });
    } catch (const std::exception& E) {
        reportError(E, "TVMKScan.twainImageReady");
    }
}

void TVMKScan::pageWritten(std::int32_t image, const std::string& path, std::int64_t number,
                           const std::string& error)
{
    --m_unwritten;
    if (error.empty()) {
        ImagesInPath = static_cast<std::int32_t>(std::max<std::int64_t>(ImagesInPath, number));
        try {
            if (OnImageSaved)
                OnImageSaved(*this, path);
        } catch (const std::exception& E) {
            reportError(E, "TVMKScan.twainImageReady");
        }
        status("Image " + str(image) + " has been scanned. ");
    } else {
        // Pages that would meet the same fate are not fed: see twainXferNext.
        if (!m_writeFailed)
            m_failedImage = image;
        m_writeFailed = true;
        reportError(Error(error), "TVMKScan.twainImageReady");
    }
    Processing = m_unwritten > 0;
    if (m_acquired && m_unwritten == 0)
        completeScan();
}

void TVMKScan::completeScan()
{
    m_scanning = false;
    m_acquired = false;
    status("Scanning has completed.");
    if (OnScanComplete)
        OnScanComplete(*this);
}

void TVMKScan::acquisitionFinished()
{
    // Only now can the component take the next scan, so only now is the scan complete: a scan
    // asked for from OnScanComplete or right after it is accepted.
    if (!m_scanning)
        return;
    // Pages still being written belong to this scan: it completes with the last of them.
    m_acquired = true;
    if (m_unwritten > 0)
        return;
    try {
        completeScan();
    } catch (const std::exception& E) {
        reportError(E, "TVMKScan.twainXferNext");
    }
}

void TVMKScan::twainXferNext(TwainComponent& /*Sender*/, int& NumImages, bool& SkipNext)
{
    try {
        // No pages pending: the scan completes when the component has closed the source.
        if (NumImages == 0)
            return;
        SkipNext = ImagesScanned >= MaxImages;
        if (m_writeFailed) {
            // A page could not be saved: stop at once instead of feeding pages that would meet
            // the same fate, and end the scan.
            NumImages = 0;
            reportError(Error("Scanning stopped because image " + str(m_failedImage) +
                              " could not be saved.  The remaining images were not scanned."),
                        "TVMKScan.twainXferNext");
        }
    } catch (const std::exception& E) {
        reportError(E, "TVMKScan.twainXferNext");
    }
}

void TVMKScan::twainFailure(TwainComponent& /*Sender*/, std::uint32_t DG, std::uint16_t DAT,
                            std::uint16_t CAP, std::uint16_t MSG, int Error, int Status,
                            const std::string& Message)
{
    if (!OnError)
        return;
    // The driver's own words, when it has any, go before the codes.
    const std::string text = "Scanner " + SourceName + " has reported an error. " +
                             (Message.empty() ? "" : Message + ". ") + "Error Code=" + str(Error) +
                             "  Status Code=" + str(Status) + "   DG=" + str(DG) +
                             " DAT=" + str(DAT) + " CAP=" + str(CAP) + " MSG=" + str(MSG);
    reportError(pagewren::Error(text), "TWAINFailure");
}

void TVMKScan::twainDeviceEvent(TwainComponent& /*Sender*/, int Event,
                                const std::string& /*DeviceName*/, int A, int B, int C)
{
    status("OnDeviceEvent:" + deviceEventName(Event) + "  A=" + str(A) + "  B=" + str(B) +
           "  C=" + str(C));
}

} // namespace pagewren
