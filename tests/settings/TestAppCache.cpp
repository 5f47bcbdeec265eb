/*
 * Tests the application's settings cache, TApplicationCache, with GoogleTest. Each test builds the
 * cache over XdgFolders, which reads the environment that HomeTest sets, and checks the exact
 * bytes of appcache.dat under the config folder. Setters change only memory. The file is written
 * by Save, by AutoSave when no OnChanged listener is set, or by running a SettingsWrite from
 * prepareSave and then passing it back to written. Many tests overwrite the file with Marker
 * behind the cache's back, so a file still equal to Marker shows that a call wrote nothing. The
 * tests also cover damaged or unreadable files, values XML cannot carry, and folder names that are
 * not UTF-8 or are very long.
 */
#include "settings/AppCache.h"

#include "platform/Files.h"
#include "platform/SystemEnvironment.h"
#include "platform/XdgFolders.h"
#include "util/Error.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// None of the cache's own writes produce this text, so it works as a witness. It is also
// well-formed, so a cache that loads it holds a "written" entry, and later saves carry that entry
// along.
const std::string Marker = "<AppCache><written>by hand</written></AppCache>";

// Members are set up in declaration order, and folders keeps a reference to environment, so
// environment must come first. The expected file path follows the fixed layout
// home.config()/pagewren/appcache.dat.
class AppCacheTest : public test::HomeTest {
protected:
    SystemEnvironment environment;
    XdgFolders folders{environment};
    fs::path settingsFolder = home.config() / "pagewren";
    fs::path file = settingsFolder / "appcache.dat";
};

// The constructor makes the settings folder but no file. Once AutoSave is on, one setter writes
// the whole table, including the sub path set earlier, with keys in alphabetical order.
TEST_F(AppCacheTest, FirstStartIsEmptyAndWritesNothingUntilAutoSave)
{
    TApplicationCache cache(folders);
    EXPECT_EQ(cache.CacheFile, file.string());
    EXPECT_TRUE(fs::is_directory(settingsFolder));
    EXPECT_EQ(cache.getOutputFolder(), "");
    EXPECT_EQ(cache.getSubPath(), "");
    EXPECT_EQ(cache.getDefaultDevice(), "");
    EXPECT_FALSE(cache.getAutoScan());
    EXPECT_FALSE(cache.getMinMsgDisplayed());
    EXPECT_EQ(cache.keptAsideFile(), "");

    cache.setSubPath("20240101120000");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(cache.getSubPath(), "20240101120000");

    cache.AutoSave = true;
    cache.setDefaultDevice("Scanner A");
    EXPECT_EQ(readFile(file), "<AppCache><default_device>Scanner A</default_device>"
                              "<sub_path>20240101120000</sub_path></AppCache>");
}

// Flags are stored as "1" and "0". Save writes the same text that ToXML returns, and a second
// cache on the same folders reads every value back, so getVar sees the raw "1".
TEST_F(AppCacheTest, TypedAccessorsUseTheirKeys)
{
    TApplicationCache cache(folders);
    cache.setAutoScan(true);
    cache.setMinMsgDisplayed(false);
    cache.setOutputFolder("/home/ann/PDF");
    cache.setSubPath("20240101120000");
    cache.setDefaultDevice("test:0");
    EXPECT_TRUE(cache.Save());
    const std::string expected = "<AppCache><auto_scan>1</auto_scan>"
                                 "<default_device>test:0</default_device>"
                                 "<min_msg_displayed>0</min_msg_displayed>"
                                 "<output_folder>/home/ann/PDF</output_folder>"
                                 "<sub_path>20240101120000</sub_path></AppCache>";
    EXPECT_EQ(readFile(file), expected);
    EXPECT_EQ(cache.ToXML(), expected);

    const TApplicationCache again(folders);
    EXPECT_TRUE(again.getAutoScan());
    EXPECT_FALSE(again.getMinMsgDisplayed());
    EXPECT_EQ(again.getOutputFolder(), "/home/ann/PDF");
    EXPECT_EQ(again.getSubPath(), "20240101120000");
    EXPECT_EQ(again.getDefaultDevice(), "test:0");
    EXPECT_EQ(again.getVar("auto_scan"), "1");
}

