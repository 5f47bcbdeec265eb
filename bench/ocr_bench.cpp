// ocr_bench: text recognition throughput of the program's recognizer (TextRecognizer with its
// pagewren-ocr helpers) beside the anchor, Tesseract's own command making a searchable PDF of
// each page (`tesseract page.tif out -l eng --dpi 300 pdf`), as many at once as there are helpers,
// each with OMP_THREAD_LIMIT=1.
//
//   ocr_bench --compare [options] SOURCE_DIR WORK_DIR
//       the ways below alternately, each run in a process of its own; then medians and ratios
//   ocr_bench --run ours|single|anchor [options] SOURCE_DIR WORK_DIR
//       one way once; prints one result line
//
// ours: the recognizer, helpers serving page after page. single: a helper process per page (what
// ours saves by keeping its helpers). anchor: the tesseract command per page.
//
// Options: --pages N (8), --rounds R (3), --processes P (one per processor), --anchor-nice N
// (10, the nice value of the helpers: the same share of a shared machine for both).
//
// SOURCE_DIR holds the pages of bench/make_pages.sh (img_*.tif), taken in turn.

#include "BenchSupport.h"
#include "pdf/TextRecognizer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// runOne gives posix_spawn an explicit environment, and it builds that environment from this one.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pagewren::StringList;

// Settings of one invocation. Under --compare, pages, processes and anchorNice are passed on to
// the child runs, while rounds stays with the comparing parent.
struct Options {
    int pages = 8;
    int rounds = 3;
    unsigned processes = pagewren::TextRecognizer::DefaultProcesses();
    int anchorNice = 10;
    fs::path source;
    fs::path work;
};

// One run's measures; print writes them as one line and runChild parses that line back.
struct Result {
    int pages = 0;
    double seconds = 0;
    double cpuPerPage = 0; // of the children, user and system
    // ru_maxrss of the largest child this process waited for, in MiB.
    double childPeakMiB = 0;
    // This process's own peak, as PeakMiB reports it.
    double peakMiB = 0;
};

StringList sourcePages(const fs::path& folder)
{
    // Compiled once. regex_match needs the whole file name to match, so a name like img_1.tif.bak
    // is skipped.
    static const std::regex pageName(R"(img_.*\.tif)");
    StringList pages;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), pageName))
            pages.push_back(entry.path().string());
    }
    // Directory order is unspecified, so sorting makes the pages taken in turn the same on every
    // run.
    std::sort(pages.begin(), pages.end());
    if (pages.empty())
        throw std::runtime_error("no img_*.tif in " + folder.string());
    return pages;
}

// The job's pages in a folder of their own: copies of the source pages, taken in turn.
StringList preparePages(const Options& options, const fs::path& folder)
{
    // Starts from an empty folder, so outputs of an earlier run, such as tesseract's PDFs, cannot
    // remain.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const StringList source = sourcePages(options.source);
    StringList pages;
    for (int i = 1; i <= options.pages; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img_%03d.tif", i);
        // Source pages are reused in turn: with 3 sources and --pages 8, the copies come from
        // indexes 0,1,2,0,1,2,0,1.
        fs::copy_file(source[static_cast<std::size_t>(i - 1) % source.size()], folder / name);
        pages.push_back((folder / name).string());
    }
    return pages;
}

