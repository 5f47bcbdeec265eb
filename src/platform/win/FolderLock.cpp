#include "platform/FolderLock.h"

#include "platform/win/WideText.h"

#include <cstdio>
#include <memory>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace pagewren {

namespace {

// The folder's full name as Windows compares names: without "\\?\" and trailing separators, in
// capitals.
std::wstring folderKey(const std::string& folder)
{
    const std::wstring wide = WidePath(folder);
    std::wstring full(32768, L'\0');
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return {};
    full.resize(length);
    if (full.starts_with(LR"(\\?\)"))
        full.erase(0, 4);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    return full;
}

// 64-bit FNV-1a of the key: a short, fixed-size file name for any folder name.
std::wstring lockName(const std::wstring& key)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const wchar_t c : key) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 0x100000001b3ull;
    }
    wchar_t name[32];
    std::swprintf(name, 32, L"%016llx.lock", static_cast<unsigned long long>(hash));
    return name;
}

// "%LOCALAPPDATA%\Pagewren\locks", made when missing.
std::wstring lockFolder()
{
    wchar_t* local = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)) ||
        !local) {
        ::CoTaskMemFree(local);
        return {};
    }
    std::wstring folder = local;
    ::CoTaskMemFree(local);
    for (const wchar_t* part : {L"\\Pagewren", L"\\locks"}) {
        folder += part;
        ::CreateDirectoryW(folder.c_str(), nullptr);
    }
    return folder;
}

} // namespace

std::unique_ptr<FolderLock> FolderLock::tryLock(const std::string& folder)
{
    const DWORD attributes = ::GetFileAttributesW(WidePath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return nullptr;
    const std::wstring key = folderKey(folder);
    const std::wstring locks = lockFolder();
    if (key.empty() || locks.empty())
        return nullptr;
    // Not inherited: a program started from here must not keep the job locked after we end.
    const HANDLE file =
        ::CreateFileW((locks + L"\\" + lockName(key)).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    // A lock taken through another handle, even of this process, refuses this one.
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole)) {
        ::CloseHandle(file);
        return nullptr;
    }
    return std::unique_ptr<FolderLock>(
        new FolderLock(reinterpret_cast<std::intptr_t>(file), folder));
}

FolderLock::FolderLock(std::intptr_t handle, std::string folder)
    : m_handle(handle), m_folder(std::move(folder))
{
}

FolderLock::~FolderLock()
{
    const auto file = reinterpret_cast<HANDLE>(m_handle);
    // The system would drop the lock with the handle, but only when it gets round to it.
    OVERLAPPED whole{};
    ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(file);
}

} // namespace pagewren
