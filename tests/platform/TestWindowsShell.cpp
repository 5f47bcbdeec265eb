/*
 * Tests WindowsShell's trash and show operations on real folders under TestHome. The trash tests
 * check the outcome through the shell itself. recycleBin() binds to the recycle bin folder through
 * COM and reads two display columns of each item: its name and the folder it came from. A refused
 * move must leave the files and the bin's listing as they were.
 */
#include "platform/WindowsShell.h"

#include "TestHome.h"
#include "platform/Files.h"
#include "platform/win/WideText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using test::HomeTest;
using test::writeFile;

// Greek and Japanese: outside every ANSI code page.
constexpr const char* kWorldName =
    "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC";

// Releases a COM interface when it goes out of scope. out() hands the pointer slot to a call that
// creates the object; the destructor skips Release while the slot is null.
template <typename T>
struct Released {
    T* object = nullptr;
    ~Released()
    {
        if (object)
            object->Release();
    }
    T** out() { return &object; }
    T* operator->() const { return object; }
};

// GetDetailsOf returns the column as a STRRET. StrRetToStrW turns it into a task-allocated wide
// string, which is freed after conversion to UTF-8. Any failure gives an empty string.
std::string text(IShellFolder2& folder, PCUITEMID_CHILD item, UINT column)
{
    SHELLDETAILS details{};
    if (FAILED(folder.GetDetailsOf(item, column, &details)))
        return {};
    wchar_t* value = nullptr;
    if (FAILED(::StrRetToStrW(&details.str, item, &value)) || !value)
        return {};
    const std::string result = Utf8FromWide(value);
    ::CoTaskMemFree(value);
    return result;
}

// What the recycle bin shows: each item's name with its original folder, the information the
// bin restores an item by.
std::multimap<std::string, std::string> recycleBin()
{
    // S_FALSE, meaning already initialized, also counts as success and must be balanced by
    // CoUninitialize. A failure such as a different apartment mode must not be.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::multimap<std::string, std::string> items;
    {
        Released<IShellFolder> desktop;
        EXPECT_EQ(::SHGetDesktopFolder(desktop.out()), S_OK);
        PIDLIST_ABSOLUTE binItem = nullptr;
        // CSIDL_BITBUCKET is the recycle bin.
        EXPECT_EQ(::SHGetSpecialFolderLocation(nullptr, CSIDL_BITBUCKET, &binItem), S_OK);
        Released<IShellFolder2> bin;
        EXPECT_EQ(desktop->BindToObject(binItem, nullptr, IID_IShellFolder2,
                                        reinterpret_cast<void**>(bin.out())),
                  S_OK);
        ::ILFree(binItem);
        Released<IEnumIDList> list;
        // When the bind failed, bin stays null and the result is empty.
        if (bin.object &&
            bin->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, list.out()) == S_OK) {
            PITEMID_CHILD item = nullptr;
            while (list->Next(1, &item, nullptr) == S_OK) {
                // Column 0 is the item's name and column 1 its original folder. A multimap keeps
                // items that share a name.
                items.emplace(text(*bin.object, item, 0), text(*bin.object, item, 1));
                ::ILFree(item);
            }
        }
    }
    if (SUCCEEDED(com))
        ::CoUninitialize();
    return items;
}

class WindowsShellTest : public HomeTest {
protected:
    WindowsShell shell;
};

TEST_F(WindowsShellTest, TrashTakesTheFolderWithItsContentsAndKeepsWhereItWas)
{
    // A plain name and a name outside every ANSI code page, each passed with a trailing backslash.
    for (const std::string& name : {std::string("job"), std::string(kWorldName)}) {
        SCOPED_TRACE(name);
        const fs::path job = home.work() / FilePath(name);
        writeFile(job / "img_001.tif", "page");
        writeFile(job / "sub" / "notes.txt", "notes");

        ASSERT_TRUE(shell.moveToTrash(PathText(job) + "\\"));
        EXPECT_FALSE(fs::exists(job));
        // Only the named folder may go, not its parent.
        EXPECT_TRUE(fs::is_directory(home.work()));
        const auto items = recycleBin();
        const auto found = items.find(name);
        ASSERT_NE(found, items.end()) << items.size() << " items in the recycle bin";
        EXPECT_EQ(fs::path(FilePath(found->second)), home.work());
    }
}

TEST_F(WindowsShellTest, TrashRefusesWhatIsNotThereOrCannotComeBack)
{
    const auto binBefore = recycleBin();
    writeFile(home.work() / "keep.txt", "x");
    const fs::path deep = [&] {
        std::string folder = PathText(home.work());
        // Appends 50-character folders until the path reaches 300 characters. For example, a
        // 40-character work path gains six of them, 40 + 6 × 51 = 346.
        while (folder.size() < 300) {
            folder = PathText(FilePath(folder) / std::string(50, 'd'));
            fs::create_directory(FilePath(folder));
        }
        return FilePath(folder);
    }();
    writeFile(deep / "page.tif", "page");
    const std::string drive = PathText(home.work().root_path());
    for (const std::string& path :
         {std::string(), PathText(home.work() / "missing"), drive, PathText(deep)}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(shell.moveToTrash(path));
    }
    // Nothing was lost on the way.
    EXPECT_TRUE(fs::exists(home.work() / "keep.txt"));
    EXPECT_TRUE(fs::exists(deep / "page.tif"));
    // Comparing whole multimaps catches any item added by a refused call.
    EXPECT_EQ(recycleBin(), binBefore);
}

TEST_F(WindowsShellTest, NothingIsShownForWhatIsNotThere)
{
    const std::string missing = PathText(home.work() / FilePath(kWorldName));
    EXPECT_FALSE(shell.revealFile(missing));
    EXPECT_FALSE(shell.openFolder(missing));
    EXPECT_FALSE(shell.showHelp(missing));
    writeFile(home.work() / "file.txt", "x");
    // An existing path that is a file is still refused by openFolder.
    EXPECT_FALSE(shell.openFolder(PathText(home.work() / "file.txt")));
}

} // namespace
} // namespace pagewren
