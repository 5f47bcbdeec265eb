// job_road_bench: the road of a job, from the first page the scanner saves to the PDF on disk,
// with the pages converted while the scanner works (BackgroundConverter) beside the old way
// (nothing converted ahead: CompressImages and CreatePDF at Close), or beside the pages cleaned
// on the way (straightened and judged blank).
//
// With --text the way text runs too, beside ahead: converted ahead, and the job making searchable
// PDFs (each page's text recognised while the scanner works); its line adds Close to the
// searchable PDF in place.
//
//   job_road_bench --compare [options] SOURCE_DIR WORK_DIR
//       two ways (--ways, ahead and old unless given), alternately, each run in a process of its
//       own (its own peak memory); then the medians and their ratios
//   job_road_bench --run ahead|old|clean|text [options] SOURCE_DIR WORK_DIR
//       one job one way; prints one result line
//
// Ways: ahead (converted while scanning), old (everything at Close), clean (converted while
// scanning with both cleanings on), text (converted while scanning, the PDF made searchable).
// Options: --pages N (100), --rate PAGES_PER_SECOND (0: as fast as possible), --rounds R (1),
// --workers W (one per processor), --priority normal|low|idle (low), --ways A,B (ahead,old),
// --skew DEGREES (0: the scanner delivers the pages turned by this much; for clean to turn back).
//
// SOURCE_DIR holds the pages of bench/make_pages.sh (img_*.tif); the scripted scanner delivers them
// in turn, one bitmap at a time, to the program's own job control (PdfJob with the scanner session
// and the scanner component), whose job folder lies under WORK_DIR and is removed after the run.

#include "BenchSupport.h"
#include "app/AppShared.h"
#include "app/JobView.h"
#include "app/PdfJob.h"
#include "image/Bitmap.h"
#include "image/ImageFile.h"
#include "image/PackBitsTiff.h"
#include "image/PageRotation.h"
#include "pdf/BackgroundConverter.h"
#include "pdf/CleanCopy.h"
#include "pdf/PageCompressor.h"
#include "pdf/TextRecognizer.h"
#include "platform/Environment.h"
#include "platform/Platform.h"
#include "platform/ProgramInfo.h"
#include "platform/Prompts.h"
#include "platform/Shell.h"
#include "platform/SpecialFolders.h"
#include "scan/ScanDriver.h"
#include "scan/TwainComponent.h"
#include "scan/VMKScan.h"
#include "settings/AppCache.h"
#include "util/FileDir.h"

#include <QCoreApplication>

#include <QMetaObject>
#include <QTimer>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pagewren::BackgroundConverter;
using pagewren::StringList;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct Options {
    int pages = 100;
    double rate = 0; // pages per second; 0: as fast as possible
    int rounds = 1;
    unsigned workers = pagewren::PageCompressor::DefaultWorkers();
    BackgroundConverter::Priority priority = BackgroundConverter::Priority::Low;
    std::string priorityName = "low";
    std::vector<std::string> ways{"ahead", "old"};
    double skew = 0;
    bool text = false;
    fs::path source;
    fs::path work;
};

// What the job's owner hands over: how many pages, how fast, from where, to where.
struct JobScript {
    StringList sourcePages; // taken in turn
    int pages = 0;
    double rate = 0;
    fs::path jobFolder;
    fs::path pdf;
    unsigned workers = 1;
    BackgroundConverter::Priority priority = BackgroundConverter::Priority::Low;
    // The job makes searchable PDFs.
    bool recognize = false;
};

struct JobTimes {
    int pages = 0;
    double close = 0;    // Close to the PDF on disk
    double total = 0;    // first page started to the PDF on disk
    double saveMean = 0; // the scanner's SavePackBitsTiff, per page
    double saveMax = 0;
    double peakMiB = 0; // VmHWM
    std::size_t pdfBytes = 0;
    // The longest the user-interface thread kept a 10 ms timer waiting beyond its time, while
    // the scanner worked and from Close to the PDF.
    double stallScan = 0;
    double stallClose = 0;
    double searchable = 0;    // Close to the searchable PDF in place (with recognition)
    double helperPeakMiB = 0; // the largest recognition helper
    // Pages the converter had not done ahead when Close came (queued or in flight).
    int backlog = 0;
};

