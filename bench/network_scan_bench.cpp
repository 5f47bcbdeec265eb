// network_scan_bench: how soon a network scanner's first page is in the job folder. The program's
// own job control (PdfJob, the scanner session and component, SaneDriver) scans through SANE and
// sane-airscan from the loopback eSCL scanner of the tests, with sane-airscan's discovery off.
//
//   network_scan_bench [--runs R] [--pages P] [--size WIDTHxHEIGHT]
//
// Each run starts the job control afresh with the scanner added by address and chosen, then:
// Open PDF until the job is open, Scan (the confirmation answered at once) until the first page
// is written, and on until all P pages are. Prints every run and the medians. Pages are
// WIDTH x HEIGHT pixels at 300 dpi (2550x3300, US letter, unless given), JPEG at quality 85.
//
//   network_scan_bench --listing [--runs R]
//
// How long the status line says "Looking for scanners..." with sane-airscan's discovery ON, on
// the network this machine is on (so never part of the tests): Open PDF pressed as the program
// starts, with no scanner chosen yet, until the listing has ended; then Source in the same
// session, until its fresh listing has ended. Three SANE configurations, each run in a process
// of its own (SANE reads its configuration folder once per process) and taken in turn: sane-airscan
// alone, the system's configuration (every backend Debian ships, sane-airscan among them), and
// the system's without sane-airscan. sane-airscan needs a running avahi-daemon for discovery (see
// with_avahi.sh for a machine without one).

#include "AirscanConfig.h"
#include "BenchSupport.h"
#include "EsclServer.h"
#include "app/AppShared.h"
#include "app/JobView.h"
#include "app/PdfJob.h"
#include "platform/Environment.h"
#include "platform/Platform.h"
#include "platform/ProgramInfo.h"
#include "platform/Prompts.h"
#include "platform/Shell.h"
#include "platform/SpecialFolders.h"
#include "scan/NetworkScanner.h"
#include "scan/NetworkScannerList.h"
#include "scan/SaneDriver.h"
#include "scan/TwainComponent.h"
#include "scan/VMKScan.h"
#include "settings/AppCache.h"
#include "util/FileDir.h"

#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

class BenchView final : public pagewren::JobView {
public:
    void showStatus(const std::string& text, int) override
    {
        last = text;
        lookingShown = lookingShown || text == "Looking for scanners...";
    }
    void showJobState(pagewren::JobState shown, bool) override { state = shown; }
    void setOutputFolderText(const std::string&) override {}
    void setSubPathText(const std::string&) override {}
    void chooseDevice(const pagewren::StringList&, std::function<void()> done) override { done(); }

    pagewren::JobState state = pagewren::JobState::Ready;
    std::string last;
    bool lookingShown = false;
};

// The desktop in the work folder, every question answered Yes from the event loop, and a shell
// that leaves the files where they are.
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

