/*
 * Finds the user's desktop, temporary, settings and home folders through the shell's known-folder
 * API, each falling back to another folder when the shell gives none. Desktop and settings fall
 * back to home, home falls back to temp, and temp calls neither, so the chain cannot loop. Each
 * path comes back in UTF-8 without trailing separators.
 */
#include "platform/KnownFolders.h"

#include "platform/win/WideText.h"

#include <memory>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace pagewren {

namespace {

struct TaskMemFree {
    void operator()(wchar_t* memory) const { ::CoTaskMemFree(memory); }
};

// Without trailing separators; a drive root keeps its own ("C:\").
std::string folderText(std::wstring folder)
{
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return PathFromWide(folder);
}

std::string knownFolder(REFKNOWNFOLDERID id)
{
    wchar_t* path = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    // Taken into ownership before the result is checked, so the shell's memory is freed on every
    // way out, failure included.
    const std::unique_ptr<wchar_t, TaskMemFree> owner(path);
    if (FAILED(result) || !path)
        return {};
    return folderText(path);
}

bool isRoot(const std::string& folder)
{
    // Three characters or fewer covers a drive root such as "C:\"; two backslashes alone are a
    // network prefix with no server.
    return folder.empty() || folder.size() <= 3 || folder == "\\\\";
}

} // namespace

std::string KnownFolders::desktop() const
{
    if (auto desktop = knownFolder(FOLDERID_Desktop); !desktop.empty())
        return desktop;
    return home() + "\\Desktop";
}

std::string KnownFolders::temp() const
{
    // GetTempPath follows TMP, TEMP and USERPROFILE and can end at the Windows folder or a
    // drive root; a root is never our temporary folder.
    std::wstring path(MAX_PATH + 1, L'\0');
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (length > 0 && length < path.size()) {
        path.resize(length);
        if (auto temp = folderText(path); !isRoot(temp))
            return temp;
    }
    if (auto local = knownFolder(FOLDERID_LocalAppData); !local.empty())
        return local + "\\Temp";
    // When the Windows folder fails too, this yields "\Temp" on the current drive.
    return knownFolder(FOLDERID_Windows) + "\\Temp";
}

std::string KnownFolders::settings() const
{
    auto appData = knownFolder(FOLDERID_RoamingAppData);
    if (appData.empty())
        appData = home() + "\\AppData\\Roaming";
    return appData + "\\Pagewren";
}

std::string KnownFolders::home() const
{
    if (auto profile = knownFolder(FOLDERID_Profile); !profile.empty())
        return profile;
    return temp();
}

} // namespace pagewren
