#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pagewren {

class CFileDir;

// The names of a job's own files in its folder. The scanner session, the converter, the PDF
// assembly, the search for unfinished jobs and the trash all ask here, so they never disagree on
// what belongs to a job.
class JobFiles {
public:
    // "img_" + the number with at least three digits + ".tif".
    static std::string PageName(std::int64_t number);
    // Where a page is written before it gets its name: "." + the page's name + ".part".
    static std::string PartialPageName(std::int64_t number);
    // The number in a page's name ("img_007.tif" gives 7); nothing for any other name.
    static std::optional<std::int64_t> PageNumber(const std::string& fileName);
    // The number in a partial page's name (".img_007.tif.part" gives 7).
    static std::optional<std::int64_t> PartialPageNumber(const std::string& fileName);

    // The JPEG copy of a page: "_COMPRESSED" before the extension, the extension "JPG".
    static std::string CopyOf(const std::string& page, CFileDir& fileDir);
    // The recognised text of a page, a one-page PDF of invisible words: "_TEXT" before the
    // extension, the extension "pdf".
    static std::string TextPageOf(const std::string& page, CFileDir& fileDir);
    // The resolution file beside a page: its extension replaced by "INI".
    static std::string ResolutionFileOf(const std::string& page);
    // Every file that belongs to one page alone: the page, its copy, its text page and its
    // resolution file. Taking a page out of a job takes these and nothing else.
    static std::vector<std::string> FilesOfPage(const std::string& page, CFileDir& fileDir);

    // A file the job writes beside its pages: a copy, a text page, a resolution file, a partial
    // page, or the temporary file of a write that was cut short (".<name>.<8 letters>.tmp", for
    // a text page ".img_NNN_TEXT.<8 letters>.pdf").
    static bool IsOwnFileName(const std::string& fileName);
    // A page or one of the job's other own files.
    static bool IsJobFileName(const std::string& fileName);
};

} // namespace pagewren