void runUntil(const std::function<bool()>& done, const char* what)
{
    const auto limit = Clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (Clock::now() > limit)
            throw std::runtime_error(std::string("no end in sight: ") + what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

QImage makePage(int width, int height, int number)
{
    QImage page(width, height, QImage::Format_RGB888);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setPen(Qt::black);
    for (int line = 0; line < 40; ++line)
        painter.drawLine(width / 10, height / 8 + line * height / 60,
                         width * 9 / 10 - (line * 37 + number * 11) % (width / 3),
                         height / 8 + line * height / 60);
    painter.fillRect(QRect(width / 3, height * 2 / 3, width / 3, height / 6),
                     QColor::fromHsv((number * 67) % 360, 150, 200));
    return page;
}

struct RunTimes {
    double open = 0;      // Open PDF to the job open
    double firstPage = 0; // Scan to the first page in the job folder
    double allPages = 0;  // Scan to the last page in the job folder
};

RunTimes runOnce(const fs::path& work, pagewren::test::EsclServer& server,
                 const std::vector<QImage>& pages)
{
    fs::remove_all(work);
    BenchPlatform services;
    services.folders.work = work;
    fs::create_directories(work / "desktop");
    pagewren::TApplicationCache cache(services.folders);
    const pagewren::NetworkScanner added{pagewren::NetworkScanner::Protocol::Escl, "Loopback",
                                         server.url()};
    pagewren::NetworkScannerList(cache).add(added);
    cache.setDefaultDevice(added.shownName());
    pagewren::CFileDir fileDir(pagewren::PathStyle::Native, services.platform);
    pagewren::AppShared shared{cache, fileDir, pagewren::MakeWorkFolder(fileDir), ""};
    BenchView view;
    pagewren::TwainComponent twain([]() -> std::unique_ptr<pagewren::ScanDriver> {
        return std::make_unique<pagewren::SaneDriver>();
    });
    pagewren::TVMKScan session(twain, services.prompts);
    pagewren::PdfJob job(view, session, twain, shared, services.shell, services.prompts);
    bool completed = false;
    QObject::connect(&job, &pagewren::PdfJob::scanFinished, [&] { completed = true; });

    server.loadFeeder(pages);
    RunTimes times;
    job.lookForScanners();
    const auto open = Clock::now();
    job.acPDFActionExecute();
    runUntil([&] { return view.state == pagewren::JobState::Open; }, "Open PDF");
    times.open = seconds(Clock::now() - open);

    const auto scan = Clock::now();
    job.acScanExecute();
    runUntil([&] { return !job.PageFiles.empty() || completed; }, "the first page");
    times.firstPage = seconds(Clock::now() - scan);
    runUntil([&] { return completed; }, "the scan");
    times.allPages = seconds(Clock::now() - scan);
    if (job.PageFiles.size() != pages.size())
        throw std::runtime_error("only " + std::to_string(job.PageFiles.size()) +
                                 " pages were saved: " + view.last);
    return times;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One start of the job control with no scanner chosen and none added, in the SANE configuration
// the environment names: Open PDF at once, then Source. Prints "OPEN SOURCE SCANNERS".
int listOnce(const fs::path& work)
{
    fs::remove_all(work);
    BenchPlatform services;
    services.folders.work = work;
    fs::create_directories(work / "desktop");
    pagewren::TApplicationCache cache(services.folders);
    pagewren::CFileDir fileDir(pagewren::PathStyle::Native, services.platform);
    pagewren::AppShared shared{cache, fileDir, pagewren::MakeWorkFolder(fileDir), ""};
    BenchView view;
    pagewren::TwainComponent twain([]() -> std::unique_ptr<pagewren::ScanDriver> {
        return std::make_unique<pagewren::SaneDriver>();
    });
    pagewren::TVMKScan session(twain, services.prompts);
    pagewren::PdfJob job(view, session, twain, shared, services.shell, services.prompts);
    bool listed = false;
    QObject::connect(&twain, &pagewren::TwainComponent::sourcesListed, [&] { listed = true; });

    // As the program starts: the listing begins, and Open PDF is pressed at once.
    job.lookForScanners();
    const auto open = Clock::now();
    job.acPDFActionExecute();
    runUntil([&] { return listed; }, "the listing at Open PDF");
    const double atOpen = seconds(Clock::now() - open);
    if (!view.lookingShown)
        throw std::runtime_error("Open PDF did not wait for the listing");

    // Whatever came of it (the list, or no scanner at all) is answered; then Source lists afresh.
    const auto settled = Clock::now() + std::chrono::milliseconds(200);
    runUntil([&] { return !twain.IsListing() && Clock::now() > settled; }, "the end of Open PDF");
    listed = false;
    view.lookingShown = false;
    const auto source = Clock::now();
    job.acSourceExecute();
    runUntil([&] { return listed; }, "the listing at Source");
    const double atSource = seconds(Clock::now() - source);
    if (!view.lookingShown)
        throw std::runtime_error("Source did not wait for the listing");
    std::printf("%.3f %.3f %zu\n", atOpen, atSource,
                twain.KnownSources() ? twain.KnownSources()->size() : 0);
    return 0;
}

// A copy of the system's SANE configuration without sane-airscan: everything else alike.
fs::path systemWithoutAirscan(const fs::path& work)
{
    const fs::path copy = work / "sane-without-airscan";
    fs::remove_all(copy);
    fs::copy("/etc/sane.d", copy, fs::copy_options::recursive);
    fs::remove(copy / "dll.d" / "airscan");
    fs::remove(copy / "airscan.conf");
    return copy;
}

int compareListings(const char* self, int runs)
{
    const fs::path work = fs::temp_directory_path() / "network_scan_bench_listing";
    fs::remove_all(work);
    fs::create_directories(work / "airscan");
    std::ofstream(work / "airscan" / "dll.conf") << "airscan\n";
    std::ofstream(work / "airscan" / "airscan.conf") << "[options]\ndiscovery = enable\n";
    struct Configuration {
        const char* name;
        std::string folder; // "" for the system's, SANE_CONFIG_DIR unset
        std::vector<double> open, source;
        std::size_t scanners = 0;
    };
    std::vector<Configuration> configurations{
        {"sane-airscan alone", (work / "airscan").string(), {}, {}},
        {"system (all backends)", "", {}, {}},
        {"system without sane-airscan", systemWithoutAirscan(work).string(), {}, {}},
    };
    // SANE reads dll.conf from the working folder when SANE_CONFIG_DIR is unset: one without.
    fs::current_path(work);
    for (int run = 0; run < runs; ++run) {
        for (Configuration& c : configurations) {
            if (c.folder.empty())
                ::unsetenv("SANE_CONFIG_DIR");
            else
                ::setenv("SANE_CONFIG_DIR", c.folder.c_str(), 1);
            const std::string out = pagewren::bench::RunSelf({self, "--listing-child"});
            double open = 0, source = 0;
            if (std::sscanf(out.c_str(), "%lf %lf %zu", &open, &source, &c.scanners) != 3)
                throw std::runtime_error("unexpected output: " + out);
            std::printf("run %d, %s: Open PDF %.3f s, Source %.3f s, %zu scanners\n", run + 1,
                        c.name, open, source, c.scanners);
            std::fflush(stdout);
            c.open.push_back(open);
            c.source.push_back(source);
        }
    }
    for (const Configuration& c : configurations)
        std::printf("median of %d, %s: \"Looking for scanners...\" %.3f s at Open PDF, %.3f s at "
                    "Source; %zu scanners found\n",
                    runs, c.name, median(c.open), median(c.source), c.scanners);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(work);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    int pageCount = 3;
    int width = 2550;
    int height = 3300;
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--listing-child") {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
            QGuiApplication app(argc, argv);
            try {
                return listOnce(fs::temp_directory_path() /
                                ("network_scan_bench_list_" + std::to_string(::getpid())));
            } catch (const std::exception& error) {
                std::fprintf(stderr, "network_scan_bench: %s\n", error.what());
                return 1;
            }
        }
        if (arg == "--listing")
            listing = true;
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (arg == "--pages" && i + 1 < argc)
            pageCount = std::atoi(argv[++i]);
        else if (arg == "--size" && i + 1 < argc &&
                 std::sscanf(argv[++i], "%dx%d", &width, &height) == 2)
            continue;
        else {
            std::fprintf(stderr,
                         "usage: %s [--runs R] [--pages P] [--size WIDTHxHEIGHT]\n"
                         "       %s --listing [--runs R]\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    if (listing) {
        try {
            return compareListings(argv[0], runs);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "network_scan_bench: %s\n", error.what());
            return 1;
        }
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);

    // sane-airscan alone, its discovery off: nothing but the loopback is asked.
    const fs::path work = fs::temp_directory_path() / "network_scan_bench";
    if (const std::string problem = pagewren::test::writeQuietAirscanConfig(work / "sane");
        !problem.empty()) {
        std::fprintf(stderr, "network_scan_bench: %s\n", problem.c_str());
        return 1;
    }
    ::setenv("SANE_CONFIG_DIR", (work / "sane").c_str(), 1);

    try {
        pagewren::test::EsclServer server(width, height);
        std::vector<QImage> pages;
        for (int number = 1; number <= pageCount; ++number)
            pages.push_back(makePage(width, height, number));
        std::vector<double> opens, firsts, alls;
        for (int run = 0; run < runs; ++run) {
            const RunTimes t = runOnce(work / "job", server, pages);
            std::printf("run %d: open %.3f s, Scan to first page %.3f s, to page %d %.3f s\n",
                        run + 1, t.open, t.firstPage, pageCount, t.allPages);
            std::fflush(stdout);
            opens.push_back(t.open);
            firsts.push_back(t.firstPage);
            alls.push_back(t.allPages);
        }
        std::printf("median of %d: open %.3f s, Scan to first page %.3f s, Open PDF to first "
                    "page %.3f s, to page %d %.3f s (%dx%d pages)\n",
                    runs, median(opens), median(firsts), median(opens) + median(firsts), pageCount,
                    median(alls), width, height);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "network_scan_bench: %s\n", error.what());
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
