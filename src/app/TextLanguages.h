#pragma once

#include "util/FileDir.h"

#include <QLocale>

#include <string>

namespace pagewren {

// The languages of text recognition, as Tesseract names its language data ("eng", "deu",
// "chi_sim"): what the Options menu shows and what a first start chooses.

// The language's name for a menu: its own name for itself, as its speakers know it ("Deutsch",
// "français"), with the variant Tesseract adds ("中文 (sim)"); the code itself when QLocale does
// not know it.
std::string LanguageName(const std::string& code);

// The languages a first start chooses among the installed ones: the locale's language, and
// English when the locale's is not installed; nothing when neither is.
StringList DefaultLanguages(const StringList& installed, const QLocale& locale);

// "deu+eng" and back; empty parts are dropped.
std::string JoinLanguages(const StringList& languages);
StringList SplitLanguages(const std::string& joined);

// Where pagewren-ocr is: installed beside the PDF library (lib/pagewren/), or in the build tree.
// "" when neither exists.
std::string FindTextRecognizer(const std::string& appDir);

} // namespace pagewren
