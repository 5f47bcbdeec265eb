// The autostart entry as a copy of the installed desktop entry.
#include "app/Autostart.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace pagewren {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public test::HomeTest {};

// Each case writes its entry under its own prefix's share/applications and gives Autostart that
// prefix's bin folder, so the entry is found beside it. In the second case Hidden is dropped and
// the switch turned to true, while the action group stays as it was.
TEST_F(AutostartTest, TheEntryIsTheInstalledOneSwitchedOn)
{
    const std::string installed = test::readFile(
        test::testDataDir() / "../../resources/desktop/com.tallowmere.Pagewren.desktop");
    struct Case {
        const char* name;
        std::string entry;
        std::string expected;
    };
    const Case cases[] = {
        {"as installed", installed, installed + "X-GNOME-Autostart-enabled=true\n"},
        {"switched off before",
         "[Desktop Entry]\nType=Application\nName=Pagewren\nExec=pagewren\nHidden=true\n"
         "X-GNOME-Autostart-enabled=false\n\n[Desktop Action Scan]\nName=Scan\nExec=pagewren\n",
         "[Desktop Entry]\nType=Application\nName=Pagewren\nExec=pagewren\n"
         "X-GNOME-Autostart-enabled=true\n\n[Desktop Action Scan]\nName=Scan\nExec=pagewren\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path prefix = home.root() / c.name;
        test::writeFile(prefix / "share/applications/com.tallowmere.Pagewren.desktop", c.entry);
        fs::create_directories(prefix / "bin");
        Autostart autostart(QString::fromStdString((prefix / "bin").string() + "/"),
                            QStringLiteral("/usr/bin/pagewren"));
        EXPECT_EQ(autostart.entryText().toStdString(), c.expected);
    }
}

TEST_F(AutostartTest, WithoutAnInstalledEntryItRunsTheProgramByItsPath)
{
    // No installed entry exists under the test root, so the generated entry runs the given path,
    // quoted and with its inner double quotes backslash-escaped.
    Autostart autostart(QString::fromStdString(home.root().string()),
                        QStringLiteral("/home/a \"b\"/pagewren"));
    const std::string text = autostart.entryText().toStdString();
    EXPECT_NE(text.find("\nExec=\"/home/a \\\"b\\\"/pagewren\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
}

TEST_F(AutostartTest, AnEntrySwitchedOffDoesNotCount)
{
    const fs::path file = home.config() / "autostart" / "com.tallowmere.Pagewren.desktop";
    // With no file written yet, enabled() is false.
    EXPECT_FALSE(Autostart::enabled());
    // Hidden=true or the switch at false turn it off, but only inside [Desktop Entry]; the same
    // key in another group does not count.
    for (const auto& [text, on] :
         {std::pair{"[Desktop Entry]\nExec=pagewren\n", true},
          {"[Desktop Entry]\nExec=pagewren\nHidden=true\n", false},
          {"[Desktop Entry]\nExec=pagewren\nX-GNOME-Autostart-enabled=false\n", false},
          {"[Desktop Entry]\nExec=pagewren\n[Other]\nHidden=true\n", true}}) {
        SCOPED_TRACE(text);
        test::writeFile(file, text);
        EXPECT_EQ(Autostart::enabled(), on);
    }
}

} // namespace
} // namespace pagewren
