// job_road_bench: the road of a job, from the first page the scanner saves to the PDF on disk,
// with the pages converted while the scanner works (BackgroundConverter) beside the old way
// (nothing converted ahead: CompressImages and CreatePDF at Close).
//
//   job_road_bench --compare [options] SOURCE_DIR WORK_DIR
//       both ways, alternately, each run in a process of its own (its own peak memory); then the
//       medians and their ratios
//   job_road_bench --run ahead|old [options] SOURCE_DIR WORK_DIR
//       one job one way; prints one result line
//
// Options: --pages N (100), --rate PAGES_PER_SECOND (0: as fast as possible), --rounds R (1),
// --workers W (one per processor), --priority normal|low|idle (low).
//
// SOURCE_DIR holds the pages of bench/make_pages.sh (img_*.tif); the scripted scanner takes them in
// turn, one bitmap at a time, and saves each as the scanner session does (SavePackBitsTiff) into a
// job folder under WORK_DIR, which is removed after the run.

#include "image/ImageFile.h"
#include "image/PackBitsTiff.h"
#include "pdf/BackgroundConverter.h"
#include "pdf/PageCompressor.h"
#include "pdf/PdfAssembly.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
};

struct JobTimes {
    int pages = 0;
    double close = 0;    // Close to the PDF on disk
    double total = 0;    // first page started to the PDF on disk
    double saveMean = 0; // the scanner's SavePackBitsTiff, per page
    double saveMax = 0;
    double peakMiB = 0; // VmHWM
    std::size_t pdfBytes = 0;
};

// The scanner session's page name.
std::string pageName(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "img_%03d.tif", number);
    return name;
}

// The road of one job, as the job control runs it: a scripted scanner saves the pages one by one
// at the script's rate, each page going to the converter as soon as it is saved (or, the old
// way, nowhere); the scan completes; Close makes the copies and then the PDF. The job control
// will take this function's place.
JobTimes runScriptedJob(const JobScript& script, bool convertAhead)
{
    fs::create_directories(script.jobFolder);
    std::optional<BackgroundConverter> converter;
    if (convertAhead)
        converter.emplace(script.workers, script.priority);
    StringList pageFiles;
    JobTimes times;
    times.pages = script.pages;

    const auto start = Clock::now();
    for (int i = 0; i < script.pages; ++i) {
        if (script.rate > 0)
            std::this_thread::sleep_until(start +
                                          std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(i / script.rate)));
        // The scanner delivers one bitmap at a time.
        pagewren::ImageReadResult scanned = pagewren::ReadImageFile(
            script.sourcePages[static_cast<std::size_t>(i) % script.sourcePages.size()]);
        if (!scanned.ok())
            throw std::runtime_error(scanned.error);
        const std::string page = (script.jobFolder / pageName(i + 1)).string();
        const auto saveStart = Clock::now();
        pagewren::SavePackBitsTiff(scanned.bitmap, page);
        const double saved = seconds(Clock::now() - saveStart);
        times.saveMean += saved;
        times.saveMax = std::max(times.saveMax, saved);
        pageFiles.push_back(page);
        if (converter)
            converter->add(page);
    }
    times.saveMean /= std::max(script.pages, 1);

    const auto close = Clock::now();
    StringList copies;
    pagewren::CFileDir fileDir;
    if (converter)
        converter->finish(pageFiles, copies, fileDir);
    else
        pagewren::CompressImages(pageFiles, copies, fileDir);
    std::string error;
    if (!pagewren::CreatePDF(copies, script.pdf.string(), error))
        throw std::runtime_error("the PDF was not made: " + error);
    const auto done = Clock::now();
    if (copies.size() != pageFiles.size())
        throw std::runtime_error("only " + std::to_string(copies.size()) + " of " +
                                 std::to_string(pageFiles.size()) + " pages were converted");
    times.close = seconds(done - close);
    times.total = seconds(done - start);
    times.pdfBytes = static_cast<std::size_t>(fs::file_size(script.pdf));
    return times;
}

double vmHwmMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::atof(line.c_str() + 6) / 1024.0; // kB
    }
    return 0;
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
                "(max %.1f), peak %.1f MiB, PDF %zu bytes\n",
                way.c_str(), t.pages, t.close, t.total, 1000 * t.total / t.pages, 1000 * t.saveMean,
                1000 * t.saveMax, t.peakMiB, t.pdfBytes);
    std::fflush(stdout);
}

