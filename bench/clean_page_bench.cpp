// clean_page_bench: what cleaning costs per page, on one processor: finding a page's skew and
// turning it back, judging whether it is blank, and the cleaned copy beside the plain one.
//
//   clean_page_bench [--rounds N] [--skew DEGREES] SOURCE_DIR
//
// SOURCE_DIR holds the letter pages of bench/make_pages.sh (img_*.tif, 2550 x 3300 at 300 dpi);
// the first four are taken. Each is turned by --skew (2 degrees unless given) to be straightened,
// and a blank page of the same size (paper and sensor noise) is made beside them: judging it
// takes longest, since nothing ends the search early. Every step runs N times (5) per page on
// this thread, pinned to one processor; the medians are printed as processor time (what the
// step costs) and wall time (what it took on this machine as loaded as it was), with the
// machine's load average before and after.

#include "BenchSupport.h"
#include "image/BlankPage.h"
#include "image/DWImage.h"
#include "image/HalfScaleGrey.h"
#include "image/ImageFile.h"
#include "image/PackBitsTiff.h"
#include "image/PageRotation.h"
#include "image/PageSkew.h"
#include "pdf/BackgroundConverter.h"
#include "pdf/CleanCopy.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pagewren::Bitmap;

struct Timing {
    std::vector<double> cpu;
    std::vector<double> wall;
};

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs step once, timing it.
void measure(Timing& timing, const std::function<void()>& step)
{
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = threadSeconds();
    step();
    timing.cpu.push_back(threadSeconds() - cpuStart);
    timing.wall.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count());
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// White paper with the sensor's noise (about 6 grey levels), at the pages' size and resolution.
Bitmap blankPage(const Bitmap& like)
{
    Bitmap page(like.width(), like.height(), 24);
    page.setXPelsPerMeter(like.xPelsPerMeter());
    page.setYPelsPerMeter(like.yPelsPerMeter());
    std::uint32_t state = 2463534242u;
    for (int y = 0; y < page.height(); ++y) {
        std::uint8_t* row = page.row(y);
        for (std::size_t i = 0; i < static_cast<std::size_t>(page.width()) * 3; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Sum of four uniform draws: roughly normal around 244.
            const int noise = static_cast<int>((state & 7) + ((state >> 3) & 7) +
                                               ((state >> 6) & 7) + ((state >> 9) & 7)) -
                              14;
            row[i] = static_cast<std::uint8_t>(std::clamp(244 + noise, 0, 255));
        }
    }
    return page;
}

std::vector<fs::path> pagesIn(const fs::path& folder)
{
    static const std::regex pageName(R"(img_.*\.tif)");
    std::vector<fs::path> pages;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), pageName))
            pages.push_back(entry.path());
    }
    std::sort(pages.begin(), pages.end());
    if (pages.empty())
        throw std::runtime_error("no img_*.tif in " + folder.string());
    if (pages.size() > 4)
        pages.resize(4); // make_pages.sh repeats four pages
    return pages;
}

int usage()
{
    std::cerr << "usage: clean_page_bench [--rounds N] [--skew DEGREES] SOURCE_DIR\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    double skew = 2;
    std::vector<std::string> folders;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if ((a == "--rounds" || a == "--skew") && i + 1 < argc) {
                if (a == "--rounds")
                    rounds = std::stoi(argv[++i]);
                else
                    skew = std::stod(argv[++i]);
            } else if (a.starts_with("--")) {
                return usage();
            } else {
                folders.push_back(a);
            }
        }
        if (folders.size() != 1 || rounds < 1)
            return usage();
        if (!pagewren::CleanCopy::CanStraighten())
            throw std::runtime_error("built without straightening (PW_STRAIGHTEN_PAGES)");

        // One processor, as a worker of the converter has.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
        std::printf("load average before: %s\n", loadAverage().c_str());

        const fs::path work = fs::temp_directory_path() / "clean_page_bench";
        fs::create_directories(work);
        std::map<std::string, Timing> timings;
        double foundAngles = 0;
        int found = 0;
        for (const fs::path& source : pagesIn(folders[0])) {
            const pagewren::ImageReadResult read = pagewren::ReadImageFile(source.string());
            if (!read.ok())
                throw std::runtime_error(source.string() + ": " + read.error);
            const Bitmap skewed = pagewren::PageRotation::Rotated(read.bitmap, skew);
            const Bitmap blank = blankPage(read.bitmap);
            const fs::path skewedFile = work / "skewed.tif";
            pagewren::SavePackBitsTiff(skewed, skewedFile.string());
            const std::string copy = (work / "copy.JPG").string();
            for (int round = 0; round < rounds; ++round) {
                pagewren::SkewFinding finding;
                measure(timings["half-size image"],
                        [&] { const pagewren::HalfScaleGrey half(skewed); });
                measure(timings["skew found"], [&] { finding = pagewren::PageSkew::Find(skewed); });
                measure(timings["page turned"],
                        [&] { pagewren::PageRotation::Rotated(skewed, finding.angle); });
                Bitmap page = skewed;
                measure(timings["skew found + turned"],
                        [&] { pagewren::PageSkew::Straighten(page); });
                measure(timings["blank judged, page of text"],
                        [&] { pagewren::BlankPage::Judge(read.bitmap); });
                measure(timings["blank judged, blank page"], [&] {
                    if (!pagewren::BlankPage::Judge(blank).blank)
                        throw std::runtime_error("the blank page was not judged blank");
                });
                pagewren::TDWImage image;
                measure(timings["copy made ahead, plain"], [&] {
                    pagewren::BackgroundConverter::WriteCopyAhead(image, skewedFile.string(), copy);
                });
                measure(timings["copy made ahead, cleaned"], [&] {
                    pagewren::CleanCopy::Write(image, skewedFile.string(), copy, {true, true},
                                               true);
                });
                foundAngles += finding.angle;
                ++found;
            }
        }
        fs::remove_all(work);

        std::printf("letter pages at 300 dpi turned %.2f degrees, found %.3f on average, "
                    "%d runs a step\n",
                    skew, foundAngles / found, found);
        std::printf("%-30s %12s %12s\n", "step (median)", "processor", "wall");
        for (const char* step :
             {"half-size image", "skew found", "page turned", "skew found + turned",
              "blank judged, page of text", "blank judged, blank page", "copy made ahead, plain",
              "copy made ahead, cleaned"}) {
            const Timing& t = timings[step];
            std::printf("%-30s %9.1f ms %9.1f ms\n", step, 1000 * pagewren::bench::Median(t.cpu),
                        1000 * pagewren::bench::Median(t.wall));
        }
        std::printf("targets: skew found + turned <= 150 ms, blank judged <= 10 ms\n");
        std::printf("load average after: %s\n", loadAverage().c_str());
    } catch (const std::exception& e) {
        std::cerr << "clean_page_bench: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
