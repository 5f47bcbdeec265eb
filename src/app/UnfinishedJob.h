#pragma once

#include "util/FileDir.h"

#include <QDateTime>

#include <optional>
#include <string>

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
};

// Whether a file name in a job folder is one of the job's own: a page "img_NNN.tif", its copy,
// its resolution file, or what an interrupted write of one of them leaves behind.
bool IsJobFileName(const std::string& name);

// The newest unfinished job in the given output folders, or nothing. Only the program's own job
// folders count: a name made of the 14-digit time stamp (and perhaps "-N"), page files
// "img_NNN.tif" in it and nothing but the job's own files (pages, their copies, their resolution
// files, a page left half written), and no PDF of that name beside it. Nothing is changed.
std::optional<UnfinishedJob> FindUnfinishedJob(const StringList& outputFolders);

} // namespace pagewren