JobTimes runOnce(const Options& options, bool convertAhead)
{
    JobScript script;
    script.sourcePages = pagesIn(options.source);
    script.pages = options.pages;
    script.rate = options.rate;
    script.jobFolder = options.work / (convertAhead ? "job-ahead" : "job-old");
    script.pdf = options.work / (convertAhead ? "job-ahead.pdf" : "job-old.pdf");
    script.workers = options.workers;
    script.priority = options.priority;
    fs::remove_all(script.jobFolder);
    JobTimes times = runScriptedJob(script, convertAhead);
    times.peakMiB = vmHwmMiB();
    fs::remove_all(script.jobFolder);
    return times;
}

JobTimes runChild(const std::vector<std::string>& arguments)
{
    int ends[2];
    if (pipe(ends) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(ends[1]);
    std::string output;
    char buffer[512];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    JobTimes t;
    char way[16] = {};
    double perPage = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(output.c_str(),
                    "%15s %d pages: close %lf s, total %lf s, %lf ms/page, save %lf ms/page "
                    "(max %lf), peak %lf MiB, PDF %zu bytes",
                    way, &t.pages, &t.close, &t.total, &perPage, &t.saveMean, &t.saveMax,
                    &t.peakMiB, &t.pdfBytes) != 9)
        throw std::runtime_error("a measuring run failed: " + output);
    t.saveMean /= 1000;
    t.saveMax /= 1000;
    std::fputs(output.c_str(), stdout);
    std::fflush(stdout);
    return t;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void compare(const Options& options, const std::vector<std::string>& passOn)
{
    std::vector<double> closeAhead, closeOld, totalAhead, totalOld, totalRatio, saveAhead, saveOld;
    double peakAhead = 0, peakOld = 0;
    std::size_t bytesAhead = 0, bytesOld = 0;
    for (int round = 1; round <= options.rounds; ++round) {
        std::printf("round %d\n", round);
        std::vector<std::string> ahead{"job_road_bench", "--run", "ahead"};
        std::vector<std::string> old{"job_road_bench", "--run", "old"};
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
        totalAhead.push_back(a.total);
        totalOld.push_back(o.total);
        totalRatio.push_back(a.total / o.total);
        saveAhead.push_back(a.saveMean);
        saveOld.push_back(o.saveMean);
        peakAhead = std::max(peakAhead, a.peakMiB);
        peakOld = std::max(peakOld, o.peakMiB);
        bytesAhead = a.pdfBytes;
        bytesOld = o.pdfBytes;
    }
    const int n = options.pages;
    const double ca = median(closeAhead), co = median(closeOld);
    const double ta = median(totalAhead), to = median(totalOld);
    std::printf("\n%d pages at %s, %d round(s), %u workers at %s priority, %u processors\n", n,
                options.rate > 0 ? (std::to_string(options.rate) + " pages/s").c_str()
                                 : "full speed",
                options.rounds, options.workers, options.priorityName.c_str(),
                pagewren::PageCompressor::DefaultWorkers());
    std::printf("close  ahead %.3f s (%.2f ms/page)  old %.3f s (%.2f ms/page)  target %.3f s\n",
                ca, 1000 * ca / n, co, 1000 * co / n, 0.002 * n + 0.050);
    std::printf("total  ahead %.3f s  old %.3f s  ahead/old %.3f (median of rounds %.3f)\n", ta, to,
                ta / to, median(totalRatio));
    std::printf("save   ahead %.1f ms/page  old %.1f ms/page\n", 1000 * median(saveAhead),
                1000 * median(saveOld));
    std::printf("peak   ahead %.1f MiB  old %.1f MiB\n", peakAhead, peakOld);
    std::printf("PDF    ahead %zu bytes  old %zu bytes (%.1f %%)\n", bytesAhead, bytesOld,
                100.0 * (static_cast<double>(bytesAhead) / static_cast<double>(bytesOld) - 1));
}

int usage()
{
    std::cerr << "usage: job_road_bench --compare|--run ahead|old [--pages N] [--rate R] "
                 "[--rounds R] [--workers W] [--priority normal|low|idle] SOURCE_DIR WORK_DIR\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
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
            } else if (a.starts_with("--")) {
                return usage();
            } else {
                folders.push_back(a);
            }
        }
        if (folders.size() != 2 || options.pages < 1 || options.rounds < 1 ||
            compareWays == run.has_value() || (run && *run != "ahead" && *run != "old"))
            return usage();
        options.source = fs::absolute(folders[0]);
        options.work = fs::absolute(folders[1]);
        fs::create_directories(options.work);
        if (run) {
            print(*run, runOnce(options, *run == "ahead"));
        } else {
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
