#pragma once

#include <map>
#include <memory>
#include <string>

class QPDF;
class QPDFObjectHandle;

namespace pagewren::leafpress {

// Puts the text pages of pagewren-ocr under the images of one document: each text page (a PDF
// page of invisible words, "3 Tr", on a page of its image's size) becomes a form XObject scaled
// to the image's page. A font that several text pages share (Tesseract's GlyphLessFont, the same
// in every text page) goes into the document once.
class TextLayer {
public:
    explicit TextLayer(QPDF& output);
    ~TextLayer();
    TextLayer(const TextLayer&) = delete;
    TextLayer& operator=(const TextLayer&) = delete;

    // The form XObject of the text page at `path`, drawn over a page of width x height points.
    // Throws when the file is no usable text page: one readable page whose resources hold fonts
    // only. The caller then leaves that page without text.
    QPDFObjectHandle form(const std::string& path, double width, double height);

private:
    QPDFObjectHandle sharedFont(QPDF& source, QPDFObjectHandle font);

    QPDF& m_output;
    // The fonts copied so far, by everything that makes them what they are.
    std::map<std::string, std::unique_ptr<QPDFObjectHandle>> m_fonts;
};

} // namespace pagewren::leafpress
