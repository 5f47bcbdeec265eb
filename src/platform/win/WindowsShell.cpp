#include "platform/WindowsShell.h"

#include "platform/win/WideText.h"

#include <QDir>
#include <QFileDialog>
#include <QString>

#include <thread>

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

namespace pagewren {

namespace {

// COM for the shell calls of this thread, for as long as the object lives.
class ComScope {
public:
    ComScope()
        : m_initialised(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
    {
    }
    ~ComScope()
    {
        if (m_initialised)
            ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool m_initialised;
};

// The full path of an existing item, without trailing separators; "" when there is none.
std::wstring existingItem(const std::string& path)
{
    if (path.empty())
        return {};
    const std::wstring wide = WidePath(path);
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return {};
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return {};
    full.resize(length);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    if (::GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    return full;
}

bool isFolder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool shellOpen(const std::wstring& target)
{
    const ComScope com;
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

// The shell's name-list form: the name, then two NULs.
std::wstring nameList(const std::wstring& path)
{
    std::wstring list = path;
    list.push_back(L'\0');
    list.push_back(L'\0');
    return list;
}

} // namespace

bool WindowsShell::moveToTrash(const std::string& path)
{
    std::wstring item = existingItem(path);
    // The shell's file operation knows neither the long form of a path nor a drive root.
    if (item.size() <= 3 || item.starts_with(LR"(\\?\)") || item.size() >= MAX_PATH)
        return false;
    const ComScope com;
    const std::wstring from = nameList(item);
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    // No questions, except where the drive has no recycle bin: there the shell would delete the
    // item for good, and the user is asked first rather than losing it silently.
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_WANTNUKEWARNING | FOF_SILENT |
                       FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;
    if (::SHFileOperationW(&operation) != 0 || operation.fAnyOperationsAborted)
        return false;
    return ::GetFileAttributesW(item.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool WindowsShell::revealFile(const std::string& path)
{
    const std::wstring item = existingItem(path);
    if (item.empty())
        return false;
    // Explorer may be slow to come: the caller never waits for it.
    std::thread([item] {
        const ComScope com;
        if (PIDLIST_ABSOLUTE list = ::ILCreateFromPathW(item.c_str())) {
            const HRESULT shown = ::SHOpenFolderAndSelectItems(list, 0, nullptr, 0);
            ::ILFree(list);
            if (SUCCEEDED(shown))
                return;
        }
        shellOpen(item.substr(0, item.find_last_of(L'\\') + 1));
    }).detach();
    return true;
}

bool WindowsShell::openFolder(const std::string& path)
{
    const std::wstring folder = existingItem(path);
    return !folder.empty() && isFolder(folder) && shellOpen(folder);
}

std::optional<std::string> WindowsShell::browseForFolder(const std::string& title)
{
    const auto folder = QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(title));
    if (folder.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(folder).toStdString();
}

bool WindowsShell::showHelp(const std::string& path)
{
    const std::wstring document = existingItem(path);
    return !document.empty() && shellOpen(document);
}

} // namespace pagewren
