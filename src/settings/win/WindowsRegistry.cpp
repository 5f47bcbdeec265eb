/*
 * Adapts the registry interface to the Windows API by mapping the interface's numeric keys to
 * system handles. Opening or creating a key stores its handle under a fresh number, starting at
 * 0x100000000 and never reused. Each value call first turns its key into a handle, taking a root
 * directly and an opened key from the map under the mutex. closeKey removes the number, and the
 * destructor closes whatever is still open.
 */
#include "settings/WindowsRegistry.h"

#include "platform/win/WideText.h"

#include <windows.h>

namespace pagewren {

namespace {

// Several system codes share one result: both kinds of missing path become NotFound, and any code
// not listed becomes IoError.
RegResult resultOf(LSTATUS status)
{
    switch (status) {
    case ERROR_SUCCESS:
        return RegResult::Success;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return RegResult::NotFound;
    case ERROR_ACCESS_DENIED:
        return RegResult::AccessDenied;
    case ERROR_INVALID_HANDLE:
        return RegResult::InvalidHandle;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return RegResult::InvalidName;
    default:
        return RegResult::IoError;
    }
}

// Gives nullptr for any value that is not a root, which includes every number handed out by
// remember.
HKEY rootHandle(RegKey key)
{
    switch (key) {
    case RegKey::ClassesRoot:
        return HKEY_CLASSES_ROOT;
    case RegKey::CurrentUser:
        return HKEY_CURRENT_USER;
    case RegKey::LocalMachine:
        return HKEY_LOCAL_MACHINE;
    case RegKey::Users:
        return HKEY_USERS;
    case RegKey::PerformanceData:
        return HKEY_PERFORMANCE_DATA;
    case RegKey::CurrentConfig:
        return HKEY_CURRENT_CONFIG;
    case RegKey::DynData:
        return HKEY_DYN_DATA;
    }
    return nullptr;
}

bool isText(RegType type)
{
    return type == RegType::Sz || type == RegType::ExpandSz || type == RegType::MultiSz;
}

// A single text ends with a NUL in the registry, which is the system's and not part of the text.
bool endsWithNul(RegType type)
{
    return type == RegType::Sz || type == RegType::ExpandSz;
}

} // namespace

WindowsRegistry::~WindowsRegistry()
{
    for (const auto& [key, handle] : m_open)
        ::RegCloseKey(static_cast<HKEY>(handle));
}

// Roots are fixed system values and need no lock. Only the map of opened keys is shared between
// threads.
void* WindowsRegistry::systemHandle(RegKey key) const
{
    if (HKEY root = rootHandle(key))
        return root;
    const std::lock_guard lock(m_mutex);
    const auto open = m_open.find(key);
    return open == m_open.end() ? nullptr : open->second;
}

RegKey WindowsRegistry::remember(void* handle)
{
    const std::lock_guard lock(m_mutex);
    // The counter only grows, so a closed key's number is never handed out again and a stale
    // number cannot reach another key's handle.
    const auto key = static_cast<RegKey>(m_nextHandle++);
    m_open.emplace(key, handle);
    return key;
}

RegResult WindowsRegistry::openKey(RegKey parent, const std::string& path, std::uint32_t access,
                                   RegKey& key)
{
    const auto parentHandle = static_cast<HKEY>(systemHandle(parent));
    if (!parentHandle)
        return RegResult::InvalidHandle;
    HKEY opened = nullptr;
    // A failed open leaves the caller's key unchanged and records nothing.
    const LSTATUS status =
        ::RegOpenKeyExW(parentHandle, WideFromUtf8(path).c_str(), 0, access, &opened);
    if (status != ERROR_SUCCESS)
        return resultOf(status);
    key = remember(opened);
    return RegResult::Success;
}

RegResult WindowsRegistry::createKey(RegKey parent, const std::string& path, std::uint32_t access,
                                     RegKey& key)
{
    const auto parentHandle = static_cast<HKEY>(systemHandle(parent));
    if (!parentHandle)
        return RegResult::InvalidHandle;
    HKEY created = nullptr;
    const LSTATUS status =
        ::RegCreateKeyExW(parentHandle, WideFromUtf8(path).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, access, nullptr, &created, nullptr);
    if (status != ERROR_SUCCESS)
        return resultOf(status);
    key = remember(created);
    return RegResult::Success;
}

RegResult WindowsRegistry::queryValue(RegKey key, const std::string& name, RegType& type,
                                      std::string& data)
{
    const auto handle = static_cast<HKEY>(systemHandle(key));
    if (!handle)
        return RegResult::InvalidHandle;
    const std::wstring valueName = WideFromUtf8(name);
    std::string bytes;
    DWORD kind = REG_NONE;
    // The loop begins with an empty buffer, so the first call only reports the size. A 10-byte
    // value gives ERROR_MORE_DATA and size 10, and the second call reads it. An empty value
    // succeeds at once with size 0.
    for (;;) {
        DWORD size = static_cast<DWORD>(bytes.size());
        const LSTATUS status = ::RegQueryValueExW(handle, valueName.c_str(), nullptr, &kind,
                                                  reinterpret_cast<BYTE*>(bytes.data()), &size);
        if (status == ERROR_SUCCESS && size <= bytes.size()) {
            bytes.resize(size);
            break;
        }
        // Asked for the size first, or another writer made the value longer meanwhile.
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
            return resultOf(status);
        // If the reported size equals the buffer and the call still failed, the buffer becomes
        // twice that plus two, so the loop always moves on.
        bytes.resize(size == bytes.size() ? size * 2 + 2 : size);
    }
    type = static_cast<RegType>(kind);
    if (isText(type)) {
        // wchar_t is two bytes on Windows. An Sz "ab" arrives as six bytes, which gives three
        // characters, and the final NUL is then dropped. The NULs inside a MultiSz stay.
        std::wstring text(bytes.size() / 2, L'\0'); // an odd last byte is no character
        bytes.copy(reinterpret_cast<char*>(text.data()), text.size() * 2);
        if (endsWithNul(type) && !text.empty() && text.back() == L'\0')
            text.pop_back();
        data = Utf8FromWide(text);
    } else {
        data = std::move(bytes);
    }
    return RegResult::Success;
}

RegResult WindowsRegistry::setValue(RegKey key, const std::string& name, RegType type,
                                    const std::string& data)
{
    const auto handle = static_cast<HKEY>(systemHandle(key));
    if (!handle)
        return RegResult::InvalidHandle;
    std::string bytes;
    if (isText(type)) {
        // Text that is not valid UTF-8 is refused before anything reaches the system.
        if (!IsUtf8(data))
            return RegResult::InvalidData;
        std::wstring text = WideFromUtf8(data);
        if (endsWithNul(type))
            text.push_back(L'\0');
        bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    } else {
        bytes = data;
    }
    // The length is passed as a DWORD, so longer data is refused rather than truncated.
    if (bytes.size() > MAXDWORD)
        return RegResult::InvalidData;
    const LSTATUS status = ::RegSetValueExW(
        handle, WideFromUtf8(name).c_str(), 0, static_cast<DWORD>(type),
        reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    return resultOf(status);
}

RegResult WindowsRegistry::closeKey(RegKey key)
{
    // Roots are never closed, and closing one always succeeds.
    if (rootHandle(key))
        return RegResult::Success;
    void* handle = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        const auto open = m_open.find(key);
        if (open == m_open.end())
            return RegResult::InvalidHandle;
        handle = open->second;
        // The number is erased under the lock but closed after the lock is released. A second
        // close of the same number gives InvalidHandle.
        m_open.erase(open);
    }
    return resultOf(::RegCloseKey(static_cast<HKEY>(handle)));
}

} // namespace pagewren