// Measures how late a 10 ms timer on the user-interface thread fires: the longest time the
// window could not have answered.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setInterval(std::chrono::milliseconds(10));
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            m_worst = std::max(m_worst, seconds(now - m_last) - 0.010);
            m_last = now;
        });
    }
    void start()
    {
        m_last = Clock::now();
        m_worst = 0;
        m_timer.start();
    }
    // The worst lateness since start, and a fresh start.
    double take()
    {
        const double worst = std::max(m_worst, seconds(Clock::now() - m_last) - 0.010);
        start();
        return std::max(0.0, worst);
    }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    double m_worst = 0;
};

// A scanner that delivers the script's pages at its rate, each read from one of the source pages
// as the scanner's bitmap.
class PacedScanner final : public pagewren::ScanDriver {
public:
    explicit PacedScanner(const JobScript& script) : m_script(script) {}

    Clock::time_point firstPage() const { return m_start; }

    void openManager() override { m_managerOpen = true; }
    void closeManager() noexcept override { m_managerOpen = false; }
    bool isManagerOpen() const override { return m_managerOpen; }
    std::vector<std::string> sourceNames() override { return {kName}; }
    void openSource(const std::string& name) override { m_open = name; }
    void closeSource() noexcept override { m_open.clear(); }
    std::string openSourceName() const override { return m_open; }
    std::optional<std::vector<std::uint16_t>> supportedCapabilities() override
    {
        return std::vector<std::uint16_t>{};
    }
    std::optional<double> readCapability(std::uint16_t) override { return std::nullopt; }
    bool writeCapability(std::uint16_t, double) override { return false; }
    std::unique_ptr<pagewren::Bitmap> transferPage() override
    {
        if (m_next >= m_script.pages)
            return nullptr;
        if (m_next == 0)
            m_start = Clock::now();
        else if (m_script.rate > 0)
            std::this_thread::sleep_until(
                m_start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(m_next / m_script.rate)));
        const auto& source =
            m_script.sourcePages[static_cast<std::size_t>(m_next) % m_script.sourcePages.size()];
        pagewren::ImageReadResult scanned = pagewren::ReadImageFile(source);
        if (!scanned.ok())
            throw std::runtime_error(scanned.error);
        ++m_next;
        return std::make_unique<pagewren::Bitmap>(std::move(scanned.bitmap));
    }
    int pendingPages() override { return m_script.pages - m_next; }
    bool skipPage() override { return m_next < m_script.pages && ++m_next; }
    void endBatch() noexcept override {}
    void abort() noexcept override {}
    std::vector<pagewren::DeviceEvent> takeDeviceEvents() override { return {}; }

    static constexpr const char* kName = "Paced scanner";

private:
    const JobScript& m_script;
    bool m_managerOpen = false;
    std::string m_open;
    int m_next = 0;
    Clock::time_point m_start;
};

// The window as the job sees it; the bench only needs the job's state.
class BenchView final : public pagewren::JobView {
public:
    void showStatus(const std::string&, int) override {}
    void showJobState(pagewren::JobState shown, bool) override { state = shown; }
    void setOutputFolderText(const std::string&) override {}
    void setSubPathText(const std::string&) override {}
    void chooseDevice(const StringList&, std::function<void()> done) override { done(); }

    pagewren::JobState state = pagewren::JobState::Ready;
};

