/*
 * Tests CFileDir's file listing, folder deletion to the trash and folder lookups, in both path
 * styles. FileListTest makes a job folder in the test's work area and pins the default locale to
 * C. Each case gives GetFileList a folder plus a wildcard pattern spelled for the style under test
 * and compares the full paths returned, with a trailing "+" marking subfolders when folders are
 * asked for. DeleteFolderTest checks what lands in the trash under the test's data folder.
 * FoldersTest sets variables through the home fixture and checks the folders derived from them,
 * and FakePlatform stands in where a program path, a desktop or a folder browser is needed.
 */
#include "util/FileDir.h"

#include "FakePlatform.h"
#include "TestHome.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/ProgramInfo.h"
#include "util/Error.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using test::HomeTest;
using test::writeFile;

// The same path spelled with backslashes, as the Windows style sees it on this system.
std::string windowsSpelling(const fs::path& path)
{
    // Only the separators change: a path /w/job becomes \w\job, which the Windows style must still
    // resolve on this system.
    auto text = PathText(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// The same path spelled with slashes, as the native style sees it (on Windows too).
std::string nativeSpelling(const fs::path& path)
{
    // C:\w\job becomes C:/w/job, the spelling the native style returns.
    auto text = PathText(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// m_previous is initialised before the constructor body runs, so the old default is saved before
// the new one is set; nested guards therefore unwind in reverse order.
class LocaleGuard {
public:
    explicit LocaleGuard(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleGuard() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

class FileListTest : public HomeTest {
protected:
    // Members are built in declaration order: the C locale guard after the HomeTest base, and job
    // before the body creates its folder.
    FileListTest() : job(home.work() / "job") { fs::create_directories(job); }

    // Each file holds one byte, since only the names matter to the listing.
    void touch(const std::string& name) { writeFile(job / FilePath(name), "x"); }

    // The collation tests and CI run in, whatever the machine's locale.
    LocaleGuard cLocale{QLocale::c()};
    fs::path job;
    // Two listers over the same folders, differing only in path style.
    CFileDir native{PathStyle::Native};
    CFileDir windows{PathStyle::Windows};
};

// Sorting ignores case but compares character by character, so img_10 comes before img_2 and
// IMG_3.TIF sorts among the lower-case names. The Windows pattern *.tif also takes .TIF and leaves
// out notes.txt.
TEST_F(FileListTest, SortedIgnoringCaseWithoutNumericOrderInEveryLocale)
{
    for (const auto* name : {"img_2.tif", "IMG_3.TIF", "img_10.tif", "img_1.tif", "notes.txt"})
        touch(name);
    // A trailing backslash joins the folder to the pattern in Windows spelling.
    const auto folder = windowsSpelling(job) + "\\";
    const StringList expected{folder + "img_1.tif", folder + "img_10.tif", folder + "img_2.tif",
                              folder + "IMG_3.TIF"};
    // The C locale is what tests and CI run in; the others use the full collation.
    for (const auto& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::German, QLocale::Germany)}) {
        const LocaleGuard guard(locale);
        EXPECT_EQ(windows.GetFileList(folder + "*.tif", false), expected)
            << locale.name().toStdString();
    }
}

// Native matching keeps case, so *.tif leaves out IMG_3.TIF, img* finds only img_10.tif and IMG*
// only IMG_3.TIF, yet A.tif and a.tif still sort next to each other.
TEST_F(FileListTest, NativeMatchesCaseSensitivelyButSortsIgnoringCase)
{
    for (const auto* name : {"b.tif", "IMG_3.TIF", "img_10.tif", "A.tif", "a.tif"})
        touch(name);
    const auto folder = nativeSpelling(job) + "/";
#ifdef _WIN32 // names that differ only in case are one file here: "a.tif" opened "A.tif" again
    const StringList tifs{folder + "A.tif", folder + "b.tif", folder + "img_10.tif"};
#else
    const StringList tifs{folder + "A.tif", folder + "a.tif", folder + "b.tif",
                          folder + "img_10.tif"};
#endif
    EXPECT_EQ(native.GetFileList(folder + "*.tif", false), tifs);
    EXPECT_EQ(native.GetFileList(folder + "img*", false), (StringList{folder + "img_10.tif"}));
    EXPECT_EQ(native.GetFileList(folder + "IMG*", false), (StringList{folder + "IMG_3.TIF"}));
}

// Native *.* needs a dot, so README is left out, while the Windows style's *.* takes every name.
// x.tiff matches *.* but not *.tif, *1* finds both names containing a 1, and IMG_*.TIF in the
// Windows style ignores case.
TEST_F(FileListTest, Wildcards)
{
    for (const auto* name : {"img_1.tif", "img_10.tif", "\xc3\xa9.tif", "README", "x.tiff"})
        touch(name);
    const auto n = nativeSpelling(job) + "/";
    const auto w = windowsSpelling(job) + "\\";
    struct Case {
        CFileDir& dir;
        std::string pattern;
        StringList expected;
    };
    const Case cases[] = {
        {native, n + "img_?.tif", {n + "img_1.tif"}},
        {native, n + "?.tif", {n + "\xc3\xa9.tif"}}, // "?" is one character, not one byte
        {native, n + "*.tif", {n + "img_1.tif", n + "img_10.tif", n + "\xc3\xa9.tif"}},
        {native, n + "*.*", {n + "img_1.tif", n + "img_10.tif", n + "x.tiff", n + "\xc3\xa9.tif"}},
        {native, n + "README", {n + "README"}},
        {native, n + "*1*", {n + "img_1.tif", n + "img_10.tif"}},
        {windows, w + "IMG_*.TIF", {w + "img_1.tif", w + "img_10.tif"}},
        {windows,
         w + "*.*",
         {w + "img_1.tif", w + "img_10.tif", w + "README", w + "x.tiff", w + "\xc3\xa9.tif"}},
        {windows, w + "\xc3\x89.TIF", {w + "\xc3\xa9.tif"}},
    };
    for (const auto& c : cases) {
        auto found = c.dir.GetFileList(c.pattern, false);
        EXPECT_EQ(found, c.expected) << c.pattern;
    }
}

#ifndef _WIN32 // names are bytes only outside Windows
// J?rg matches both names, since the single odd byte in each counts as one character. The Windows
// style matches the upper-case ASCII part of J…RG.TIF against rg.tif and leaves the odd byte
// unchanged.
TEST_F(FileListTest, NamesThatAreNotUtf8KeepTheirBytes)
{
    // Latin-1 names, as older systems and copied folders have them. Each byte that is no UTF-8
    // counts as a character of its own: one such name never matches another.
    const auto folder = job / "J\xF6rg";
    for (const char* name : {"J\xF6rg.tif", "J\xE9rg.tif", "img_1.tif"})
        writeFile(folder / name, "x");
    // string() gives the raw bytes, the form the native style must return unchanged.
    const auto n = folder.string() + "/";
    const auto w = windowsSpelling(folder) + "\\";
    struct Case {
        CFileDir& dir;
        std::string pattern;
        StringList expected;
    };
    const Case cases[] = {
        {native, n + "*.tif", {n + "img_1.tif", n + "J\xE9rg.tif", n + "J\xF6rg.tif"}},
        {native, n + "J\xF6rg.tif", {n + "J\xF6rg.tif"}},
        {native, n + "J\xF6*", {n + "J\xF6rg.tif"}},
        {native, n + "J?rg.tif", {n + "J\xE9rg.tif", n + "J\xF6rg.tif"}},
        {windows, w + "J\xF6RG.TIF", {w + "J\xF6rg.tif"}},
        {windows, w + "*.*", {w + "img_1.tif", w + "J\xE9rg.tif", w + "J\xF6rg.tif"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.dir.GetFileList(c.pattern, false), c.expected) << c.pattern;
}
#endif

#ifndef _WIN32 // permission bits and links
// Only sub is treated as a folder: with folders requested it appears as sub+, and without them it
// drops out, while .cache, locked and link stay in both lists as files. Names beginning with a dot
// sort first.
TEST_F(FileListTest, OnlyPlainFoldersAreFolders)
{
    touch("a.tif");
    touch(".hidden.tif");
    fs::create_directories(job / "sub");
    fs::create_directories(job / ".cache");
    fs::create_directories(job / "locked");
    // Removing every write bit makes locked read-only.
    fs::permissions(job / "locked",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::create_directory_symlink(job / "sub", job / "link");
    const auto f = job.string() + "/";
    // Folders that are hidden, read-only or links are listed like files.
    EXPECT_EQ(native.GetFileList(f + "*", true),
              (StringList{f + ".cache", f + ".hidden.tif", f + "a.tif", f + "link", f + "locked",
                          f + "sub+"}));
    EXPECT_EQ(native.GetFileList(f + "*", false),
              (StringList{f + ".cache", f + ".hidden.tif", f + "a.tif", f + "link", f + "locked"}));

    const auto w = windowsSpelling(job) + "\\";
    EXPECT_EQ(windows.GetFileList(w + "*", true),
              (StringList{w + ".cache", w + ".hidden.tif", w + "a.tif", w + "link", w + "locked",
                          w + "sub+"}));
}
#else
// sub gains its + only when folders are asked for, while hidden and system stay in both lists.
TEST_F(FileListTest, OnlyPlainFoldersAreFolders)
{
    touch("a.tif");
    for (const char* name : {"sub", "hidden", "system"})
        fs::create_directories(job / name);
    // Any attribute beside the folder's own makes it a file here, as in Explorer's old lists.
    ASSERT_TRUE(::SetFileAttributesW((job / "hidden").c_str(),
                                     FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesW((job / "system").c_str(),
                                     FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM));
    const auto w = windowsSpelling(job) + "\\";
    EXPECT_EQ(windows.GetFileList(w + "*", true),
              (StringList{w + "a.tif", w + "hidden", w + "sub+", w + "system"}));
    EXPECT_EQ(windows.GetFileList(w + "*", false),
              (StringList{w + "a.tif", w + "hidden", w + "system"}));
}
#endif

// The doubled separator before the pattern is merged, so the result reads job/a.tif with a single
// slash.
TEST_F(FileListTest, SeparatorsBeforeTheNameAreCollapsed)
{
    touch("a.tif");
    EXPECT_EQ(native.GetFileList(job.string() + "//*.tif", false),
              StringList{job.string() + "/a.tif"});
}

// Each case gives an empty list without failing: a missing folder, a pattern that matches nothing,
// a file used as a folder, and a path ending in a separator with no pattern after it.
TEST_F(FileListTest, NothingToListGivesAnEmptyList)
{
    touch("a.tif");
    for (const auto& pattern :
         {home.work() / "missing" / "*.tif", job / "*.png", job / "a.tif" / "*", job / ""}) {
        EXPECT_TRUE(native.GetFileList(pattern.string(), true).empty()) << pattern;
    }
}

#ifndef _WIN32 // permission bits and links
// Unlike a missing folder, a folder that exists but cannot be opened throws Error and is reported
// once through OnError with the text FileDir:GetFileList.
TEST_F(FileListTest, AFolderThatCannotBeReadIsAFailureNotAnEmptyList)
{
    // A link to itself cannot be opened, whoever runs the test.
    fs::create_directory_symlink(job / "loop", job / "loop");
    std::vector<std::string> texts;
    native.OnError = [&texts](CFileDir&, const std::exception&, const std::string& text) {
        texts.push_back(text);
    };
    EXPECT_THROW(native.GetFileList((job / "loop" / "*.tif").string(), false), Error);
    EXPECT_EQ(texts, std::vector<std::string>{"FileDir:GetFileList"});
}
#endif

// A pattern without a folder is searched in the folder of the program's file, taken from the
// fake's program path, so *.htm finds Pagewren.htm next to it.
TEST_F(FileListTest, BareNamesAreSearchedInTheProgramFolder)
{
    test::FakePlatform fake;
    fake.program.path = (job / "pagewren").string();
    touch("pagewren");
    touch("Pagewren.htm");
    CFileDir dir(PathStyle::Native, fake.platform);
    EXPECT_EQ(dir.GetFileList("*.htm", false), StringList{nativeSpelling(job) + "/Pagewren.htm"});
}

class DeleteFolderTest : public HomeTest {
protected:
    // A missing files folder counts as an empty trash, since nothing may have been trashed yet.
    fs::path trash() const { return home.data() / "Trash"; }
    bool trashIsEmpty() const
    {
        return !fs::exists(trash() / "files") || fs::is_empty(trash() / "files");
    }

    CFileDir native{PathStyle::Native};
};

#ifndef _WIN32 // the freedesktop trash
// The folder keeps its name and its tree inside Trash/files, and an info file named after it
// records its original path; a trailing slash on the argument is accepted.
TEST_F(DeleteFolderTest, MovesTheFolderWithItsContentsToTheTrash)
{
    const auto job = home.work() / "20240101120000";
    writeFile(job / "img_001.tif", "page");
    writeFile(job / "sub" / "note.txt", "note");

    EXPECT_TRUE(native.DeleteFolder(job.string() + "/"));

    EXPECT_FALSE(fs::exists(job));
    EXPECT_EQ(test::readFile(trash() / "files" / "20240101120000" / "img_001.tif"), "page");
    EXPECT_EQ(test::readFile(trash() / "files" / "20240101120000" / "sub" / "note.txt"), "note");
    const auto info = test::readFile(trash() / "info" / "20240101120000.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
    EXPECT_NE(info.find("Path=" + job.string()), std::string::npos) << info;
}
#endif

#ifndef _WIN32 // names are bytes only outside Windows
// XDG_DATA_HOME is moved into a Latin-1 folder, so the trash path itself is not UTF-8. The inner
// job is deleted first, then its parent with a trailing slash, and the parent's odd byte survives
// in the trash.
TEST_F(DeleteFolderTest, FolderNamesThatAreNotUtf8)
{
    // A Latin-1 folder name, with the trash in such a folder too.
    const auto data = home.root() / "D\xE9p\xF4t";
    home.setVariable("XDG_DATA_HOME", data.string());
    const auto parent = home.work() / "J\xF6rg";
    const auto job = parent / "20240101120000";
    writeFile(job / "img_001.tif", "page");

    EXPECT_TRUE(native.DeleteFolder(job.string()));
    EXPECT_FALSE(fs::exists(job));
    EXPECT_EQ(test::readFile(data / "Trash" / "files" / "20240101120000" / "img_001.tif"), "page");

    EXPECT_TRUE(native.DeleteFolder(parent.string() + "/"));
    EXPECT_FALSE(fs::exists(parent));
    EXPECT_TRUE(fs::is_directory(data / "Trash" / "files" / "J\xF6rg"));
}
#endif

#ifndef _WIN32 // the freedesktop trash
// Six levels of 60 characters each take the path past 400 bytes. The native style still trashes
// it, and the Windows style accepts this system's path in backslashes with a trailing separator.
TEST_F(DeleteFolderTest, WorksForLongPathsInBothStyles)
{
    auto deep = home.work();
    for (int i = 0; i < 6; ++i)
        deep /= std::string(60, static_cast<char>('a' + i));
    writeFile(deep / "img_001.tif", "page");
    ASSERT_GT(deep.string().size(), 400U);
    EXPECT_TRUE(native.DeleteFolder(deep.string()));
    EXPECT_FALSE(fs::exists(deep));

    const auto other = home.work() / "other";
    fs::create_directories(other);
    EXPECT_TRUE(CFileDir(PathStyle::Windows).DeleteFolder(windowsSpelling(other) + "\\"));
    EXPECT_FALSE(fs::exists(other));
}
#endif

#ifdef _WIN32
TEST_F(DeleteFolderTest, RecycleBinTakesAJobFolderButNotOneBeyondTheClassicLimit)
{
    const auto job = home.work() / "20240101120000";
    writeFile(job / "img_001.tif", "page");
    CFileDir windowsStyle;
    EXPECT_TRUE(windowsStyle.DeleteFolder(PathText(job) + "\\"));
    EXPECT_FALSE(fs::exists(job));

    // The shell's file operation cannot reach such a folder: it stays, and nothing is lost.
    std::string deep = PathText(home.work());
    // Adds 60-character levels until the path reaches 300 characters, creating each level on the
    // way, so the deep folder really exists when DeleteFolder refuses it.
    while (deep.size() < 300) {
        deep = PathText(FilePath(deep) / std::string(60, 'd'));
        fs::create_directory(FilePath(deep));
    }
    writeFile(FilePath(deep) / "img_001.tif", "page");
    EXPECT_FALSE(windowsStyle.DeleteFolder(deep));
    EXPECT_TRUE(fs::exists(FilePath(deep) / "img_001.tif"));
}
#endif

#ifndef _WIN32 // permission bits and links
// Every case returns false: empty and root paths, a file, a missing path, a link to a folder,
// paths with . or .. parts even when they resolve to the job folder, the home folder and its
// parent, and in the Windows style a root, a bare drive and a file. Afterwards the job, the file
// and the link all remain, and the trash holds nothing.
TEST_F(DeleteFolderTest, RefusesAnythingButARealFolder)
{
    const auto job = home.work() / "job";
    writeFile(job / "img_001.tif", "page");
    writeFile(home.work() / "file.txt", "x");
    fs::create_directory_symlink(job, home.work() / "link");

    struct Case {
        PathStyle style;
        std::string path;
    };
    const Case cases[] = {
        {PathStyle::Native, ""},
        {PathStyle::Native, "/"},
        {PathStyle::Native, "//"},
        {PathStyle::Native, (home.work() / "file.txt").string()},
        {PathStyle::Native, (home.work() / "missing").string()},
        {PathStyle::Native, (home.work() / "link").string()},
        {PathStyle::Native, (job / ".." / "job").string()},
        {PathStyle::Native, (job / ".").string()},
        {PathStyle::Native, home.home().string()},
        {PathStyle::Native, home.home().parent_path().string()},
        {PathStyle::Windows, ""},
        {PathStyle::Windows, "\\"},
        {PathStyle::Windows, "C:\\"},
        {PathStyle::Windows, "C:"},
        {PathStyle::Windows, windowsSpelling(home.work() / "file.txt")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(CFileDir(c.style).DeleteFolder(c.path)) << '"' << c.path << '"';

    EXPECT_TRUE(fs::exists(job / "img_001.tif"));
    EXPECT_TRUE(fs::exists(home.work() / "file.txt"));
    EXPECT_TRUE(fs::is_symlink(home.work() / "link"));
    EXPECT_TRUE(trashIsEmpty());
}
#endif

class FoldersTest : public HomeTest {};

// A 1000-character value comes back whole, and an unset variable reads as empty.
TEST_F(FoldersTest, EnvironmentValuesOfAnyLength)
{
    const std::string longValue(1000, 'v');
    home.setVariable("PAGEWREN_TEST_VALUE", longValue);
    CFileDir dir;
    EXPECT_EQ(dir.GetEnvVar("PAGEWREN_TEST_VALUE"), longValue);
    home.setVariable("PAGEWREN_TEST_VALUE", std::nullopt);
    EXPECT_EQ(dir.GetEnvVar("PAGEWREN_TEST_VALUE"), "");
}

#ifdef _WIN32
// A variable that the test's home leaves as Windows set it.
fs::path windowsVariable(const wchar_t* name)
{
    const wchar_t* value = ::_wgetenv(name);
    return value ? fs::path(value) : fs::path();
}
#endif

// Each case sets or unsets temp, TMPDIR and USERPROFILE and expects both folders with a trailing
// separator. The native style follows TMPDIR, falls back to the system temp folder when it is
// unset or empty, and always takes the settings folder as the profile. The Windows style tries
// temp, then TMPDIR, then the system folder. It takes USERPROFILE without doubling a separator
// already there, or else the home folder.
TEST_F(FoldersTest, TempAndProfileFoldersAreNeverTheRoot)
{
    const auto tmp = home.temp();
    // 450 characters long, showing the temp value is kept whole rather than cut to a fixed size.
    const std::string longTemp = "C:\\" + std::string(450, 't');
#ifdef _WIN32
    // TMPDIR means nothing here: the system's temp folder follows TMP, still the test's own. The
    // settings and the home are the Windows user's, which the variables under test do not move.
    const fs::path systemTemp = tmp;
    const fs::path settings = windowsVariable(L"APPDATA") / "Pagewren";
    const fs::path homeDir = windowsVariable(L"USERPROFILE");
    ASSERT_FALSE(homeDir.empty());
#else
    const fs::path systemTemp = "/tmp";
    const fs::path settings = home.config() / "pagewren";
    const fs::path homeDir = home.home();
#endif
    struct Case {
        PathStyle style;
        std::optional<std::string> temp, tmpdir, profile;
        std::string expectedTemp, expectedProfile;
    };
    const Case cases[] = {
        {PathStyle::Native, std::nullopt, PathText(tmp), std::nullopt, nativeSpelling(tmp) + "/",
         nativeSpelling(settings) + "/"},
        {PathStyle::Native, std::nullopt, std::nullopt, std::nullopt,
         nativeSpelling(systemTemp) + "/", nativeSpelling(settings) + "/"},
        {PathStyle::Native, std::string(""), std::string(""), std::string(""),
         nativeSpelling(systemTemp) + "/", nativeSpelling(settings) + "/"},
        {PathStyle::Windows, std::string("C:\\Temp"), PathText(tmp), std::string("C:\\Users\\me"),
         "C:\\Temp\\", "C:\\Users\\me\\"},
        {PathStyle::Windows, longTemp, PathText(tmp), std::string("C:\\Users\\me\\"),
         longTemp + "\\", "C:\\Users\\me\\"},
        {PathStyle::Windows, std::nullopt, PathText(tmp), std::nullopt, windowsSpelling(tmp) + "\\",
         windowsSpelling(homeDir) + "\\"},
        {PathStyle::Windows, std::string(""), std::nullopt, std::string(""),
         windowsSpelling(systemTemp) + "\\", windowsSpelling(homeDir) + "\\"},
    };
    for (const auto& c : cases) {
        home.setVariable("temp", c.temp);
        home.setVariable("TMPDIR", c.tmpdir);
        home.setVariable("USERPROFILE", c.profile);
        CFileDir dir(c.style);
        EXPECT_EQ(dir.GetTempFolder(), c.expectedTemp) << c.temp.value_or("(unset)");
        EXPECT_EQ(dir.GetUserProfileFolder(), c.expectedProfile) << c.profile.value_or("(unset)");
    }
}

// The test expects folder number 16 to give the desktop path without a separator, 40 the home
// folder and 5 nothing; GetDesktopFolder adds the separator. With the fake's desktop emptied, the
// desktop folder falls back to the fake home path.
TEST_F(FoldersTest, DesktopAndSpecialFolders)
{
#ifdef _WIN32
    // The shell's folders of the Windows user, which the test's home does not move.
    const auto homeDir = PathText(windowsVariable(L"USERPROFILE"));
    ASSERT_FALSE(homeDir.empty());
    const auto desktop = homeDir + "\\Desktop";
    const auto separator = "\\";
#else
    const auto homeDir = home.home().string();
    const auto desktop = homeDir + "/Desktop";
    const auto separator = "/";
#endif
    CFileDir dir;
    EXPECT_EQ(dir.GetSpecialFolder(16), desktop);
    EXPECT_EQ(dir.GetDesktopFolder(), desktop + separator);
    EXPECT_EQ(dir.GetSpecialFolder(40), homeDir);
    EXPECT_EQ(dir.GetSpecialFolder(5), "");

    test::FakePlatform fake;
    fake.folders.desktopPath = "";
    EXPECT_EQ(CFileDir(PathStyle::Native, fake.platform).GetDesktopFolder(),
              nativeSpelling(FilePath(fake.folders.homePath)) + "/");
}

#ifndef _WIN32 // permission bits and links
// Only the running program's own file has a version, four dotted numbers; a bare link name found
// from the current folder gives the same version, while another file, a missing path or an empty
// path gives an empty string.
TEST_F(FoldersTest, VersionOfTheProgramFileOnly)
{
    CFileDir dir;
    const auto program = Platform::system().program.executablePath();
    ASSERT_FALSE(program.empty());
    const auto version = dir.GetFileVersion(program);
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << version;
    fs::create_symlink(program, home.work() / "linked");
    EXPECT_EQ(dir.GetFileVersion("linked"), version);

    writeFile(home.work() / "other.bin", "x");
    EXPECT_EQ(dir.GetFileVersion((home.work() / "other.bin").string()), "");
    EXPECT_EQ(dir.GetFileVersion((home.work() / "missing").string()), "");
    EXPECT_EQ(dir.GetFileVersion(""), "");
}
#endif

// Without an answer the browse returns false and the path stays; with one the path is replaced.
// Both calls record the same title, and the starting path never appears in the recorded calls.
TEST(FileDirBrowse, ChosenFolderOrPathLeftAlone)
{
    test::FakePlatform fake;
    CFileDir dir(PathStyle::Native, fake.platform);
    std::string path = "/before";
    EXPECT_FALSE(dir.BrowseForFolder(path));
    EXPECT_EQ(path, "/before");
    fake.shell.browseAnswer = "/home/me/Scans";
    EXPECT_TRUE(dir.BrowseForFolder(path));
    EXPECT_EQ(path, "/home/me/Scans");
    EXPECT_EQ(fake.shell.calls,
              (std::vector<std::string>{"browse Select a folder", "browse Select a folder"}));
}

} // namespace
} // namespace pagewren
