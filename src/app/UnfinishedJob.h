#pragma once

#include "util/FileDir.h"

#include <QDateTime>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pagewren {

// A job whose program ended before it was closed (Exit with a job open, a crash, a power cut, a
// new job opened over it): its folder with page files and no PDF.
struct UnfinishedJob {
    // The folder that receives the PDFs, and the job's folder in it; both end in a separator.
    std::string outputBase;
    std::string folder;
    // The folder's name: the job's time stamp, perhaps with "-2" and so on.
    std::string name;
    QDateTime opened;
    // The page files in page order.
    StringList pages;
    // Pages written in full whose final rename a crash may have lost (".img_NNN.tif.part"), in
    // number order; see TakeBackPartialPages.
    StringList partialPages;
};

// The newest unfinished job in the given output folders that available accepts (none: all), or
// nothing. Only the program's own job folders count: a name made of the 14-digit time stamp (and
// perhaps "-N"), pages "img_NNN.tif" or partial pages in it and nothing but the job's own files,
// and no PDF of that name beside it. Nothing is changed.
std::optional<UnfinishedJob>
FindUnfinishedJob(const StringList& outputFolders,
                  const std::function<bool(const std::string& folder)>& available = {});

// Jobs whose PDF was written without text and whose folder was kept for the text to follow (the
// program ended while the pages were being recognised), oldest first: job folders as
// FindUnfinishedJob finds them, but with the PDF of their name beside them and at least one page
// without its text page. Only those that available accepts (none: all). Nothing is changed.
std::vector<UnfinishedJob>
FindJobsWithoutText(const StringList& outputFolders,
                    const std::function<bool(const std::string& folder)>& available = {});

// Gives every partial page of the job that reads as a whole picture its page name back (its own
// number when that is free, else the next one after the job's last page) and adds it to the
// pages; one that does not read stays a leftover. The folder is synced after the renames.
void TakeBackPartialPages(UnfinishedJob& job);

} // namespace pagewren