// The machine's services as the bench needs them: the desktop in the work folder, a scan
// confirmed at once, and a shell that leaves the job's files where they are.
struct BenchPlatform {
    struct Env final : pagewren::Environment {
        std::string variable(const std::string&) const override { return ""; }
    };
    struct Folders final : pagewren::SpecialFolders {
        fs::path work;
        std::string desktop() const override { return (work / "desktop").string(); }
        std::string temp() const override { return (work / "tmp").string(); }
        std::string settings() const override { return (work / "settings").string(); }
        std::string home() const override { return work.string(); }
    };
    struct QuietShell final : pagewren::Shell {
        bool moveToTrash(const std::string&) override { return false; }
        bool revealFile(const std::string&) override { return true; }
        bool openFolder(const std::string&) override { return true; }
        std::optional<std::string> browseForFolder(const std::string&) override { return {}; }
        bool showHelp(const std::string&) override { return false; }
    };
    struct Yes final : pagewren::Prompts {
        Withdraw ask(const std::string&, const std::string&,
                     std::function<void(bool)> answer) override
        {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [answer] { answer(true); }, Qt::QueuedConnection);
            return [] {};
        }
        void warning(const std::string&) override {}
        void error(const std::string&) override {}
    };
    struct Program final : pagewren::ProgramInfo {
        std::string executablePath() const override { return "/proc/self/exe"; }
        std::string version() const override { return "bench"; }
    };

    Env environment;
    Folders folders;
    QuietShell shell;
    Yes prompts;
    Program program;
    const pagewren::Platform platform{environment, folders, shell, prompts, program};
};

// Runs the event loop until done() holds.
void runUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// The road of one job through the program's job control: Open PDF, a scan from a scanner that
// delivers the script's pages at its rate (the session saving each page, the job handing it to
// the converter when converting ahead), then Close until the PDF is on disk. The old way has no
// converter: every page is converted at Close.
JobTimes runScriptedJob(const JobScript& script, const std::string& way)
{
    BenchPlatform services;
    services.folders.work = script.jobFolder;
    fs::create_directories(script.jobFolder / "desktop");
    pagewren::TApplicationCache cache(services.folders);
    cache.setDefaultDevice(PacedScanner::kName);
    pagewren::CFileDir fileDir(pagewren::PathStyle::Native, services.platform);
    pagewren::AppShared shared{cache, fileDir, pagewren::MakeWorkFolder(fileDir), ""};
    BenchView view;

    PacedScanner* scanner = nullptr;
    pagewren::TwainComponent twain([&]() -> std::unique_ptr<pagewren::ScanDriver> {
        auto made = std::make_unique<PacedScanner>(script);
        scanner = made.get();
        return made;
    });
    pagewren::TVMKScan session(twain, services.prompts);
    pagewren::PdfJob job(view, session, twain, shared, services.shell, services.prompts);
    BackgroundConverter* converter = nullptr;
    if (way != "old") {
        auto made = std::make_unique<BackgroundConverter>(script.workers, script.priority);
        converter = made.get();
        job.setConverter(std::move(made));
    } else {
        job.setConverter(nullptr);
    }
    if (way == "clean")
        job.setCleaning({pagewren::CleanCopy::CanStraighten(), true});
    if (script.recognize) {
        if (std::string(PW_OCR_PROGRAM).empty())
            throw std::runtime_error("built without pagewren-ocr (PW_OCR)");
        pagewren::TextRecognizer::Settings settings;
        settings.program = PW_OCR_PROGRAM;
        settings.languages = {"eng"};
        job.setTextRecognition(settings);
    }
    JobTimes times;
    times.pages = script.pages;
    Clock::time_point acquired;
    bool completed = false;
    session.OnImageAcquired = [&](pagewren::TVMKScan&, const pagewren::Bitmap&) {
        acquired = Clock::now();
    };
    session.OnImageSaved = [&, jobHandler = session.OnImageSaved](pagewren::TVMKScan& sender,
                                                                  const std::string& path) {
        const double saved = seconds(Clock::now() - acquired);
        times.saveMean += saved;
        times.saveMax = std::max(times.saveMax, saved);
        jobHandler(sender, path);
    };
    QObject::connect(&job, &pagewren::PdfJob::scanFinished, [&] { completed = true; });
    session.OnError = [](pagewren::TVMKScan&, const std::exception& error, const std::string&) {
        throw std::runtime_error(std::string("the scan failed: ") + error.what());
    };
    bool closed = false;
    QObject::connect(&job, &pagewren::PdfJob::closeFinished, [&](bool made) {
        if (!made)
            throw std::runtime_error("the PDF was not made");
        closed = true;
    });

    job.lookForScanners();
    runUntil([&] { return !twain.IsListing(); });
    job.acPDFActionExecute();
    runUntil([&] { return view.state == pagewren::JobState::Open; });
    StallMeter stalls;
    stalls.start();
    job.acScanExecute();
    runUntil([&] { return completed; });
    times.stallScan = stalls.take();
    times.saveMean /= std::max(script.pages, 1);

    if (job.PageFiles.size() != static_cast<std::size_t>(script.pages))
        throw std::runtime_error("only " + std::to_string(job.PageFiles.size()) + " of " +
                                 std::to_string(script.pages) + " pages were saved");
    const std::string pdf = job.PdfPath;
    times.backlog = converter ? static_cast<int>(converter->pending()) : script.pages;
    const auto close = Clock::now();
    job.acPDFActionExecute();
    runUntil([&] { return closed; });
    const auto done = Clock::now();
    times.stallClose = stalls.take();
    times.close = seconds(done - close);
    times.total = seconds(done - scanner->firstPage());
    times.pdfBytes = static_cast<std::size_t>(fs::file_size(pdf));
    if (script.recognize) {
        // The PDF without text came at Close unless every text was ready; the searchable one
        // follows in the background.
        std::optional<bool> searchable;
        if (job.searchablePending() > 0) {
            QObject::connect(&job, &pagewren::PdfJob::searchableFinished,
                             [&](bool made) { searchable = made; });
            runUntil([&] { return searchable.has_value(); });
            if (!*searchable)
                throw std::runtime_error("the PDF was not made searchable");
        }
        times.searchable = seconds(Clock::now() - close);
        times.pdfBytes = static_cast<std::size_t>(fs::file_size(pdf));
    }
    fs::rename(pdf, script.pdf);
    return times;
}

