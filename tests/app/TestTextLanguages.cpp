// The languages of searchable PDFs: what a first start chooses and how the menu names them.
#include "app/TextLanguages.h"

#include <gtest/gtest.h>

namespace pagewren {
namespace {

// Each case pairs the installed language codes and a desktop locale with the list a first start is
// expected to choose. SCOPED_TRACE puts the case's name into any failure message.
TEST(TextLanguages, AFirstStartChoosesTheLocaleLanguageElseEnglish)
{
    struct Case {
        const char* name;
        StringList installed;
        QLocale locale;
        StringList chosen;
    };
    // As these cases expect, only installed codes are ever chosen. A locale whose language is
    // missing falls back to eng. A language with several installed scripts yields all of them.
    // With neither the locale's language nor eng installed, the result is empty.
    const Case cases[] = {
        {"German desktop", {"deu", "eng", "fra"}, QLocale(QLocale::German), {"deu"}},
        {"German missing", {"eng", "fra"}, QLocale(QLocale::German), {"eng"}},
        {"French (the B code)", {"eng", "fre"}, QLocale(QLocale::French), {"fre"}},
        {"English desktop", {"deu", "eng"}, QLocale(QLocale::English), {"eng"}},
        {"Chinese scripts",
         {"chi_sim", "chi_tra", "eng"},
         QLocale(QLocale::Chinese),
         {"chi_sim", "chi_tra"}},
        {"neither installed", {"fra"}, QLocale(QLocale::German), {}},
        {"nothing installed", {}, QLocale(QLocale::English), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DefaultLanguages(c.installed, c.locale), c.chosen);
    }
}

TEST(TextLanguages, NamesAreTheLanguagesOwn)
{
    EXPECT_EQ(LanguageName("eng"), "English");
    EXPECT_EQ(LanguageName("deu"), "Deutsch");
    EXPECT_EQ(LanguageName("fra"), "Français");
    // Only the last six characters are compared, so this pins the suffix that marks the script and
    // leaves the language's own name open.
    EXPECT_EQ(LanguageName("chi_sim").substr(LanguageName("chi_sim").size() - 6), " (sim)");
    EXPECT_EQ(LanguageName("xyz"), "xyz") << "unknown codes are shown as they are";
}

TEST(TextLanguages, TheStoredFormJoinsWithPlus)
{
    EXPECT_EQ(JoinLanguages({"deu", "eng"}), "deu+eng");
    EXPECT_EQ(JoinLanguages({}), "");
    EXPECT_EQ(SplitLanguages("deu+eng"), (StringList{"deu", "eng"}));
    // Empty parts from a leading, doubled or trailing plus sign are dropped rather than kept as
    // empty codes.
    EXPECT_EQ(SplitLanguages("+eng++"), (StringList{"eng"}));
    EXPECT_EQ(SplitLanguages(""), StringList{});
}

} // namespace
} // namespace pagewren
