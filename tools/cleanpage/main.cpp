// Cleans one page file the way a job does and writes its JPEG copy: for trying the cleaning on
// one's own scans, and for the manual's pictures (scripts/page-pictures).
//   pw_clean_page [--straighten] [--leave-out-blank] <page> <copy.jpg>
// Prints what became of the page and, when straightening, the skew found.
#include "image/DWImage.h"
#include "image/ImageFile.h"
#include "pdf/CleanCopy.h"

#if PW_STRAIGHTEN_PAGES
#include "image/PageSkew.h"
#endif

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    pagewren::PageCleaning cleaning;
    std::string page, copy;
    // Flags may appear anywhere; the first other argument becomes the page, the second the copy,
    // and a third clears the page so the usage check below fails.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--straighten")
            cleaning.straighten = true;
        else if (argument == "--leave-out-blank")
            cleaning.leaveOutBlank = true;
        else if (page.empty())
            page = argument;
        else if (copy.empty())
            copy = argument;
        else
            page.clear();
    }
    // A missing page or copy, or too many arguments, ends with exit code 2 and the usage line.
    if (page.empty() || copy.empty()) {
        std::fprintf(stderr,
                     "usage: pw_clean_page [--straighten] [--leave-out-blank] <page> <copy.jpg>\n");
        return 2;
    }
    // Asking to straighten in a build that cannot straighten exits with 2 before any file is read.
    if (cleaning.straighten && !pagewren::CleanCopy::CanStraighten()) {
        std::fprintf(stderr, "pw_clean_page: built without straightening\n");
        return 2;
    }
#if PW_STRAIGHTEN_PAGES
    // The page is read here only to print its skew; if that read fails nothing is printed, and
    // Write below reports the unreadable page.
    if (cleaning.straighten) {
        const pagewren::ImageReadResult read = pagewren::ReadImageFile(page);
        if (read.ok()) {
            const pagewren::SkewFinding finding = pagewren::PageSkew::Find(read.bitmap);
            std::printf("skew %.2f degrees, confidence %.1f, %s, %s\n", finding.angle,
                        finding.confidence, finding.textLines ? "text lines" : "no text lines",
                        finding.turns() ? "turned" : "not turned");
        }
    }
#endif
    pagewren::TDWImage image;
    std::string why;
    // A blank page counts as success with exit code 0; only an unreadable page or an unwritten
    // copy exits with 1, and why is printed only for the unwritten copy.
    switch (pagewren::CleanCopy::Write(image, page, copy, cleaning, true, &why)) {
    case pagewren::CopyOutcome::Written:
        std::printf("copy written: %s\n", copy.c_str());
        return 0;
    case pagewren::CopyOutcome::Blank:
        std::printf("blank: no copy\n");
        return 0;
    case pagewren::CopyOutcome::Unreadable:
        std::fprintf(stderr, "pw_clean_page: cannot read %s\n", page.c_str());
        return 1;
    case pagewren::CopyOutcome::NotWritten:
        std::fprintf(stderr, "pw_clean_page: cannot write %s: %s\n", copy.c_str(), why.c_str());
        return 1;
    }
    // Reached only if Write returns a value outside the four cases handled above.
    return 1;
}
