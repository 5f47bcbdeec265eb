/*
 * Builds and recognises the file names of a job's pages. Page names come from a number padded to
 * three digits, and names are parsed back with anchored patterns whose first capture is the page
 * number. The JPEG copy and text page names go through CFileDir's InsertBeforeExt and ChangeExt,
 * so they follow that object's path style, while the resolution file name is derived by plain
 * string work. IsJobFileName joins the page pattern and the own-file pattern.
 */
#include "util/JobFiles.h"

#include "util/FileDir.h"

#include <QRegularExpression>
#include <QString>

namespace pagewren {

namespace {

const QRegularExpression kPage(QStringLiteral("^img_(\\d{3,})\\.tif$"));
const QRegularExpression kPartialPage(QStringLiteral("^\\.img_(\\d{3,})\\.tif\\.part$"));
// Case-sensitive, so "img_007.ini" is not an own file. Temporary names may start with one or two
// dots and carry exactly eight lowercase letters or digits.
const QRegularExpression kOwn(QStringLiteral(
    "^(?:img_\\d{3,}\\.INI|img_\\d{3,}_COMPRESSED\\.JPG|img_\\d{3,}_TEXT\\.pdf|"
    "\\.img_\\d{3,}\\.tif\\.part|"
    "\\.\\.?img_\\d{3,}(?:_COMPRESSED\\.JPG|\\.tif\\.part|\\.tif)\\.[a-z0-9]{8}\\.tmp|"
    "\\.img_\\d{3,}_TEXT\\.[a-z0-9]{8}\\.pdf)$"));

// 7 gives "007" and 1234 stays "1234"; wider numbers are never cut.
std::string padded(std::int64_t number)
{
    std::string text = std::to_string(number);
    if (text.size() < 3)
        text.insert(0, 3 - text.size(), '0');
    return text;
}

std::optional<std::int64_t> numberIn(const QRegularExpression& pattern, const std::string& name)
{
    const auto match = pattern.match(QString::fromStdString(name));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    // A run of digits too long for qlonglong fails the conversion and gives nothing rather than a
    // wrong number. A name like "img_07.tif" never gets here because the patterns need at least
    // three digits.
    const qlonglong number = match.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

} // namespace

std::string JobFiles::PageName(std::int64_t number)
{
    return "img_" + padded(number) + ".tif";
}

std::string JobFiles::PartialPageName(std::int64_t number)
{
    return "." + PageName(number) + ".part";
}

std::optional<std::int64_t> JobFiles::PageNumber(const std::string& fileName)
{
    return numberIn(kPage, fileName);
}

std::optional<std::int64_t> JobFiles::PartialPageNumber(const std::string& fileName)
{
    return numberIn(kPartialPage, fileName);
}

std::string JobFiles::CopyOf(const std::string& page, CFileDir& fileDir)
{
    // "img_007.tif" becomes "img_007_COMPRESSED.tif" and then "img_007_COMPRESSED.JPG".
    return fileDir.ChangeExt(fileDir.InsertBeforeExt(page, "_COMPRESSED"), "JPG");
}

std::string JobFiles::TextPageOf(const std::string& page, CFileDir& fileDir)
{
    return fileDir.ChangeExt(fileDir.InsertBeforeExt(page, "_TEXT"), "pdf");
}

std::string JobFiles::ResolutionFileOf(const std::string& page)
{
    const std::size_t slash = page.find_last_of("/\\");
    const std::size_t dot = page.rfind('.');
    // A dot counts only after the last "/" or "\", so "a.b/img" gives "a.b/img.INI", and
    // "/job/img_007.tif" gives "/job/img_007.INI".
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? page.substr(0, dot) : page) + ".INI";
}

std::vector<std::string> JobFiles::FilesOfPage(const std::string& page, CFileDir& fileDir)
{
    return {page, CopyOf(page, fileDir), TextPageOf(page, fileDir), ResolutionFileOf(page)};
}

bool JobFiles::IsOwnFileName(const std::string& fileName)
{
    return kOwn.match(QString::fromStdString(fileName)).hasMatch();
}

bool JobFiles::IsJobFileName(const std::string& fileName)
{
    return PageNumber(fileName).has_value() || IsOwnFileName(fileName);
}

} // namespace pagewren
