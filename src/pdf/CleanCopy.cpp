/*
 * Turns scanned page files into their JPEG copies, cleaning them first when asked. Write loads one
 * page into a caller's TDWImage, may leave it out as blank or straighten it, and writes the copy.
 * CompressImages runs Write on every page through a PageCompressor's workers and lists the copies
 * that come of it. When no cleaning is asked for, the work goes to the plain CompressImages
 * instead.
 */
#include "pdf/CleanCopy.h"

#include "image/BlankPage.h"
#include "image/DWImage.h"
#include "image/HalfScaleGrey.h"
#include "image/ImageFile.h"
#include "pdf/PageCompressor.h"
#include "pdf/PdfAssembly.h"
#include "util/JobFiles.h"

#if PW_STRAIGHTEN_PAGES
#include "image/PageSkew.h"
#endif

namespace pagewren {

CopyOutcome CleanCopy::Write(TDWImage& image, const std::string& page, const std::string& copy,
                             const PageCleaning& cleaning, bool optimizeCoding,
                             std::string* writeError)
{
    // One page per document at a time: the previous one goes before this one is decoded, and this
    // one before the worker waits for the next.
    image.Assign(Bitmap());
    // Lets go of the bitmap on every return, including an unreadable page, so a worker never holds
    // a decoded page while it waits for the next.
    struct Release {
        TDWImage& image;
        ~Release() { image.Assign(Bitmap()); }
    } release{image};
    if (!image.LoadFromFile(page))
        return CopyOutcome::Unreadable;

    // A single half-scale grey view serves both the blank judgement and straightening, taken from
    // the pixels before any turning.
    const HalfScaleGrey half(image.Bitmap());
    if (cleaning.leaveOutBlank && BlankPage::Judge(half).blank)
        return CopyOutcome::Blank;
#if PW_STRAIGHTEN_PAGES
    if (cleaning.straighten)
        PageSkew::Straighten(image.Bitmap(), half);
#endif

    // The options the document's own save would pick for this copy name, at the compressor's
    // quality; only optimizeCoding is set from the caller.
    ImageWriteOptions options = TDWImage::SaveOptions(copy, PageCompressor::kQuality);
    options.optimizeCoding = optimizeCoding;
    const ImageWriteResult written = WriteImageFile(image.Bitmap(), copy, options);
    if (written.ok())
        return CopyOutcome::Written;
    if (writeError)
        *writeError = written.error;
    return CopyOutcome::NotWritten;
}

int CleanCopy::CompressImages(const StringList& pages, StringList& copies,
                              const PageCleaning& cleaning, CFileDir& fileDir)
{
    if (!cleaning.any())
        return pagewren::CompressImages(pages, copies, fileDir);
    // Names are worked out up front, one per page in the same order, so the compressor pairs
    // pages[i] with names[i].
    copies.clear();
    StringList names;
    names.reserve(pages.size());
    for (const std::string& page : pages)
        names.push_back(JobFiles::CopyOf(page, fileDir));
    const PageCompressor compressor(
        PageCompressor::DefaultWorkers(),
        [&cleaning](TDWImage& image, const std::string& page, const std::string& copy) {
            std::string why;
            // The lambda's result decides whether the copy is listed: false keeps it out of
            // copies.
            switch (Write(image, page, copy, cleaning, false, &why)) {
            case CopyOutcome::Unreadable:
            case CopyOutcome::Blank:
                // Unreadable and blank pages both go unlisted.
                return false;
            case CopyOutcome::Written:
                break;
            case CopyOutcome::NotWritten:
                // Listed all the same, as CompressImages lists it: the PDF library reports it.
                PageCompressor::CopyNotWritten(copy, why);
                break;
            }
            return true;
        });
    return compressor.run(pages, names, copies);
}

bool CleanCopy::CanStraighten()
{
    return PW_STRAIGHTEN_PAGES != 0;
}

} // namespace pagewren