// These two switches read false while their keys are absent. Setting one to false afterwards
// stores "0" rather than removing the key.
TEST_F(AppCacheTest, CleaningSwitchesAreOffUntilTurnedOnAndKeptUnderTheirKeys)
{
    TApplicationCache cache(folders);
    EXPECT_FALSE(cache.getStraightenPages());
    EXPECT_FALSE(cache.getLeaveOutBlankPages());
    cache.setStraightenPages(true);
    cache.setLeaveOutBlankPages(true);
    EXPECT_TRUE(cache.Save());
    EXPECT_EQ(readFile(file), "<AppCache><leave_out_blank_pages>1</leave_out_blank_pages>"
                              "<straighten_pages>1</straighten_pages></AppCache>");

    TApplicationCache again(folders);
    EXPECT_TRUE(again.getStraightenPages());
    EXPECT_TRUE(again.getLeaveOutBlankPages());
    again.setStraightenPages(false);
    EXPECT_FALSE(again.getStraightenPages());
    EXPECT_EQ(again.getVar("straighten_pages"), "0");
}

// Each case rewrites the file and builds a new cache to load it. Only "1" reads as true, also when
// surrounded by blanks or tabs, which are trimmed. "true", "01", "yes" and empty text all read as
// false, through both getAutoScan and getBool.
TEST_F(AppCacheTest, FlagsReadTrueOnlyForOne)
{
    struct Case {
        const char* stored;
        bool value;
    };
    for (const auto& c :
         {Case{"1", true}, Case{" 1 ", true}, Case{"\t1\t", true}, Case{"0", false},
          Case{"true", false}, Case{"01", false}, Case{"yes", false}, Case{"", false}}) {
        writeFile(file,
                  std::string("<AppCache><auto_scan>") + c.stored + "</auto_scan></AppCache>");
        const TApplicationCache cache(folders);
        EXPECT_EQ(cache.getAutoScan(), c.value) << '"' << c.stored << '"';
        EXPECT_EQ(cache.getBool("auto_scan"), c.value) << '"' << c.stored << '"';
    }
}

// With AutoSave on, a setter writes only when the stored text changes, and the comparison is
// case-sensitive ("/out" to "/OUT" writes). Empty text always writes, even for an absent key, yet
// it leaves the stored value in place: the final checks still read "/out" and no sub path. A first
// setAutoScan(false) writes because "0" is new.
TEST_F(AppCacheTest, SavesOnlyOnChangeOrEmptyText)
{
    TApplicationCache cache(folders);
    cache.AutoSave = true;
    cache.setOutputFolder("/out");
    const std::string saved = "<AppCache><output_folder>/out</output_folder></AppCache>";
    ASSERT_EQ(readFile(file), saved);

    // The file is replaced behind the cache's back to see whether it writes again.
    struct Case {
        const char* what;
        std::function<void()> call;
        bool writes;
    };
    const Case cases[] = {
        {"same text", [&] { cache.setOutputFolder("/out"); }, false},
        {"other letter case", [&] { cache.setOutputFolder("/OUT"); }, true},
        {"back again", [&] { cache.setOutputFolder("/out"); }, true},
        {"empty text over a value", [&] { cache.setOutputFolder(""); }, true},
        {"empty text for an absent key", [&] { cache.setSubPath(""); }, true},
        {"new flag", [&] { cache.setAutoScan(false); }, true},
        {"unchanged flag", [&] { cache.setAutoScan(false); }, false},
    };
    for (const auto& c : cases) {
        writeFile(file, Marker);
        c.call();
        EXPECT_EQ(readFile(file) != Marker, c.writes) << c.what;
    }
    EXPECT_EQ(cache.getOutputFolder(), "/out");
    EXPECT_EQ(cache.getSubPath(), "");
}