StringList pagesIn(const fs::path& folder)
{
    static const std::regex pageName(R"(img_.*\.tif)");
    StringList pages;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), pageName))
            pages.push_back(entry.path().string());
    }
    std::sort(pages.begin(), pages.end());
    if (pages.empty())
        throw std::runtime_error("no img_*.tif in " + folder.string());
    if (pages.size() > 4)
        pages.resize(4); // make_pages.sh repeats four pages
    return pages;
}

// One result line; --compare reads it back from its children.
void print(const std::string& way, const JobTimes& t)
{
    std::printf("%-5s %d pages: close %.3f s, total %.3f s, %.1f ms/page, save %.1f ms/page "
                "(max %.1f), peak %.1f MiB, PDF %zu bytes, stall %.1f ms scanning, %.1f ms "
                "closing, searchable %.3f s, helper %.1f MiB, backlog %d\n",
                way.c_str(), t.pages, t.close, t.total, 1000 * t.total / t.pages, 1000 * t.saveMean,
                1000 * t.saveMax, t.peakMiB, t.pdfBytes, 1000 * t.stallScan, 1000 * t.stallClose,
                t.searchable, t.helperPeakMiB, t.backlog);
    std::fflush(stdout);
}

// The source pages turned by skew, made once in the work folder; the pages themselves for none.
fs::path turnedSource(const Options& options)
{
    if (options.skew == 0)
        return options.source;
    const fs::path folder = options.work / ("skewed " + std::to_string(options.skew));
    if (fs::exists(folder))
        return folder;
    const fs::path making = options.work / "skewed.part";
    fs::remove_all(making);
    fs::create_directories(making);
    for (const std::string& page : pagesIn(options.source)) {
        const pagewren::ImageReadResult read = pagewren::ReadImageFile(page);
        if (!read.ok())
            throw std::runtime_error(page + ": " + read.error);
        pagewren::SavePackBitsTiff(pagewren::PageRotation::Rotated(read.bitmap, options.skew),
                                   (making / fs::path(page).filename()).string());
    }
    fs::rename(making, folder);
    return folder;
}

