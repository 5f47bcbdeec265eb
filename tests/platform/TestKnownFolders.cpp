/*
 * Checks KnownFolders on Windows against what SHGetKnownFolderPath reports for the same folders.
 * TestHome redirects TMP and TEMP, so the temp cases can move them to drive roots or to a folder
 * with a non-ANSI name. The last test checks that CFileDir reports the same folders, with a
 * trailing backslash added.
 */
#include "platform/KnownFolders.h"

#include "TestHome.h"
#include "platform/Files.h"
#include "platform/win/WideText.h"
#include "util/FileDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using test::HomeTest;

// Deleter for the string that SHGetKnownFolderPath allocates with the COM task allocator.
struct TaskMemFree {
    void operator()(wchar_t* memory) const { ::CoTaskMemFree(memory); }
};

// The shell's own answer, to hold ours against.
std::string shellFolder(REFKNOWNFOLDERID id)
{
    wchar_t* path = nullptr;
    // EXPECT rather than ASSERT lets a failed call go on; a null path then becomes an empty
    // string.
    EXPECT_EQ(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path), S_OK);
    // Owns the buffer even when the call failed. It is freed only after the return expression has
    // converted it.
    const std::unique_ptr<wchar_t, TaskMemFree> owner(path);
    return path ? Utf8FromWide(path) : std::string();
}

class KnownFoldersTest : public HomeTest {
protected:
    KnownFolders folders;
};

TEST_F(KnownFoldersTest, TheShellsFolders)
{
    EXPECT_EQ(folders.desktop(), shellFolder(FOLDERID_Desktop));
    EXPECT_EQ(folders.home(), shellFolder(FOLDERID_Profile));
    // Settings is the roaming application data folder plus the program's own folder name.
    EXPECT_EQ(folders.settings(), shellFolder(FOLDERID_RoamingAppData) + "\\Pagewren");
    // TestHome points TMP at its own folder, as a user may.
    EXPECT_EQ(folders.temp(), PathText(home.temp()));

    // Settings is left out of these checks, so it need not exist yet. The other three must be
    // absolute existing folders with no trailing backslash.
    for (const std::string& folder : {folders.desktop(), folders.home(), folders.temp()}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(FilePath(folder).is_absolute());
        EXPECT_TRUE(fs::is_directory(FilePath(folder)));
        EXPECT_NE(folder.back(), '\\');
    }
}

TEST_F(KnownFoldersTest, TempIsNeverADriveRoot)
{
    // Both variables are set to a drive root, so neither can serve as the temp folder and the
    // fallback is taken.
    for (const char* root : {"C:\\", "Z:\\"}) {
        home.setVariable("TMP", std::string(root));
        home.setVariable("TEMP", std::string(root));
        EXPECT_EQ(folders.temp(), shellFolder(FOLDERID_LocalAppData) + "\\Temp") << root;
    }
}

TEST_F(KnownFoldersTest, TempFolderOfAnyName)
{
    // Greek and Japanese: outside every ANSI code page.
    const fs::path named = home.temp() / FilePath("\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 "
                                                  "\xE6\x97\xA5\xE6\x9C\xAC");
    fs::create_directories(named);
    // The trailing backslash given here must not appear in the result.
    home.setVariable("TMP", PathText(named) + "\\");
    EXPECT_EQ(folders.temp(), PathText(named));
}

TEST_F(KnownFoldersTest, FileDirSpeaksWindowsHere)
{
    CFileDir fileDir;
    EXPECT_EQ(fileDir.style(), PathStyle::Windows);
    // Unlike KnownFolders, CFileDir ends its folders with a backslash.
    EXPECT_EQ(fileDir.GetDesktopFolder(), shellFolder(FOLDERID_Desktop) + "\\");
    EXPECT_EQ(fileDir.GetTempFolder(), PathText(home.temp()) + "\\");
}

} // namespace
} // namespace pagewren
