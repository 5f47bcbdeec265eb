#pragma once

namespace pagewren {

// What is done to a page on its way to its JPEG copy; nothing unless the user asks. The page file
// itself is never changed: only its copy, and so the PDF.
struct PageCleaning {
    // A skewed page of text is straightened (PageSkew), where the program is built with it
    // (CleanCopy::CanStraighten).
    bool straighten = false;
    // A blank page gets no copy and no place in the PDF (BlankPage).
    bool leaveOutBlank = false;

    bool any() const { return straighten || leaveOutBlank; }
    friend bool operator==(const PageCleaning&, const PageCleaning&) = default;
};

} // namespace pagewren
