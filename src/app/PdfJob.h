#pragma once

#include "util/FileDir.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pagewren {

class BackgroundConverter;
class JobView;
class Prompts;
class Shell;
class TVMKScan;
class TwainComponent;
struct AppShared;

// The PDF job, from Open PDF to the PDF shown in the file manager: picks a scanner, makes the
// job's folder, scans pages into it and, at Close, turns the pages into one PDF. Its state is the
// tray image of the view (2 ready, 1 job open, 4 scanning, 3 closing, 0 the last PDF failed).
//
// Use it on the user-interface thread. Nothing here waits on long work: the list of scanners is
// gathered by the scanner component in the background (an action that needs it resumes when it
// arrives), and closing converts the pages and writes the PDF on a thread of its own.
class PdfJob : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // Everything is borrowed and must outlive the job.
    PdfJob(JobView& view, TVMKScan& scanner, TwainComponent& twain, AppShared& shared, Shell& shell,
           Prompts& prompts, QObject* parent = nullptr);
    // Waits for a close in progress: a PDF is never left half written.
    ~PdfJob() override;

    // The local time that names a new job; tests set their own.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The converter that makes the pages' copies while the scanner works; nullptr converts every
    // page at Close instead, as measurements of the difference need.
    void setConverter(std::unique_ptr<BackgroundConverter> converter);

    // Starts gathering the list of scanners in the background.
    void lookForScanners();

    // Takes up the newest job that a previous run left unclosed in the output folders, as the
    // current job: Scan adds pages to it and Close makes its PDF. False when there is none.
    bool resumeUnfinishedJob();

    bool ensureDefaultDevice();
    void openPdf();
    void scanPages();
    void closePdf();

    // Close when a job is open (tray image 1), open a job otherwise.
    void acPDFActionExecute();
    void acScanExecute();
    // The scanner selection, with a fresh list of scanners.
    void acSourceExecute();
    // A left click on the tray icon: scans while a job is open, acknowledges a failed PDF.
    void trayIconClick();

    // The scanner session's events.
    void scanPageSaved(TVMKScan& Sender, const std::string& path);
    void scanStarted(TVMKScan& Sender);
    void scanCompleted(TVMKScan& Sender);
    void scanError(TVMKScan& Sender, const std::exception& E, const std::string& Origin);

    bool isClosing() const { return m_closing; }

    // Full paths of the pages saved in the current job, in the order saved; their number.
    StringList PageFiles;
    std::int32_t ImageCount = 0;
    // The PDF of the current job and the folder that receives all PDFs and job folders.
    std::string PdfPath;
    std::string OutputBase;

signals:
    // A close has ended, with or without a PDF.
    void closeFinished(bool pdfMade);

private:
    enum class Pending { None, Open, Scan, Close, Source };
    struct CloseResult;

    // True when the action can go on with the scanners known now. Otherwise a listing runs
    // (started when refresh is set) and the action is run again when the list arrives.
    bool withScanners(Pending action, bool refresh);
    bool needsFreshList() const;
    void run(Pending action);
    void sourcesListed();
    // Ends a running scan first; the action is run again once the scan has completed.
    bool afterScan(Pending action);
    std::string freeJobName(const std::string& stamp) const;
    void closeEnded(const std::shared_ptr<CloseResult>& result);
    void closeProgress(int ready, int total);
    void removeJobFiles(const StringList& pages, const StringList& copies);
    void removeEmptyJobFolder();
    // The folder this job made, without a trailing separator; empty when it made none.
    std::filesystem::path jobFolderPath() const;
    void showStatus(const std::string& text, int seconds);

    JobView& m_view;
    TVMKScan& m_scanner;
    TwainComponent& m_twain;
    AppShared& m_shared;
    Shell& m_shell;
    Prompts& m_prompts;
    Clock m_clock;

    Pending m_pending = Pending::None;
    Pending m_resuming = Pending::None;
    // The folder this job created at opening; only it may go to the trash as a whole.
    std::string m_jobFolder;
    bool m_closing = false;
    QElapsedTimer m_closeStarted;
    // Makes each page's JPEG copy while the scanner works, so that Close mostly writes the PDF.
    std::unique_ptr<BackgroundConverter> m_converter;
    bool m_scanFailed = false;
    // A resumed job's scanner name is completed once the list of scanners is known.
    bool m_sourceUnresolved = false;
    std::thread m_closer;
};

} // namespace pagewren
