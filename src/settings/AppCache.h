#pragma once

#include "settings/AppCacheBase.h"
#include "settings/HashTableXML.h"
#include "settings/SettingsWrite.h"

#include <functional>
#include <optional>
#include <string>

namespace pagewren {

class SpecialFolders;

// The user's choices between runs, kept in "appcache.dat" in the settings folder as an XML file
// with the root AppCache. Flags are stored as "1" and "0". Storing "" never empties a setting.
//
// A settings file that is not well-formed does not stop the program: it is renamed aside (see
// keptAsideFile) and the cache starts empty, so the user's file is never overwritten unread. A
// file that cannot be read at all (no permission, an I/O error, a folder in its place) is left
// where it is and reported by loadError; the cache starts empty and refuses to save over it
// for as long as it stays there.
//
// Paths keep their bytes: a settings folder whose name is not UTF-8 works as any other.
//
// Use it on one thread. A write taken with prepareSave may run on any other.
class TApplicationCache : public TApplicationCacheBase {
public:
    // The settings folder of the running system.
    TApplicationCache();
    // The folders are only read while constructing.
    explicit TApplicationCache(const SpecialFolders& folders);

    std::string ToXML() const override;
    // Writes CacheFile now, whatever changed; true when written. Throws the errors of
    // THashStringTableXML::SaveToFile, and Error while a file that could not be read at start is
    // still in place.
    bool Save() override;
    // What Save would write now, for writing elsewhere (another thread, later); report a
    // successful run to written(). Throws Error("File <CacheFile> could not be saved.") when the
    // settings do not make a well-formed file.
    SettingsWrite prepareSave() const;
    // A write taken from this cache has replaced the file.
    void written(const SettingsWrite& write);

    std::string getVar(const std::string& Name) const;
    // Stores Value; with AutoSave on, saves when the value changed or Value is "" (or tells
    // OnChanged, when set). Save errors leave here; the table keeps the new value either way.
    //
    // A value the XML file cannot hold (control characters other than tab and line breaks,
    // bytes that are not UTF-8) or a Name that is no XML name is refused whether or not AutoSave
    // is on: Error naming the setting, the setting keeps its previous value and nothing is saved,
    // so that one such value never blocks the saving of all others.
    void setVar(const std::string& Name, const std::string& Value);
    // Takes the setting out, which setVar never does; a change like any other when it was there.
    // A list kept in one setting uses this once its last entry goes.
    void removeVar(const std::string& Name);
    bool getBool(const std::string& Name) const;
    void setBool(const std::string& Name, bool Value);

    bool getAutoScan() const;
    void setAutoScan(bool Value);
    std::string getDefaultDevice() const;
    void setDefaultDevice(const std::string& Value);
    bool getMinMsgDisplayed() const;
    void setMinMsgDisplayed(bool Value);
    std::string getOutputFolder() const;
    void setOutputFolder(const std::string& Value);
    std::string getSubPath() const;
    void setSubPath(const std::string& Value);
    // How pages are cleaned on their way into the PDF; off unless the user turned them on.
    bool getStraightenPages() const;
    void setStraightenPages(bool Value);
    bool getLeaveOutBlankPages() const;
    void setLeaveOutBlankPages(bool Value);
    // Whether PDFs are made searchable; nothing until the user or the first start decided.
    std::optional<bool> getSearchablePdf() const;
    void setSearchablePdf(bool Value);
    // The languages of the pages' text, as Tesseract names them, joined by "+" ("deu+eng").
    std::string getTextLanguages() const;
    void setTextLanguages(const std::string& Value);

    // Where the malformed settings file was moved at start, or "" when it was not moved.
    // loadError() is the reason the file did not load, ready to show to the user; "" when it
    // loaded or did not exist.
    const std::string& keptAsideFile() const { return m_keptAsideFile; }
    const std::string& loadError() const { return m_loadError; }

    // Full path of the settings file.
    const std::string CacheFile;
    // The root element's name, "AppCache".
    const std::string CollectionName = "AppCache";

    // When set, a change with AutoSave on calls this instead of saving at once: its owner saves
    // when it suits (after a quiet moment, away from the user-interface thread).
    std::function<void()> OnChanged;

protected:
    // Runs after every setVar that stored something or was given "": with AutoSave on, tells
    // OnChanged or saves.
    void Changed();

private:
    bool exists() const;

    THashStringTableXML Table{16};
    std::string m_keptAsideFile;
    std::string m_loadError;
    bool m_unreadFileKept = false;
};

} // namespace pagewren
