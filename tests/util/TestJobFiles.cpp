/*
 * Checks JobFiles' naming rules: pages named img_ plus at least three digits plus .tif, partial
 * pages that wrap a page name as .NAME.part, which other names count as a job's own files, and the
 * paths of a page's copy, text page and resolution file. Naming and number parsing must
 * round-trip, and a page name must never parse as a partial one, nor the reverse. Paths that
 * depend on separators are built with a CFileDir in Native or Windows style.
 */
#include "util/JobFiles.h"

#include "util/FileDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pagewren {
namespace {

// Numbers pad to three digits and grow past them: 1 gives img_001.tif, 42 gives img_042.tif, 1000
// gives img_1000.tif.
TEST(JobFiles, PagesAndPartialPagesAreNumberedAlike)
{
    struct Case {
        std::int64_t number;
        const char* page;
        const char* partial;
    };
    for (const Case c :
         {Case{1, "img_001.tif", ".img_001.tif.part"}, Case{42, "img_042.tif", ".img_042.tif.part"},
          Case{1000, "img_1000.tif", ".img_1000.tif.part"}}) {
        EXPECT_EQ(JobFiles::PageName(c.number), c.page);
        EXPECT_EQ(JobFiles::PartialPageName(c.number), c.partial);
        EXPECT_EQ(JobFiles::PageNumber(c.page), c.number);
        EXPECT_EQ(JobFiles::PartialPageNumber(c.partial), c.number);
        // The cross checks make sure a page name and a partial name are never taken for each
        // other.
        EXPECT_EQ(JobFiles::PageNumber(c.partial), std::nullopt);
        EXPECT_EQ(JobFiles::PartialPageNumber(c.page), std::nullopt);
    }
}

// A page is exactly img_, three or more digits and lowercase .tif; own files are the names derived
// from it and their temporary forms with an eight-character tag such as ab12cd34, while changed
// case, shorter tags or extra suffixes match neither.
TEST(JobFiles, WhatCountsAsTheJobsOwn)
{
    struct Case {
        const char* name;
        bool page;
        bool own;
    };
    const Case cases[] = {
        {"img_001.tif", true, false},
        {"img_01.tif", false, false}, // fewer than three digits: not a page of ours
        {"img_001.TIF", false, false},
        {"img_001_COMPRESSED.JPG", false, true},
        {"img_001.INI", false, true},
        {".img_001.tif.part", false, true},
        {"..img_001.tif.part.ab12cd34.tmp", false, true},
        {".img_001_COMPRESSED.JPG.zz99yy88.tmp", false, true},
        {".img_001.tif.ab12cd3.tmp", false, false},  // not eight letters
        {"img_001_TEXT.pdf", false, true},           // a page's recognised text
        {".img_001_TEXT.k3j9x0qa.pdf", false, true}, // a text page being written
        {"img_001_TEXT.PDF", false, false},
        {"img_001_TEXT.pdf.tmp", false, false},
        {".img_001_TEXT.short.pdf", false, false},
        {"notes_TEXT.pdf", false, false},
        {"notes.txt", false, false},
        {"scan.pdf", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JobFiles::PageNumber(c.name).has_value(), c.page);
        EXPECT_EQ(JobFiles::IsOwnFileName(c.name), c.own);
        // A job file is any name that is a page or one of the job's own files.
        EXPECT_EQ(JobFiles::IsJobFileName(c.name), c.page || c.own);
    }
}

// The copy gets _COMPRESSED.JPG and the text page _TEXT.pdf beside the page in the dir's style;
// the resolution file swaps the extension for .INI with no CFileDir passed.
TEST(JobFiles, CopiesTextPagesAndResolutionFilesSitBesideTheirPage)
{
    CFileDir native(PathStyle::Native);
    CFileDir windows(PathStyle::Windows);
    EXPECT_EQ(JobFiles::TextPageOf("/jobs/2009/img_001.tif", native),
              "/jobs/2009/img_001_TEXT.pdf");
    EXPECT_EQ(JobFiles::CopyOf("/jobs/2009/img_001.tif", native),
              "/jobs/2009/img_001_COMPRESSED.JPG");
    EXPECT_EQ(JobFiles::CopyOf("C:\\Jobs\\2009\\img_001.tif", windows),
              "C:\\Jobs\\2009\\img_001_COMPRESSED.JPG");
    EXPECT_EQ(JobFiles::ResolutionFileOf("/jobs/2009/img_001.tif"), "/jobs/2009/img_001.INI");
    // A dot in a folder's name is no extension.
    EXPECT_EQ(JobFiles::ResolutionFileOf("/jobs/v1.2/page"), "/jobs/v1.2/page.INI");
}

// Taking a page out of a job takes exactly these: the page, its copy, its text, its resolution
// file.
TEST(JobFiles, APagesOwnFilesAreItsCopyTextAndResolutionFile)
{
    // Vectors compare element by element, so FilesOfPage must list page, copy, text page and
    // resolution file in exactly this order.
    CFileDir native(PathStyle::Native);
    EXPECT_EQ(
        JobFiles::FilesOfPage("/jobs/2009/img_007.tif", native),
        (std::vector<std::string>{"/jobs/2009/img_007.tif", "/jobs/2009/img_007_COMPRESSED.JPG",
                                  "/jobs/2009/img_007_TEXT.pdf", "/jobs/2009/img_007.INI"}));
}

} // namespace
} // namespace pagewren
