/*
 * Checks that XdgFolders derives its folders from the live process environment through
 * SystemEnvironment. The tests change HOME, TMPDIR and XDG_CONFIG_HOME through TestHome, and write
 * user-dirs.dirs files. Unusable values fall back to /tmp and $HOME/.config. Trailing slashes are
 * dropped. Paths keep their bytes unchanged, UTF-8 or not.
 */
#include "platform/SystemEnvironment.h"
#include "platform/XdgFolders.h"

#include "TestHome.h"

#include <gtest/gtest.h>

namespace pagewren {
namespace {

using test::HomeTest;

class XdgFoldersTest : public HomeTest {
protected:
    SystemEnvironment environment;
    // Declared after environment, which it is built from, so environment is constructed first.
    XdgFolders folders{environment};
};

TEST_F(XdgFoldersTest, FollowTheEnvironment)
{
    // The same folders object is reused after setVariable in later tests, so each call must read
    // the environment afresh.
    EXPECT_EQ(folders.home(), home.home().string());
    EXPECT_EQ(folders.temp(), home.temp().string());
    EXPECT_EQ(folders.settings(), home.config().string() + "/pagewren");
    EXPECT_EQ(folders.desktop(), home.home().string() + "/Desktop");
}

TEST_F(XdgFoldersTest, DesktopFollowsUserDirs)
{
    test::writeFile(home.config() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(folders.desktop(), home.home().string() + "/Schreibtisch");
}

TEST_F(XdgFoldersTest, UnusableVariablesNeverGiveTheRoot)
{
    struct Case {
        const char* tmpdir;
        const char* configHome;
    };
    // Empty, root and relative values are all rejected: temp falls back to /tmp and settings to
    // $HOME/.config.
    for (const auto& c : {Case{"", ""}, Case{"/", "/"}, Case{"relative/tmp", "relative/config"}}) {
        home.setVariable("TMPDIR", std::string(c.tmpdir));
        home.setVariable("XDG_CONFIG_HOME", std::string(c.configHome));
        EXPECT_EQ(folders.temp(), "/tmp") << "TMPDIR=" << c.tmpdir;
        EXPECT_EQ(folders.settings(), home.home().string() + "/.config/pagewren")
            << "XDG_CONFIG_HOME=" << c.configHome;
    }
    // An unset TMPDIR gives the same fallback.
    home.setVariable("TMPDIR", std::nullopt);
    EXPECT_EQ(folders.temp(), "/tmp");
}

TEST_F(XdgFoldersTest, TrailingSeparatorsAreDropped)
{
    // Both trailing slashes go, not just one.
    home.setVariable("TMPDIR", home.temp().string() + "//");
    EXPECT_EQ(folders.temp(), home.temp().string());
}

TEST_F(XdgFoldersTest, FoldersKeepBytesThatAreNotUtf8)
{
    // "J\xF6rg" is Latin-1, as older systems and copied home folders have it.
    const std::string latin1Home = home.root().string() + "/J\xF6rg";
    home.setVariable("HOME", latin1Home);
    // With XDG_CONFIG_HOME unset, settings and user-dirs.dirs are looked up under $HOME/.config.
    home.setVariable("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(folders.home(), latin1Home);
    EXPECT_EQ(folders.settings(), latin1Home + "/.config/pagewren");
    EXPECT_EQ(folders.desktop(), latin1Home + "/Desktop");

    test::writeFile(
        latin1Home + "/.config/user-dirs.dirs",
        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau \xE9t\xE9\"\n");
    EXPECT_EQ(folders.desktop(), latin1Home + "/Bureau \xE9t\xE9");

    const std::string latin1Config = home.root().string() + "/Configura\xE7\xE3o";
    home.setVariable("XDG_CONFIG_HOME", latin1Config);
    // An absolute desktop path is taken as written, minus its trailing slash.
    test::writeFile(latin1Config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/\xC5rhus/\"\n");
    EXPECT_EQ(folders.settings(), latin1Config + "/pagewren");
    EXPECT_EQ(folders.desktop(), "/srv/\xC5rhus");
}

TEST_F(XdgFoldersTest, UserDirsAsXdgUserDirsWritesThem)
{
    struct Case {
        const char* text;
        std::string desktop; // "" stands for $HOME/Desktop
    };
    const std::string h = home.home().string();
    // Cases: other keys are ignored, the last assignment wins, backslash escapes are removed,
    // $HOME/ alone gives the home folder, relative and root paths fall back, and CRLF line ends
    // are accepted.
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", h + "/Desk"},
        {"XDG_DESKTOP_DIR=\"/data/desk/\"\n", "/data/desk"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", ""},
        {"XDG_DESKTOP_DIR=\"$HOME/One\"\nXDG_DESKTOP_DIR=\"$HOME/Two\"\n", h + "/Two"},
        {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\" \\$x\"\n", h + "/My \"Desk\" $x"},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", h},
        {"XDG_DESKTOP_DIR=\"relative\"\n", ""},
        {"XDG_DESKTOP_DIR=\"/\"\n", ""},
        {"XDG_DESKTOP_DIR=\"$HOME/CRLF\"\r\n", h + "/CRLF"},
        {"# XDG_DESKTOP_DIR=\"$HOME/Commented\"\n", ""},
    };
    for (const Case& c : cases) {
        test::writeFile(home.config() / "user-dirs.dirs", c.text);
        // An empty expected desktop stands for the default $HOME/Desktop.
        EXPECT_EQ(folders.desktop(), c.desktop.empty() ? h + "/Desktop" : c.desktop) << c.text;
    }
}

} // namespace
} // namespace pagewren
