#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

namespace pagewren::ocr {

// Recognises the text of page files with Tesseract and keeps each page's text as a text-only PDF
// page: the words in invisible ink at their places on a page of the image's size.
class PageRecognizer {
public:
    // Loads the language data ("eng", "eng+deu"). Throws std::runtime_error saying what is
    // missing. With straighten, each page is straightened first, exactly as the program
    // straightens its JPEG copy (PageSkew), so that the words lie where the straightened picture
    // shows them; a build without straightening (PW_STRAIGHTEN_PAGES) reads the pages as they are.
    explicit PageRecognizer(const std::string& languages, bool straighten = false);
    ~PageRecognizer();
    PageRecognizer(const PageRecognizer&) = delete;
    PageRecognizer& operator=(const PageRecognizer&) = delete;

    // Recognises the page file and writes its text page at textPath, atomically: under a
    // temporary name in the same folder, flushed to the disk, then renamed. Returns the number of
    // words found. Recognition stops after `limit`. Throws std::runtime_error when the page cannot
    // be read or recognised, or the text page cannot be written; nothing is left at textPath then.
    int recognize(const std::string& page, const std::string& textPath,
                  std::chrono::milliseconds limit);

    // The languages whose data Tesseract finds, sorted.
    static std::vector<std::string> InstalledLanguages();

private:
    std::unique_ptr<tesseract::TessBaseAPI> m_api;
    bool m_straighten;
};

} // namespace pagewren::ocr