// The file is Marker from the start, so any write by the cache would show. With AutoSave on and
// OnChanged set, each real change calls the listener once instead of writing, unchanged values
// call nothing, and empty text counts as a change.
TEST_F(AppCacheTest, WithAListenerChangesAreToldInsteadOfSaved)
{
    writeFile(file, Marker);
    TApplicationCache cache(folders);
    int told = 0;
    cache.OnChanged = [&] { ++told; };
    cache.setOutputFolder("/before");
    EXPECT_EQ(told, 0) << "AutoSave is still off";

    cache.AutoSave = true;
    struct Case {
        const char* what;
        std::function<void()> call;
        int tells;
    };
    const Case cases[] = {
        {"new text", [&] { cache.setOutputFolder("/out"); }, 1},
        {"same text", [&] { cache.setOutputFolder("/out"); }, 0},
        {"empty text", [&] { cache.setOutputFolder(""); }, 1},
        {"new flag", [&] { cache.setAutoScan(true); }, 1},
        {"unchanged flag", [&] { cache.setAutoScan(true); }, 0},
    };
    for (const auto& c : cases) {
        told = 0;
        c.call();
        EXPECT_EQ(told, c.tells) << c.what;
    }
    EXPECT_EQ(readFile(file), Marker) << "the listener saves, not the cache";
    EXPECT_EQ(cache.getOutputFolder(), "/out");

    // Without a listener, AutoSave saves at once again.
    cache.OnChanged = nullptr;
    // Clearing the listener hands saving back to AutoSave, so this setter writes the file
    // directly.
    cache.setSubPath("job7");
    EXPECT_NE(readFile(file).find("<sub_path>job7</sub_path>"), std::string::npos);
}

// prepareSave takes a snapshot of the table as it is at that moment. The loop runs the later
// snapshot first and the earlier one last, so the file ends with "first". This shows that a run
// writes exactly what it holds, whatever the order. Memory keeps "third" throughout.
TEST_F(AppCacheTest, APreparedWriteHoldsTheSettingsOfItsMomentOnAnyThread)
{
    TApplicationCache cache(folders);
    cache.setSubPath("first");
    const SettingsWrite first = cache.prepareSave();
    cache.setSubPath("second");
    const SettingsWrite second = cache.prepareSave();
    cache.setSubPath("third");

    // Each write runs on a thread of its own while the cache goes on.
    for (const SettingsWrite* write : {&second, &first}) {
        // The write runs on its own thread while the main thread changes the cache, so the
        // snapshot must not share state with the live table.
        std::thread writer([write] { write->run(); });
        cache.setOutputFolder("/elsewhere");
        writer.join();
        cache.written(*write);
    }
    EXPECT_EQ(readFile(file), "<AppCache><sub_path>first</sub_path></AppCache>");
    EXPECT_EQ(cache.getSubPath(), "third");
}

// Loading failed because a folder stands in the file's place. Saving then throws and leaves the
// folder as it is. After the folder is removed, a prepared write succeeds, and after
// written(write) later saves replace that file without error.
TEST_F(AppCacheTest, AWriteThatFoundTheUnreadFileGoneLetsLaterWritesReplaceTheirOwnFile)
{
    fs::create_directories(file); // a folder in the file's place cannot be read
    TApplicationCache cache(folders);
    ASSERT_FALSE(cache.loadError().empty());
    cache.setSubPath("job7");
    // The save is refused while the unread entry still occupies the path.
    EXPECT_THROW(cache.prepareSave().run(), Error);
    EXPECT_TRUE(fs::is_directory(file));

    fs::remove(file);
    const SettingsWrite write = cache.prepareSave();
    write.run();
    cache.written(write);
    EXPECT_EQ(readFile(file), "<AppCache><sub_path>job7</sub_path></AppCache>");

    // The file there now is the one just written, not the one that could not be read.
    cache.setSubPath("job8");
    EXPECT_NO_THROW(cache.prepareSave().run());
    EXPECT_EQ(readFile(file), "<AppCache><sub_path>job8</sub_path></AppCache>");
}

// Save makes the settings folder again when it is missing, instead of failing.
TEST_F(AppCacheTest, ASettingsFolderRemovedWhileRunningIsMadeAgain)
{
    TApplicationCache cache(folders);
    fs::remove_all(settingsFolder);
    cache.setSubPath("job7");
    EXPECT_TRUE(cache.Save());
    EXPECT_EQ(readFile(file), "<AppCache><sub_path>job7</sub_path></AppCache>");
}

// Setters leave the file alone while AutoSave is off. Save then writes the in-memory table, which
// still holds the "written" entry loaded from Marker, merged in key order with output_folder. The
// empty setter call did not clear "/out".
TEST_F(AppCacheTest, WithoutAutoSaveOnlySaveWrites)
{
    writeFile(file, Marker);
    TApplicationCache cache(folders);
    cache.setOutputFolder("/out");
    cache.setOutputFolder("");
    EXPECT_EQ(readFile(file), Marker);
    EXPECT_TRUE(cache.Save());
    EXPECT_EQ(readFile(file),
              "<AppCache><output_folder>/out</output_folder><written>by hand</written></AppCache>");
}

