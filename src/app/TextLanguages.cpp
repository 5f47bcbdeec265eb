/*
 * Turns recognition language codes into menu names, picks the first-start languages from the
 * installed codes by locale, joins and splits a language list as one "+"-separated string, and
 * looks for the recognizer program relative to the program's folder. The functions share no state.
 */
#include "app/TextLanguages.h"

#include <QString>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace pagewren {

namespace fs = std::filesystem;

std::string LanguageName(const std::string& code)
{
    // Only the part before the first "_" names the language: "chi_sim" gives "chi" here and "
    // (sim)" at the end.
    const auto underscore = code.find('_');
    const std::string base = code.substr(0, underscore);
    const QLocale::Language language = QLocale::codeToLanguage(QString::fromStdString(base));
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return code;
    // The language for the whole world where it has such a form: "English", not "American
    // English".
    QLocale locale(language, QLocale::World);
    // When Qt has no world locale for the language it returns one of another language, so the
    // plain locale of the language is used instead.
    if (locale.language() != language)
        locale = QLocale(language);
    QString name = locale.nativeLanguageName();
    if (name.isEmpty())
        name = QLocale::languageToString(language);
    // Only the first character is capitalised, so "français" shows as "Français".
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    std::string text = name.toStdString();
    if (underscore != std::string::npos)
        text += " (" + code.substr(underscore + 1) + ")";
    return text;
}

StringList DefaultLanguages(const StringList& installed, const QLocale& locale)
{
    const auto pick = [&](QLocale::Language language) -> StringList {
        StringList chosen;
        // Both code kinds are tried because they can differ: for Chinese the 2T code "zho" matches
        // nothing, while the 2B code "chi" matches "chi_sim" and "chi_tra". A name matched by both
        // kinds is kept once, in installed order.
        for (const auto type : {QLocale::ISO639Part2T, QLocale::ISO639Part2B}) {
            const std::string code = QLocale::languageToCode(language, type).toStdString();
            if (code.empty())
                continue;
            for (const std::string& name : installed)
                if ((name == code || name.rfind(code + "_", 0) == 0) &&
                    std::find(chosen.begin(), chosen.end(), name) == chosen.end())
                    chosen.push_back(name);
        }
        return chosen;
    };
    StringList chosen = pick(locale.language());
    if (chosen.empty())
        chosen = pick(QLocale::English);
    return chosen;
}

std::string JoinLanguages(const StringList& languages)
{
    std::string joined;
    for (const std::string& language : languages)
        if (!language.empty())
            joined += (joined.empty() ? "" : "+") + language;
    return joined;
}

StringList SplitLanguages(const std::string& joined)
{
    StringList languages;
    std::size_t start = 0;
    for (;;) {
        const auto plus = joined.find('+', start);
        // With no further "+", plus is npos and substr takes the rest; "deu++eng" yields "deu" and
        // "eng".
        std::string part = joined.substr(start, plus - start);
        if (!part.empty())
            languages.push_back(std::move(part));
        if (plus == std::string::npos)
            return languages;
        start = plus + 1;
    }
}

std::string FindTextRecognizer(const std::string& appDir)
{
    for (const char* candidate : {"../lib/pagewren/pagewren-ocr", "../ocr/pagewren-ocr"}) {
        const fs::path path = fs::path(appDir) / candidate;
        std::error_code error;
        // The error_code overload makes a missing folder count as not found instead of throwing;
        // appDir "/usr/bin" yields "/usr/lib/pagewren/pagewren-ocr" once normalised.
        if (fs::is_regular_file(path, error))
            return path.lexically_normal().string();
    }
    return "";
}

} // namespace pagewren
