// Which file names in a job folder are the job's own: recovery takes up and the trash takes only
// what this says.
#include "util/FileDir.h"
#include "util/JobFiles.h"

#include <gtest/gtest.h>

namespace pagewren::test {
namespace {

TEST(JobFiles, KnowsEveryFileTheJobWritesAndNothingElse)
{
    struct Case {
        const char* name;
        bool page;
        bool own;
    };
    const Case cases[] = {
        {"img_001.tif", true, false},
        {"img_1234.tif", true, false},
        {"img_001_COMPRESSED.JPG", false, true},
        {"img_001.INI", false, true},
        {"img_001_TEXT.pdf", false, true},
        {".img_001_TEXT.k3j9x0qa.pdf", false, true}, // a text page being written
        {".img_001.tif.part", false, true},
        {".img_001_COMPRESSED.JPG.abcdefgh.tmp", false, true},
        {"img_01.tif", false, false},
        {"img_001_TEXT.PDF", false, false},
        {"img_001_TEXT.pdf.tmp", false, false},
        {".img_001_TEXT.short.pdf", false, false},
        {"notes_TEXT.pdf", false, false},
        {"20240101120000.pdf", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JobFiles::PageNumber(c.name).has_value(), c.page);
        EXPECT_EQ(JobFiles::IsOwnFileName(c.name), c.own);
        EXPECT_EQ(JobFiles::IsJobFileName(c.name), c.page || c.own);
    }
}

TEST(JobFiles, NamesThePagesOwnFilesBesideIt)
{
    CFileDir fileDir;
    EXPECT_EQ(JobFiles::CopyOf("/job/img_007.tif", fileDir), "/job/img_007_COMPRESSED.JPG");
    EXPECT_EQ(JobFiles::TextPageOf("/job/img_007.tif", fileDir), "/job/img_007_TEXT.pdf");
    EXPECT_EQ(JobFiles::ResolutionFileOf("/job/img_007.tif"), "/job/img_007.INI");
    EXPECT_TRUE(JobFiles::IsOwnFileName("img_007_TEXT.pdf"));
}

} // namespace
} // namespace pagewren::test