// A self-closed element and an element with nothing between its tags both leave their key absent,
// so those getters return their empty defaults.
TEST_F(AppCacheTest, EmptySettingElementReadsAsAbsent)
{
    writeFile(file, "<AppCache><output_folder/><sub_path></sub_path><auto_scan>1</auto_scan>"
                    "</AppCache>");
    const TApplicationCache cache(folders);
    EXPECT_EQ(cache.getOutputFolder(), "");
    EXPECT_EQ(cache.getSubPath(), "");
    EXPECT_TRUE(cache.getAutoScan());
}

// The first cache lives in an inner scope so that it is gone before the file is read. All five XML
// special characters are written as entity references and decoded again on load.
TEST_F(AppCacheTest, FolderNamesWithXmlCharactersSurviveARestart)
{
    {
        TApplicationCache cache(folders);
        cache.AutoSave = true;
        cache.setOutputFolder("/home/ann/O'Neil & Sons <\"PDF\">/");
    }
    EXPECT_EQ(readFile(file), "<AppCache><output_folder>/home/ann/O&apos;Neil &amp; Sons "
                              "&lt;&quot;PDF&quot;&gt;/</output_folder></AppCache>");
    const TApplicationCache cache(folders);
    EXPECT_EQ(cache.getOutputFolder(), "/home/ann/O'Neil & Sons <\"PDF\">/");
}

// A file that does not parse is renamed to appcache.dat.bad, and loadError describes the failure.
// The cache starts empty, so the next AutoSave writes a fresh file.
TEST_F(AppCacheTest, UnreadableFileIsKeptAsideAndTheCacheStartsEmpty)
{
    const std::string truncated = "<AppCache><output_folder>/out</output_folder><sub_pa";
    writeFile(file, truncated);
    {
        TApplicationCache cache(folders);
        EXPECT_EQ(cache.keptAsideFile(), file.string() + ".bad");
        EXPECT_EQ(cache.loadError(), "Could not load XML from file " + file.string() +
                                         ".  Are you sure it exists and is it well formed?");
        EXPECT_EQ(cache.getOutputFolder(), "");
        EXPECT_FALSE(fs::exists(file));
        cache.AutoSave = true;
        cache.setSubPath("job7");
    }
    EXPECT_EQ(readFile(file.string() + ".bad"), truncated);
    EXPECT_EQ(readFile(file), "<AppCache><sub_path>job7</sub_path></AppCache>");

    // A second damaged file does not replace the first one kept aside.
    writeFile(file, "not xml");
    // ".bad" is taken, so the second damaged file goes to ".bad2".
    const TApplicationCache again(folders);
    EXPECT_EQ(again.keptAsideFile(), file.string() + ".bad2");
    EXPECT_EQ(readFile(file.string() + ".bad"), truncated);
    EXPECT_EQ(readFile(file.string() + ".bad2"), "not xml");

    // The damaged file was moved away, so no file exists now. A missing file is no error and
    // leaves nothing aside.
    const TApplicationCache clean(folders);
    EXPECT_EQ(clean.keptAsideFile(), "");
    EXPECT_EQ(clean.loadError(), "");
}

// The setter throws the Error from the failed save, but the new value stays in memory. The
// blocking file keeps its bytes.
TEST_F(AppCacheTest, FailedSaveKeepsTheValueInMemory)
{
    // A file where the settings folder should be: the folder cannot be made, saving fails.
    writeFile(settingsFolder, "in the way");
    TApplicationCache cache(folders);
    cache.AutoSave = true;
    try {
        cache.setOutputFolder("/out");
        ADD_FAILURE() << "saving into a missing folder succeeded";
    } catch (const Error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Cannot create file \"" + file.string()))
            << error.what();
    }
    EXPECT_EQ(cache.getOutputFolder(), "/out");
    EXPECT_EQ(readFile(settingsFolder), "in the way");
}

#ifndef _WIN32 // names are bytes only outside Windows
// A folder name in Latin-1, as older systems and copied home folders have them: not UTF-8.
const std::string Latin1Folder = "J\xF6rg";

