/*
 * Gives each page its JPEG copy name through JobFiles::CopyOf and has PageCompressor convert the
 * pages, then hands the copies, optionally with text pages, to the PDF library's calls.
 * TextsOfCopies lines the texts up with the copies by copy name. The shorter overloads only supply
 * a default CFileDir or the library's own calls.
 */
#include "pdf/PdfAssembly.h"

#include "pdf/LeafpressCalls.h"
#include "pdf/PageCompressor.h"
#include "util/FileDir.h"
#include "util/JobFiles.h"
#include "util/StrUtil.h"

#include <unordered_map>

namespace pagewren {

namespace {

constexpr int kPdfDpi = 300;
constexpr std::size_t kMessageSize = 300;

} // namespace

int CompressImages(const StringList& Pages, StringList& Copies, CFileDir& FileDir)
{
    // run appends to Copies, so emptying it first leaves only this call's copies.
    Copies.clear();
    StringList names;
    names.reserve(Pages.size());
    // names stays index-aligned with Pages, which run requires; a difference in length would make
    // it throw std::invalid_argument.
    for (const std::string& page : Pages)
        names.push_back(JobFiles::CopyOf(page, FileDir));
    // Uses DefaultWorkers and WriteJpegCopy; an exception from a page passes straight to the
    // caller.
    return PageCompressor().run(Pages, names, Copies);
}

int CompressImages(const StringList& Pages, StringList& Copies)
{
    CFileDir fileDir;
    return CompressImages(Pages, Copies, fileDir);
}

bool CreatePDF(const StringList& Copies, const std::string& PdfPath, std::string& ErrorText)
{
    return CreatePDF(Copies, PdfPath, ErrorText, LeafpressCalls::Library());
}

bool CreatePDF(const StringList& Copies, const std::string& PdfPath, std::string& ErrorText,
               const LeafpressCalls& Library)
{
    return CreatePDF(Copies, {}, PdfPath, ErrorText, Library);
}

bool CreatePDF(const StringList& Copies, const StringList& Texts, const std::string& PdfPath,
               std::string& ErrorText)
{
    return CreatePDF(Copies, Texts, PdfPath, ErrorText, LeafpressCalls::Library());
}

bool CreatePDF(const StringList& Copies, const StringList& Texts, const std::string& PdfPath,
               std::string& ErrorText, const LeafpressCalls& Library)
{
    for (std::size_t i = 0; i < Copies.size(); ++i) {
        // Texts may be shorter than Copies; a missing or empty entry, or a library without
        // AddImageWithText, gives an image-only page.
        const bool hasText = i < Texts.size() && !Texts[i].empty();
        if (hasText && Library.AddImageWithText)
            Library.AddImageWithText(Copies[i].c_str(), Texts[i].c_str());
        else
            Library.AddImage(Copies[i].c_str());
    }
    // Prefilled with blanks, so that for code 3 TrimBlanks leaves just the library's message.
    std::string buffer(kMessageSize, ' ');
    Library.SetDPI(kPdfDpi);
    const int code = Library.MakePDF(PdfPath.c_str(), 0, buffer.data(), 4);
    // Code 0 and any code not listed below keep the buffer's content.
    ErrorText = buffer;
    switch (code) {
    case 1:
        ErrorText = "invalid parameter";
        break;
    case 2:
        ErrorText = "output pdf could not be opened";
        break;
    case 3:
        ErrorText = TrimBlanks(buffer);
        break;
    case 4:
        ErrorText = "internal PDF generation error";
        break;
    default:
        break;
    }
    return code == 0;
}

StringList TextsOfCopies(const StringList& Pages, const StringList& Texts, const StringList& Copies,
                         CFileDir& FileDir)
{
    std::unordered_map<std::string, std::string> byCopy;
    // When two pages share a copy name, the later page's text replaces the earlier one's.
    for (std::size_t i = 0; i < Pages.size() && i < Texts.size(); ++i)
        byCopy.insert_or_assign(JobFiles::CopyOf(Pages[i], FileDir), Texts[i]);
    StringList texts;
    texts.reserve(Copies.size());
    for (const std::string& copy : Copies) {
        const auto it = byCopy.find(copy);
        // A copy that matches no page gets an empty text, so CreatePDF adds its image without
        // text.
        texts.push_back(it == byCopy.end() ? std::string() : it->second);
    }
    return texts;
}

} // namespace pagewren