JobTimes runOnce(const Options& options, const std::string& way)
{
    JobScript script;
    script.sourcePages = pagesIn(turnedSource(options));
    script.pages = options.pages;
    script.rate = options.rate;
    script.jobFolder = options.work / ("job-" + way);
    script.pdf = options.work / ("job-" + way + ".pdf");
    script.workers = options.workers;
    script.priority = options.priority;
    script.recognize = way == "text";
    fs::remove_all(script.jobFolder);
    fs::remove(script.pdf);
    JobTimes times = runScriptedJob(script, way);
    // The job's recognition helpers have ended with it.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    times.helperPeakMiB = static_cast<double>(children.ru_maxrss) / 1024.0;
    times.peakMiB = pagewren::bench::PeakMiB();
    fs::remove_all(script.jobFolder);
    return times;
}

JobTimes runChild(const std::vector<std::string>& arguments)
{
    const std::string output = pagewren::bench::RunSelf(arguments);
    JobTimes t;
    char way[16] = {};
    double perPage = 0;
    if (std::sscanf(output.c_str(),
                    "%15s %d pages: close %lf s, total %lf s, %lf ms/page, save %lf ms/page "
                    "(max %lf), peak %lf MiB, PDF %zu bytes, stall %lf ms scanning, %lf ms "
                    "closing, searchable %lf s, helper %lf MiB, backlog %d",
                    way, &t.pages, &t.close, &t.total, &perPage, &t.saveMean, &t.saveMax,
                    &t.peakMiB, &t.pdfBytes, &t.stallScan, &t.stallClose, &t.searchable,
                    &t.helperPeakMiB, &t.backlog) != 14)
        throw std::runtime_error("a measuring run failed: " + output);
    t.saveMean /= 1000;
    t.saveMax /= 1000;
    t.stallScan /= 1000;
    t.stallClose /= 1000;
    std::fputs(output.c_str(), stdout);
    std::fflush(stdout);
    return t;
}

// Close to the PDF on disk that a way is meant to stay within, in seconds; 0 for none.
double closeTarget(const std::string& way, int pages)
{
    if (way == "ahead")
        return 0.002 * pages + 0.050;
    if (way == "clean")
        return 0.250;
    return 0;
}

std::string targetText(const std::string& way, int pages)
{
    const double target = closeTarget(way, pages);
    return target > 0 ? " (target " + std::to_string(target).substr(0, 5) + " s)" : "";
}

