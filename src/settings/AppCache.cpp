/*
 * Keeps named string settings in an XML hash table loaded from appcache.dat in the settings
 * folder. The typed getters and setters map onto getVar and setVar under fixed keys, and flags go
 * through getBool and setBool. Each stored change runs Changed, which hands the save to OnChanged
 * or saves at once. A save builds a SettingsWrite in prepareSave, runs it, then reports it to
 * written. Loading tells two failures apart: a file that cannot be accessed stays in place and
 * blocks saves, while one that cannot be parsed is moved aside.
 */
#include "settings/AppCache.h"

#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/SpecialFolders.h"
#include "settings/FileAccessError.h"
#include "settings/SafeFile.h"
#include "util/Error.h"
#include "util/StrUtil.h"

#include <filesystem>
#include <system_error>

namespace pagewren {

namespace {

const std::string AutoScanKey = "auto_scan";
const std::string DefaultDeviceKey = "default_device";
const std::string MinMsgDisplayedKey = "min_msg_displayed";
const std::string OutputFolderKey = "output_folder";
const std::string SubPathKey = "sub_path";
const std::string StraightenPagesKey = "straighten_pages";
const std::string LeaveOutBlankPagesKey = "leave_out_blank_pages";
const std::string SearchablePdfKey = "searchable_pdf";
const std::string TextLanguagesKey = "text_languages";

} // namespace

// Delegates to the folder constructor, using the running system's special folders.
TApplicationCache::TApplicationCache() : TApplicationCache(Platform::system().folders) {}

TApplicationCache::TApplicationCache(const SpecialFolders& folders)
    : CacheFile(PathText(FilePath(folders.settings()) / "appcache.dat"))
{
    namespace fs = std::filesystem;
    std::error_code ignored; // a missing folder shows up at the first save
    // The folder is made before any load, so a first run with no settings folder can still save
    // later.
    fs::create_directories(FilePath(CacheFile).parent_path(), ignored);
    Table.CollectionName = CollectionName;
    // No file means an empty cache with no load error recorded.
    if (!exists())
        return;
    try {
        Table.LoadFromFile(CacheFile);
    } catch (const FileAccessError& error) {
        // Not the content's fault: the file stays, and saving leaves it alone (see Save).
        m_loadError = error.what();
        m_unreadFileKept = true;
    } catch (const std::exception& error) {
        m_loadError = error.what();
        // The unparsable file is renamed out of the way, so the next save cannot overwrite it; the
        // cache then starts empty.
        m_keptAsideFile = keepAside(CacheFile);
    }
}

bool TApplicationCache::exists() const
{
    std::error_code ignored;
    // symlink_status also counts a dangling link, a folder, or an unreadable entry as present, so
    // loading is tried and its failure is reported instead of being silently ignored.
    return std::filesystem::symlink_status(FilePath(CacheFile), ignored).type() !=
           std::filesystem::file_type::not_found;
}

std::string TApplicationCache::ToXML() const
{
    return Table.ToXML();
}

bool TApplicationCache::Save()
{
    const SettingsWrite write = prepareSave();
    write.run();
    // Reached only when run returns; any failure leaves as an exception, so the true result is
    // never a failure flag.
    written(write);
    return true;
}

SettingsWrite TApplicationCache::prepareSave() const
{
    // Replacing a file that could not be read would lose every setting in it: the write checks.
    std::string unread;
    if (m_unreadFileKept)
        unread = m_loadError.empty() ? "It could not be read." : m_loadError;
    return SettingsWrite(CacheFile, Table.FileText(CacheFile), unread);
}

void TApplicationCache::written(const SettingsWrite& write)
{
    // The unread file was gone when this write ran: what is there now is ours.
    if (write.guardsUnreadFile())
        m_unreadFileKept = false;
}

void TApplicationCache::Changed()
{
    if (!AutoSave)
        return;
    if (OnChanged)
        OnChanged();
    else
        Save();
}

std::string TApplicationCache::getVar(const std::string& Name) const
{
    // A missing key and a stored "" both read as "".
    return Table.ContainsKey(Name) ? Table.Get(KeyIndex(Name)) : std::string();
}

void TApplicationCache::setVar(const std::string& Name, const std::string& Value)
{
    // Such an entry would make every later save fail, whatever else changed.
    if (!Name.empty() && !THashStringTableXML::CanStore(Name, Value))
        throw Error("The setting " + Name + " was not changed: its " +
                    (THashStringTableXML::CanStore(Name, "") ? "value" : "name") +
                    " holds characters that the settings file cannot hold.");
    if (Table.ContainsKey(Name)) {
        if (Table.Get(KeyIndex(Name)) == Value)
            return; // unchanged: the edits call this on every keystroke
        Table.Put(KeyIndex(Name), Value);
    } else {
        Table.Put(Name, Value);
    }
    Changed();
}

void TApplicationCache::removeVar(const std::string& Name)
{
    // Remove reports whether the key was there, so removing an absent setting triggers no save.
    if (Table.Remove(Name))
        Changed();
}

bool TApplicationCache::getBool(const std::string& Name) const
{
    // The value is trimmed before comparing, so " 1 " counts as true; any other value, or a
    // missing one, reads false.
    return SameTrimmed(getVar(Name), "1");
}

void TApplicationCache::setBool(const std::string& Name, bool Value)
{
    setVar(Name, ChooseText(Value, "1", "0"));
}

bool TApplicationCache::getAutoScan() const
{
    return getBool(AutoScanKey);
}

void TApplicationCache::setAutoScan(bool Value)
{
    setBool(AutoScanKey, Value);
}

std::string TApplicationCache::getDefaultDevice() const
{
    return getVar(DefaultDeviceKey);
}

void TApplicationCache::setDefaultDevice(const std::string& Value)
{
    setVar(DefaultDeviceKey, Value);
}

bool TApplicationCache::getMinMsgDisplayed() const
{
    return getBool(MinMsgDisplayedKey);
}

void TApplicationCache::setMinMsgDisplayed(bool Value)
{
    setBool(MinMsgDisplayedKey, Value);
}

std::string TApplicationCache::getOutputFolder() const
{
    return getVar(OutputFolderKey);
}

void TApplicationCache::setOutputFolder(const std::string& Value)
{
    setVar(OutputFolderKey, Value);
}

std::string TApplicationCache::getSubPath() const
{
    return getVar(SubPathKey);
}

void TApplicationCache::setSubPath(const std::string& Value)
{
    setVar(SubPathKey, Value);
}

bool TApplicationCache::getStraightenPages() const
{
    return getBool(StraightenPagesKey);
}

void TApplicationCache::setStraightenPages(bool Value)
{
    setBool(StraightenPagesKey, Value);
}

bool TApplicationCache::getLeaveOutBlankPages() const
{
    return getBool(LeaveOutBlankPagesKey);
}

void TApplicationCache::setLeaveOutBlankPages(bool Value)
{
    setBool(LeaveOutBlankPagesKey, Value);
}

std::optional<bool> TApplicationCache::getSearchablePdf() const
{
    const std::string value = getVar(SearchablePdfKey);
    // Checked first so that an unset value yields nullopt instead of the false that getBool would
    // give.
    if (value.empty())
        return std::nullopt;
    return getBool(SearchablePdfKey);
}

void TApplicationCache::setSearchablePdf(bool Value)
{
    setBool(SearchablePdfKey, Value);
}

std::string TApplicationCache::getTextLanguages() const
{
    return getVar(TextLanguagesKey);
}

void TApplicationCache::setTextLanguages(const std::string& Value)
{
    setVar(TextLanguagesKey, Value);
}

} // namespace pagewren