// Runs a command with OMP_THREAD_LIMIT=1 at the given nice value and waits for it.
void runOne(const std::vector<std::string>& command, int nice)
{
    // The spawned program is /usr/bin/nice with the command as its arguments, so argv[0] is an
    // absolute path; posix_spawn does no PATH search.
    std::vector<std::string> prefixed{"/usr/bin/nice", "-n", std::to_string(nice)};
    prefixed.insert(prefixed.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& argument : prefixed)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment{"OMP_THREAD_LIMIT=1"};
    for (char** variable = environ; *variable; ++variable) {
        // 17 is the length of "OMP_THREAD_LIMIT=". Any inherited setting is dropped, so the one
        // put first is the only one.
        if (std::strncmp(*variable, "OMP_THREAD_LIMIT=", 17) != 0)
            environment.emplace_back(*variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The command's output and errors are discarded, so a failure shows only as a nonzero exit.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error(std::string("cannot start ") + command[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal and one exiting nonzero both throw, naming the command and its
    // last argument.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command[0] + " failed on " + command.back());
}

// The pages through `processes` commands at once, one command a page.
template <typename CommandFor>
void runPerPage(const StringList& pages, unsigned processes, int nice, CommandFor commandFor)
{
    // Shared page index: each worker claims a page with next++. Every page then runs once, and at
    // most `processes` commands run at the same time.
    std::atomic<std::size_t> next{0};
    std::mutex failedMutex;
    // Keeps only the last message; the other workers go on with their pages after a failure.
    std::optional<std::string> failed;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < processes; ++w) {
        // Captures by reference; the locals it uses stay alive until the joins below.
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < pages.size();) {
                try {
                    runOne(commandFor(pages[i]), nice);
                } catch (const std::exception& e) {
                    const std::lock_guard lock(failedMutex);
                    failed = e.what();
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // Thrown only after every thread is joined, since destroying a joinable std::thread ends the
    // program.
    if (failed)
        throw std::runtime_error(*failed);
}

Result runOnce(const Options& options, const std::string& way)
{
    const fs::path folder = options.work / way;
    const StringList pages = preparePages(options, folder);
    // The clock starts after the copies, so copying is not timed.
    const auto start = Clock::now();
    if (way == "ours") {
        pagewren::TextRecognizer::Settings settings;
        settings.program = PW_OCR_PROGRAM;
        settings.languages = {"eng"};
        settings.processes = options.processes;
        pagewren::TextRecognizer recognizer(settings);
        for (const std::string& page : pages)
            recognizer.add(page);
        // finish returns one text per page added. An empty text for any page makes the run fail
        // with the recognizer's reason.
        const StringList texts = recognizer.finish(pages);
        if (std::count(texts.begin(), texts.end(), std::string()) != 0)
            throw std::runtime_error("a page got no text: " + recognizer.unavailableReason());
    } else if (way == "single") {
        // A helper process per page, writing to the text page name TextRecognizer derives from
        // that page.
        runPerPage(pages, options.processes, 10, [](const std::string& page) {
            return std::vector<std::string>{PW_OCR_PROGRAM, "--languages", "eng", page,
                                            pagewren::TextRecognizer::TextPageName(page)};
        });
    } else {
        runPerPage(pages, options.processes, options.anchorNice, [](const std::string& page) {
            // The output base is the page path without its extension; tesseract adds the extension
            // of the pdf output.
            return std::vector<std::string>{"/usr/bin/tesseract",
                                            page,
                                            fs::path(page).replace_extension("").string(),
                                            "-l",
                                            "eng",
                                            "--dpi",
                                            "300",
                                            "pdf"};
        });
    }
    Result result;
    result.pages = options.pages;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage children{};
    // Counts the children this process has waited for. Under --compare each way runs in a process
    // of its own, so these numbers belong to that way alone.
    getrusage(RUSAGE_CHILDREN, &children);
    // Seconds plus microseconds of user and system time, e.g. 12 s and 500000 µs give 12.5 s.
    const double cpu =
        static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
        static_cast<double>(children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
    result.cpuPerPage = cpu / options.pages;
    // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
    result.childPeakMiB = static_cast<double>(children.ru_maxrss) / 1024.0;
    result.peakMiB = pagewren::bench::PeakMiB();
    // Removed after the clock has stopped.
    fs::remove_all(folder);
    return result;
}

void print(const std::string& way, const Result& r)
{
    // runChild's sscanf reads this exact format back, so both must change together.
    std::printf("%-6s %d pages: %.3f s, %.4f pages/s, cpu %.3f s/page, helper peak %.1f MiB, "
                "own peak %.1f MiB\n",
                way.c_str(), r.pages, r.seconds, r.pages / r.seconds, r.cpuPerPage, r.childPeakMiB,
                r.peakMiB);
    std::fflush(stdout);
}

Result runChild(const std::string& way, const std::vector<std::string>& passOn)
{
    std::vector<std::string> arguments{"ocr_bench", "--run", way};
    arguments.insert(arguments.end(), passOn.begin(), passOn.end());
    const std::string output = pagewren::bench::RunSelf(arguments);
    Result r;
    char name[16] = {};
    double rate = 0;
    // Needs all 7 fields, and name takes at most 15 characters to fit its buffer. The parsed rate
    // is discarded; compare recomputes it from pages and seconds.
    if (std::sscanf(output.c_str(),
                    "%15s %d pages: %lf s, %lf pages/s, cpu %lf s/page, helper peak %lf MiB, "
                    "own peak %lf MiB",
                    name, &r.pages, &r.seconds, &rate, &r.cpuPerPage, &r.childPeakMiB,
                    &r.peakMiB) != 7)
        throw std::runtime_error("a measuring run failed: " + output);
    // Echoes the child's line as the round's progress.
    std::fputs(output.c_str(), stdout);
    std::fflush(stdout);
    return r;
}

void compare(const Options& options, const std::vector<std::string>& passOn)
{
    const std::vector<std::string> ways{"ours", "single", "anchor"};
    // Per way, one entry per round: the rate, CPU per page and the rate relative to the anchor in
    // that round.
    std::vector<std::vector<double>> rates(ways.size()), cpu(ways.size()), ratio(ways.size());
    // Peaks are maxima over the rounds, not medians.
    std::vector<double> peak(ways.size(), 0), ownPeak(ways.size(), 0);
    for (int round = 1; round <= options.rounds; ++round) {
        std::printf("round %d\n", round);
        // A different way first each round, so that none always meets a cold or a warm machine.
        std::vector<double> roundRates(ways.size());
        for (std::size_t k = 0; k < ways.size(); ++k) {
            // With three ways, round 1 runs single, anchor, ours; round 2 runs anchor, ours,
            // single; round 3 runs ours, single, anchor.
            const std::size_t w = (k + static_cast<std::size_t>(round)) % ways.size();
            const Result r = runChild(ways[w], passOn);
            roundRates[w] = r.pages / r.seconds;
            rates[w].push_back(roundRates[w]);
            cpu[w].push_back(r.cpuPerPage);
            peak[w] = std::max(peak[w], r.childPeakMiB);
            ownPeak[w] = std::max(ownPeak[w], r.peakMiB);
        }
        for (std::size_t w = 0; w < ways.size(); ++w)
            ratio[w].push_back(roundRates[w] / roundRates.back());
    }
    // The last number is the default process count, printed as the number of processors.
    std::printf("\n%d pages, %d round(s), %u processes at once, anchor at nice %d, %u processors\n",
                options.pages, options.rounds, options.processes, options.anchorNice,
                pagewren::TextRecognizer::DefaultProcesses());
    for (std::size_t w = 0; w < ways.size(); ++w) {
        std::printf("%-6s %.4f pages/s (x%.3f of the anchor, median of rounds), cpu %.3f s/page, "
                    "helper peak %.1f MiB, own peak %.1f MiB\n",
                    ways[w].c_str(), pagewren::bench::Median(rates[w]),
                    pagewren::bench::Median(ratio[w]), pagewren::bench::Median(cpu[w]), peak[w],
                    ownPeak[w]);
    }
}

// Exit code 2 marks wrong use, apart from 1 for a failed run.
int usage()
{
    std::cerr << "usage: ocr_bench --compare|--run ours|single|anchor [--pages N] [--rounds R] "
                 "[--processes P] [--anchor-nice N] SOURCE_DIR WORK_DIR\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::optional<std::string> run;
    bool compareWays = false;
    // passOn holds what the children of --compare need; folders holds the positional arguments.
    std::vector<std::string> passOn, folders;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Takes the next argument as a value and moves i past it, so args[i] afterwards is
            // that value.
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
                // stoi and stoul throw on text that is not a number, which ends in the catch below
                // with exit code 1.
                options.pages = std::stoi(value());
                passOn.insert(passOn.end(), {a, args[i]});
            } else if (a == "--rounds") {
                // Only compare uses the round count, so it is not passed on.
                options.rounds = std::stoi(value());
            } else if (a == "--processes") {
                options.processes = static_cast<unsigned>(std::stoul(value()));
                passOn.insert(passOn.end(), {a, args[i]});
            } else if (a == "--anchor-nice") {
                options.anchorNice = std::stoi(value());
                passOn.insert(passOn.end(), {a, args[i]});
            } else if (a.starts_with("--")) {
                return usage();
            } else {
                folders.push_back(a);
            }
        }
        // compareWays == run.has_value() rejects giving both --compare and --run, or neither.
        if (folders.size() != 2 || options.pages < 1 || options.rounds < 1 ||
            options.processes < 1 || compareWays == run.has_value() ||
            (run && *run != "ours" && *run != "single" && *run != "anchor"))
            return usage();
        // Made absolute before being passed on to the child runs.
        options.source = fs::absolute(folders[0]);
        options.work = fs::absolute(folders[1]);
        // Created here, so the work folder may be missing at start.
        fs::create_directories(options.work);
        if (run) {
            print(*run, runOnce(options, *run));
        } else {
            passOn.push_back(options.source.string());
            passOn.push_back(options.work.string());
            compare(options, passOn);
        }
    } catch (const std::exception& e) {
        std::cerr << "ocr_bench: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