void compare(const Options& options, const std::vector<std::string>& passOn)
{
    // a: the first of the two ways, o: the other.
    const std::string& first = options.ways[0];
    const std::string& other = options.ways[1];
    std::vector<double> closeAhead, closeOld, totalAhead, totalOld, totalRatio, saveAhead, saveOld;
    std::vector<double> backlogAhead, backlogOld;
    double stallAhead = 0, stallOld = 0;
    double peakAhead = 0, peakOld = 0;
    std::size_t bytesAhead = 0, bytesOld = 0;
    for (int round = 1; round <= options.rounds; ++round) {
        std::printf("round %d\n", round);
        std::vector<std::string> ahead{"job_road_bench", "--run", first};
        std::vector<std::string> old{"job_road_bench", "--run", other};
        ahead.insert(ahead.end(), passOn.begin(), passOn.end());
        old.insert(old.end(), passOn.begin(), passOn.end());
        // Alternate which way goes first, so that neither always meets a cold or a warm machine.
        JobTimes a, o;
        if (round % 2) {
            a = runChild(ahead);
            o = runChild(old);
        } else {
            o = runChild(old);
            a = runChild(ahead);
        }
        closeAhead.push_back(a.close);
        closeOld.push_back(o.close);
        backlogAhead.push_back(a.backlog);
        backlogOld.push_back(o.backlog);
        totalAhead.push_back(a.total);
        totalOld.push_back(o.total);
        totalRatio.push_back(a.total / o.total);
        saveAhead.push_back(a.saveMean);
        saveOld.push_back(o.saveMean);
        stallAhead = std::max({stallAhead, a.stallScan, a.stallClose});
        stallOld = std::max({stallOld, o.stallScan, o.stallClose});
        peakAhead = std::max(peakAhead, a.peakMiB);
        peakOld = std::max(peakOld, o.peakMiB);
        bytesAhead = a.pdfBytes;
        bytesOld = o.pdfBytes;
    }
    const int n = options.pages;
    const double ca = pagewren::bench::Median(closeAhead), co = pagewren::bench::Median(closeOld);
    const double ta = pagewren::bench::Median(totalAhead), to = pagewren::bench::Median(totalOld);
    const char* f = first.c_str();
    const char* g = other.c_str();
    std::printf(
        "\n%d pages at %s, %d round(s), %u workers at %s priority, %u processors%s\n", n,
        options.rate > 0 ? (std::to_string(options.rate) + " pages/s").c_str() : "full speed",
        options.rounds, options.workers, options.priorityName.c_str(),
        pagewren::PageCompressor::DefaultWorkers(),
        options.skew != 0 ? (", pages turned " + std::to_string(options.skew) + " degrees").c_str()
                          : "");
    std::printf("close  %s %.3f s (%.2f ms/page)%s  %s %.3f s (%.2f ms/page)%s\n", f, ca,
                1000 * ca / n, targetText(first, n).c_str(), g, co, 1000 * co / n,
                targetText(other, n).c_str());
    std::printf("left   %s %.0f pages  %s %.0f pages (not converted ahead when Close came)\n", f,
                pagewren::bench::Median(backlogAhead), g, pagewren::bench::Median(backlogOld));
    std::printf("total  %s %.3f s  %s %.3f s  %s/%s %.3f (median of rounds %.3f)\n", f, ta, g, to,
                f, g, ta / to, pagewren::bench::Median(totalRatio));
    std::printf("save   %s %.1f ms/page  %s %.1f ms/page\n", f,
                1000 * pagewren::bench::Median(saveAhead), g,
                1000 * pagewren::bench::Median(saveOld));
    std::printf("peak   %s %.1f MiB  %s %.1f MiB\n", f, peakAhead, g, peakOld);
    std::printf("stall  %s %.1f ms  %s %.1f ms (worst over all rounds, target 50 ms)\n", f,
                1000 * stallAhead, g, 1000 * stallOld);
    std::printf("PDF    %s %zu bytes  %s %zu bytes (%.1f %%)\n", f, bytesAhead, g, bytesOld,
                100.0 * (static_cast<double>(bytesAhead) / static_cast<double>(bytesOld) - 1));
    if (!options.text)
        return;
    // The searchable way, its rounds beside ahead's: the scanner must not be slowed by it.
    std::vector<double> closeText, searchable, saveText, saveRatio;
    double helperPeak = 0, stallText = 0;
    std::size_t bytesText = 0;
    for (int round = 1; round <= options.rounds; ++round) {
        std::vector<std::string> text{"job_road_bench", "--run", "text"};
        std::vector<std::string> ahead{"job_road_bench", "--run", "ahead"};
        text.insert(text.end(), passOn.begin(), passOn.end());
        ahead.insert(ahead.end(), passOn.begin(), passOn.end());
        JobTimes t, a;
        if (round % 2) {
            t = runChild(text);
            a = runChild(ahead);
        } else {
            a = runChild(ahead);
            t = runChild(text);
        }
        closeText.push_back(t.close);
        searchable.push_back(t.searchable);
        saveText.push_back(t.saveMean);
        saveRatio.push_back(t.saveMean / a.saveMean);
        helperPeak = std::max(helperPeak, t.helperPeakMiB);
        stallText = std::max({stallText, t.stallScan, t.stallClose});
        bytesText = t.pdfBytes;
    }
    std::printf("text   close %.3f s (PDF without text, target 0.25 s), searchable %.3f s after "
                "Close (target 5 s)\n",
                pagewren::bench::Median(closeText), pagewren::bench::Median(searchable));
    std::printf("text   save %.1f ms/page, text/ahead %.3f (median of rounds, target 1.10)\n",
                1000 * pagewren::bench::Median(saveText), pagewren::bench::Median(saveRatio));
    std::printf(
        "text   stall %.1f ms, helpers' peak %.1f MiB, PDF %zu bytes (%.1f %% over ahead)\n",
        1000 * stallText, helperPeak, bytesText,
        100.0 * (static_cast<double>(bytesText) / static_cast<double>(bytesAhead) - 1));
}