// The config folder comes from XDG_CONFIG_HOME (root/pagewren) or, when that is unset, from HOME
// (root/.config/pagewren). The non-UTF-8 path bytes must reach the file system unchanged for
// loading and saving alike.
TEST_F(AppCacheTest, FolderNamesThatAreNotUtf8KeepTheSettings)
{
    const std::string saved = "<AppCache><output_folder>/out</output_folder></AppCache>";
    struct Case {
        const char* what;
        bool throughHome; // XDG_CONFIG_HOME unset, so the folder comes from HOME
    };
    for (const Case c : {Case{"XDG_CONFIG_HOME", false}, Case{"HOME", true}}) {
        const fs::path root = home.root() / c.what / Latin1Folder;
        if (c.throughHome) {
            home.setVariable("HOME", root.string());
            home.setVariable("XDG_CONFIG_HOME", std::nullopt);
        } else {
            home.setVariable("XDG_CONFIG_HOME", root.string());
        }
        const fs::path folder = c.throughHome ? root / ".config/pagewren" : root / "pagewren";
        writeFile(folder / "appcache.dat", saved);
        {
            TApplicationCache cache(folders);
            EXPECT_EQ(cache.CacheFile, (folder / "appcache.dat").string()) << c.what;
            EXPECT_EQ(cache.loadError(), "") << c.what;
            EXPECT_EQ(cache.keptAsideFile(), "") << c.what;
            EXPECT_EQ(cache.getOutputFolder(), "/out") << c.what;
            cache.AutoSave = true;
            EXPECT_NO_THROW(cache.setSubPath("job7")) << c.what;
        }
        EXPECT_EQ(readFile(folder / "appcache.dat"),
                  "<AppCache><output_folder>/out</output_folder><sub_path>job7</sub_path>"
                  "</AppCache>")
            << c.what;
        // Nothing was put aside, and no folder of another name was made.
        std::vector<std::string> names;
        // Listing the folder shows no .bad file or other leftover beside appcache.dat.
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"appcache.dat"}) << c.what;
        names.clear();
        // Only the Latin-1 folder exists under its parent, so no folder under a converted name was
        // made.
        for (const auto& entry : fs::directory_iterator(root.parent_path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{Latin1Folder}) << c.what;
    }
}
#endif

// For each config folder, the first cache saves that folder's own path as the output folder, and a
// second cache must find the file at the expected path and read the path back unchanged.
TEST_F(AppCacheTest, SettingsInFoldersOfAnyNameAndLength)
{
    // Greek and Japanese (outside every ANSI code page), and a path beyond Windows' classic 260.
    const std::string world = "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC";
    std::string deep = PathText(home.root() / "deep");
    // Each round appends one folder named by 40 'd' characters followed by the non-ASCII name. The
    // rounds stop once the path text is at least 300 bytes long.
    while (deep.size() < 300)
        deep = PathText(FilePath(deep) / FilePath(std::string(40, 'd') + world));
    for (const std::string& config : {PathText(home.root() / FilePath(world)), deep}) {
        home.setVariable("XDG_CONFIG_HOME", config);
        {
            TApplicationCache cache(folders);
            cache.AutoSave = true;
            cache.setOutputFolder(config);
            EXPECT_EQ(cache.loadError(), "");
        }
        const TApplicationCache cache(folders);
        EXPECT_EQ(cache.CacheFile, PathText(FilePath(config) / "pagewren" / "appcache.dat"));
        EXPECT_EQ(cache.loadError(), "");
        EXPECT_EQ(cache.getOutputFolder(), config);
    }
}

