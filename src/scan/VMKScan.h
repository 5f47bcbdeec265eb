#pragma once

#include "platform/Prompts.h"
#include "util/FileDir.h"

#include <QMetaObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace pagewren {

class Bitmap;
class PageWriter;
class TwainComponent;

// The scanner session: the one object through which the program scans. It keeps the chosen
// source and the list of installed ones, asks the user to place the document, starts an
// acquisition on the component and writes every page as "img_NNN.tif" into the scan folder,
// telling its owner through optional callbacks (an unassigned one is skipped).
//
// It never lets a failure escape: each goes to OnError with the name of the operation that met
// it. Use it on the user-interface thread only. Nothing here waits: the confirmation is answered
// and the pages arrive after scan has returned, as that thread's event loop runs, and each page
// is written on a thread of its own, the scanner waiting only while two pages are still being
// written.
class TVMKScan {
public:
    using NotifyEvent = std::function<void(TVMKScan& Sender)>;
    using StatusEvent = std::function<void(TVMKScan& Sender, const std::string& Text)>;
    using ImageSavedEvent = std::function<void(TVMKScan& Sender, const std::string& FilePath)>;
    // The page is lent for the call.
    using ImageAcquiredEvent = std::function<void(TVMKScan& Sender, const Bitmap& hImage)>;
    // The error is lent for the call.
    using ErrorEvent =
        std::function<void(TVMKScan& Sender, const std::exception& E, const std::string& Origin)>;

    // Installs the session's handlers on the component; both are borrowed and must outlive it.
    TVMKScan(TwainComponent& Twain, Prompts& prompts);
    // Takes the session's handlers off the component and closes a confirmation still open. Pages
    // that arrived are written first.
    ~TVMKScan();
    TVMKScan(const TVMKScan&) = delete;
    TVMKScan& operator=(const TVMKScan&) = delete;

    // One scan into Folder (empty keeps ScanFolder), at most Limit pages. Returns once the
    // confirmation is shown; the scan starts when the user answers Yes.
    void scan(const std::string& Folder, std::int32_t Limit);
    // Closes the confirmation of a scan without an answer; the scan then never starts.
    void cancelConfirmation();
    // Refreshes the list of installed sources; the same list every time.
    const StringList& getSourceList();
    void setSourceName(const std::string& Name);
    // Completes SourceName to the installed source whose name contains it.
    void resolveDefaultSource();
    void resetCounters();
    // Ends a running scan early: the page in flight is still saved, no further page is fed, and
    // the scan then completes as usual. Nothing happens when no scan runs.
    void stopScan();
    // From OnScanStart until OnScanComplete, which comes once every page that arrived is saved.
    bool IsScanning() const { return m_scanning; }
    // While the confirmation of a scan waits for the user.
    bool IsConfirming() const { return m_confirming; }

    // The component's handlers.
    void twainNegotiation(TwainComponent& Sender, bool& CancelScan);
    void twainImageReady(TwainComponent& Sender, std::unique_ptr<Bitmap> hImage);
    void twainXferNext(TwainComponent& Sender, int& NumImages, bool& SkipNext);
    void twainFailure(TwainComponent& Sender, std::uint32_t DG, std::uint16_t DAT,
                      std::uint16_t CAP, std::uint16_t MSG, int Error, int Status,
                      const std::string& Message);
    void twainDeviceEvent(TwainComponent& Sender, int Event, const std::string& DeviceName, int A,
                          int B, int C);

    // Value in decimal, with "0" in front up to Width characters; longer numbers are kept.
    static std::string zeroPad(std::int64_t Value, int Width);
    // The name a device event has in status texts.
    static std::string deviceEventName(int Event);
    // The text of the confirmation box: two lines.
    static std::string confirmationText();

    // Pages are being processed: set when one arrives, cleared once every page that arrived is
    // saved and reported.
    bool Processing = false;
    // Waits made for a page still being processed; 0 when a scan begins. The session drops the
    // pending pages after a failed page instead of waiting, so it stays 0 during a scan.
    std::uint8_t WaitCount = 0;

    StatusEvent OnStatus;
    ImageSavedEvent OnImageSaved;
    ImageAcquiredEvent OnImageAcquired;
    ErrorEvent OnError;
    NotifyEvent OnScanStart;
    // The user answered No to the confirmation.
    NotifyEvent OnScanDeclined;
    // Raised once for every OnScanStart, when the component is idle again, so a scan may be
    // started from inside it.
    NotifyEvent OnScanComplete;

    // Pages received since the counters were reset.
    std::int32_t ImagesScanned = 0;
    // Number of the last page file in the scan folder.
    std::int32_t ImagesInPath = 0;
    // Page limit of the current scan.
    std::int32_t MaxImages = 0;
    // Folder that receives the page files.
    std::string ScanFolder;
    // Name of the source to acquire from.
    std::string SourceName;
    // Whether scan sets both counters to 0.
    bool ResetCountersOnScan = true;

private:
    void status(const std::string& text);
    void reportError(const std::exception& error, const std::string& origin);
    void confirmed(bool yes);
    void completeScan();
    void acquisitionFinished();
    // A page's file is written (or could not be); on the user-interface thread.
    void pageWritten(std::int32_t image, const std::string& path, std::int64_t number,
                     const std::string& error);

    TwainComponent& Twain;
    Prompts& m_prompts;
    StringList SourceList;
    CFileDir FileDir;
    // Shared with the component's worker, which waits on it before each transfer.
    std::shared_ptr<PageWriter> m_writer;
    // Lets callbacks that arrive later know whether the session still exists.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    Prompts::Withdraw m_withdraw;
    bool m_confirming = false;
    bool m_scanning = false;
    bool m_stopRequested = false;
    // The acquisition has ended; the scan completes once the last page is written.
    bool m_acquired = false;
    // A page of this scan could not be written: no further pages are fed.
    bool m_writeFailed = false;
    std::int32_t m_failedImage = 0;
    std::size_t m_unwritten = 0;
    QMetaObject::Connection m_finished;
};

} // namespace pagewren