int usage()
{
    std::cerr << "usage: job_road_bench --compare|--run ahead|old|clean|text [--pages N] "
                 "[--rate R] [--rounds R] [--workers W] [--priority normal|low|idle] "
                 "[--ways A,B] [--skew DEGREES] [--text] SOURCE_DIR WORK_DIR\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    QCoreApplication app(argc, argv);
    Options options;
    std::optional<std::string> run;
    bool compareWays = false;
    std::vector<std::string> passOn;
    std::vector<std::string> folders;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size())
                    throw std::invalid_argument(a + " needs a value");
                return args[++i];
            };
            if (a == "--compare") {
                compareWays = true;
            } else if (a == "--text") {
                options.text = true;
            } else if (a == "--run") {
                run = value();
            } else if (a == "--pages") {
                options.pages = std::stoi(value());
                passOn.insert(passOn.end(), {a, args[i]});
            } else if (a == "--rate") {
                options.rate = std::stod(value());
                passOn.insert(passOn.end(), {a, args[i]});
            } else if (a == "--rounds") {
                options.rounds = std::stoi(value());
            } else if (a == "--workers") {
                options.workers = static_cast<unsigned>(std::stoul(value()));
                passOn.insert(passOn.end(), {a, args[i]});
            } else if (a == "--priority") {
                options.priorityName = value();
                passOn.insert(passOn.end(), {a, args[i]});
                if (options.priorityName == "normal")
                    options.priority = BackgroundConverter::Priority::Normal;
                else if (options.priorityName == "low")
                    options.priority = BackgroundConverter::Priority::Low;
                else if (options.priorityName == "idle")
                    options.priority = BackgroundConverter::Priority::Idle;
                else
                    return usage();
            } else if (a == "--ways") {
                const std::string ways = value();
                const auto comma = ways.find(',');
                if (comma == std::string::npos)
                    return usage();
                options.ways = {ways.substr(0, comma), ways.substr(comma + 1)};
            } else if (a == "--skew") {
                options.skew = std::stod(value());
                passOn.insert(passOn.end(), {a, args[i]});
            } else if (a.starts_with("--")) {
                return usage();
            } else {
                folders.push_back(a);
            }
        }
        const auto known = [](const std::string& way) {
            return way == "ahead" || way == "old" || way == "clean";
        };
        if (folders.size() != 2 || options.pages < 1 || options.rounds < 1 ||
            compareWays == run.has_value() || (run && !known(*run) && *run != "text") ||
            !known(options.ways[0]) || !known(options.ways[1]))
            return usage();
        options.source = fs::absolute(folders[0]);
        options.work = fs::absolute(folders[1]);
        fs::create_directories(options.work);
        if (run) {
            print(*run, runOnce(options, *run));
        } else {
            turnedSource(options); // once, before the runs that share it
            passOn.push_back(options.source.string());
            passOn.push_back(options.work.string());
            compare(options, passOn);
        }
    } catch (const std::exception& e) {
        std::cerr << "job_road_bench: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