// A path that exists but cannot be opened, such as a folder or a symbolic link that points to
// itself, is reported through loadError. Unlike a damaged file, it is not moved aside. Saves throw
// and leave it as it is until it is removed.
TEST_F(AppCacheTest, FileThatCannotBeReadIsLeftWhereItIsAndReported)
{
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<bool()> unchanged;
    };
    const fs::path elsewhere = home.work() / "elsewhere.dat";
    const Case cases[] = {
        {"a folder", [&] { fs::create_directories(file); }, [&] { return fs::is_directory(file); }},
#ifndef _WIN32
        {"a link that leads to itself", [&] { fs::create_symlink("appcache.dat", file); },
         [&] { return fs::read_symlink(file) == "appcache.dat"; }},
#endif
    };
    for (const auto& c : cases) {
        c.make();
        {
            TApplicationCache cache(folders);
            EXPECT_EQ(cache.keptAsideFile(), "") << c.what;
            EXPECT_TRUE(cache.loadError().starts_with("Cannot open file \"" + file.string() + "\""))
                << c.what << ": " << cache.loadError();
            EXPECT_EQ(cache.getOutputFolder(), "") << c.what;
            // The settings it could not read are not replaced by the few set since.
            cache.AutoSave = true;
            EXPECT_THROW(cache.setOutputFolder("/out"), Error) << c.what;
            EXPECT_EQ(cache.getOutputFolder(), "/out") << c.what;
            EXPECT_THROW(cache.Save(), Error) << c.what;
            EXPECT_TRUE(c.unchanged()) << c.what;
            EXPECT_FALSE(fs::exists(file.string() + ".bad")) << c.what;

            // Once the file is gone, saving works again.
            fs::remove(file);
            EXPECT_TRUE(cache.Save()) << c.what;
            EXPECT_EQ(readFile(file), "<AppCache><output_folder>/out</output_folder></AppCache>")
                << c.what;
        }
        // This removes the file written above, so the next case can create its own obstacle at the
        // path.
        fs::remove(file);
    }
}

// Each bad value fails on its own: the Error names the key, and both the previous value in memory
// and the file stay as they were. After that, other settings still save.
TEST_F(AppCacheTest, ValueXmlCannotCarryIsRefusedAloneAndLaterSavesWork)
{
    TApplicationCache cache(folders);
    cache.AutoSave = true;
    cache.setDefaultDevice("test:0");
    const std::string saved = "<AppCache><default_device>test:0</default_device></AppCache>";
    ASSERT_EQ(readFile(file), saved);

    for (const std::string bad : {"Scanner\x07", "Scanner \x1b[0m", "J\xFCrgen's scanner",
                                  "half \xC3", "\xEF\xBF\xBE not a character"}) {
        try {
            cache.setDefaultDevice(bad);
            ADD_FAILURE() << "stored " << bad;
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find("default_device"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(cache.getDefaultDevice(), "test:0") << "the previous value stays";
        EXPECT_EQ(readFile(file), saved);
    }
    // Before AutoSave too: such a value would make the save at exit fail.
    cache.AutoSave = false;
    // A value XML cannot carry is refused even with AutoSave off, before it can reach memory.
    EXPECT_THROW(cache.setSubPath("job\x01"), Error);
    EXPECT_EQ(cache.getSubPath(), "");
    cache.AutoSave = true;

    // Every other setting still saves, and text XML can carry is fine.
    cache.setOutputFolder("/home/j\xC3\xB6rg/PDF\t<&>");
    cache.setSubPath("20240101120000");
    // A tab, multi-byte UTF-8 and the escaped "<&>" are all accepted and written.
    EXPECT_EQ(readFile(file), "<AppCache><default_device>test:0</default_device>"
                              "<output_folder>/home/j\xC3\xB6rg/PDF\t&lt;&amp;&gt;</output_folder>"
                              "<sub_path>20240101120000</sub_path></AppCache>");
    EXPECT_TRUE(cache.Save());
}

// removeVar drops a key and, under AutoSave, writes the file. Removing an absent key writes
// nothing. An emptied table is written in the self-closed form, and a new cache reads it as empty.
TEST_F(AppCacheTest, RemovingASettingTakesItOutOfTheFile)
{
    TApplicationCache cache(folders);
    cache.AutoSave = true;
    cache.setOutputFolder("/out");
    cache.setAutoScan(true);

    cache.removeVar("auto_scan");
    EXPECT_EQ(readFile(file), "<AppCache><output_folder>/out</output_folder></AppCache>");
    EXPECT_FALSE(cache.getAutoScan());
    // Nothing to remove: nothing written.
    writeFile(file, Marker);
    cache.removeVar("auto_scan");
    EXPECT_EQ(readFile(file), Marker);

    cache.removeVar("output_folder");
    EXPECT_EQ(readFile(file), "<AppCache/>");
    EXPECT_EQ(TApplicationCache(folders).getOutputFolder(), "");
}

} // namespace
} // namespace pagewren
