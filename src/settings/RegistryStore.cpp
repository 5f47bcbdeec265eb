/*
 * Implements Registry over a regedit-format file. Handles map to OpenKey records (root, path
 * segments and rights) held in m_open, while the predefined roots resolve to themselves without an
 * entry. Reads parse the file afresh on each call. Writes go through update, which takes the lock
 * file, parses again, applies a change and rewrites the file atomically only when the change
 * reports a difference. m_mutex serializes the public calls within the process. Only CurrentUser
 * has contents: the other roots read as NotFound and refuse writes with AccessDenied.
 */
#include "settings/RegistryStore.h"

#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/SpecialFolders.h"
#include "settings/FileLock.h"
#include "settings/RegFile.h"
#include "settings/SafeFile.h"
#include "util/Error.h"

#include <filesystem>
#include <system_error>

namespace pagewren {

namespace fs = std::filesystem;

namespace {

// Roots resolve with every bit set, so any access check on a predefined root passes.
constexpr std::uint32_t AllAccess = 0xFFFFFFFF;

bool exists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status counts a dangling link as present. An error other than absence yields type
    // none, so a path that cannot be inspected is also treated as present.
    return fs::symlink_status(FilePath(path), ignored).type() != fs::file_type::not_found;
}

} // namespace

RegistryStore::RegistryStore(const SpecialFolders& folders) : m_folders(folders) {}

RegistryStore::~RegistryStore() = default;

RegistryStore& RegistryStore::system()
{
    static RegistryStore store(Platform::system().folders);
    return store;
}

std::string RegistryStore::keptAsideFile() const
{
    const std::lock_guard lock(m_mutex);
    return m_keptAsideFile;
}

std::string RegistryStore::filePath() const
{
    return PathText(FilePath(m_folders.settings()) / "registry.reg");
}

bool RegistryStore::resolve(RegKey handle, OpenKey& key) const
{
    // A handle with a non-empty root name is a root: it resolves to itself with an empty path and
    // never needs an m_open entry.
    if (*RegFile::rootName(handle)) {
        key = OpenKey{handle, {}, AllAccess};
        return true;
    }
    const auto it = m_open.find(handle);
    if (it == m_open.end())
        return false;
    key = it->second;
    return true;
}

RegKey RegistryStore::remember(OpenKey key)
{
    // Handles count up from 0x100000000, above every root value, and are never reused, so an
    // opened handle cannot be mistaken for a root.
    const auto handle = static_cast<RegKey>(m_nextHandle++);
    m_open.emplace(handle, std::move(key));
    return handle;
}

RegResult RegistryStore::read(RegFile& file) const
{
    const std::string path = filePath();
    // Cleared first, so a missing file reads as an empty registry.
    file = RegFile();
    if (!exists(path))
        return RegResult::Success;
    std::string bytes;
    try {
        bytes = readWholeFile(path);
    } catch (const Error&) {
        return RegResult::IoError;
    }
    try {
        file = RegFile::parse(bytes);
    } catch (const Error&) {
        // Unreadable content holds no values; the next write keeps the file aside.
    }
    return RegResult::Success;
}

template <typename Change>
RegResult RegistryStore::update(Change change)
{
    const std::string path = filePath();
    std::error_code ignored; // a missing folder makes the lock fail below
    fs::create_directories(FilePath(path).parent_path(), ignored);
    const FileLock lock(path + ".lock");
    if (!lock.locked())
        return RegResult::IoError;

    RegFile file;
    // The file is read again under the lock, so a change another instance made since the last read
    // is kept rather than overwritten.
    if (exists(path)) {
        std::string bytes;
        try {
            bytes = readWholeFile(path);
        } catch (const Error&) {
            return RegResult::IoError; // never replace what could not be read
        }
        try {
            file = RegFile::parse(bytes);
        } catch (const Error&) {
            // A malformed file is renamed aside and the change starts from an empty registry. If
            // the rename fails, nothing is written.
            const std::string aside = keepAside(path);
            if (aside.empty())
                return RegResult::IoError;
            m_keptAsideFile = aside;
        }
    }
    // A change that reports no difference leaves the file untouched.
    if (!change(file))
        return RegResult::Success;
    try {
        writeFileAtomically(path, file.toText());
    } catch (const Error&) {
        return RegResult::IoError;
    }
    return RegResult::Success;
}

RegResult RegistryStore::subKey(RegKey parent, const std::string& path, std::uint32_t access,
                                OpenKey& opened) const
{
    if (!resolve(parent, opened))
        return RegResult::InvalidHandle;
    RegFile::Path tail;
    if (!RegFile::splitPath(path, tail))
        return RegResult::InvalidName;
    // The parent's segments come first, so opening "A" under a handle for "Software" gives
    // Software, A. The access is the one asked for, not limited by the parent's.
    opened.path.insert(opened.path.end(), tail.begin(), tail.end());
    opened.access = access;
    return RegResult::Success;
}

RegResult RegistryStore::openKey(RegKey parent, const std::string& path, std::uint32_t access,
                                 RegKey& key)
{
    const std::lock_guard lock(m_mutex);
    OpenKey opened;
    if (const auto result = subKey(parent, path, access, opened); result != RegResult::Success)
        return result;
    // An empty path reopens the parent itself without reading the file; this is how a root or an
    // open key gets a fresh handle.
    if (!opened.path.empty()) {
        if (opened.root != RegKey::CurrentUser)
            return RegResult::NotFound;
        RegFile file;
        if (const auto result = read(file); result != RegResult::Success)
            return result;
        if (!file.hasKey(opened.root, opened.path))
            return RegResult::NotFound;
    }
    key = remember(std::move(opened));
    return RegResult::Success;
}

RegResult RegistryStore::createKey(RegKey parent, const std::string& path, std::uint32_t access,
                                   RegKey& key)
{
    const std::lock_guard lock(m_mutex);
    OpenKey opened;
    if (const auto result = subKey(parent, path, access, opened); result != RegResult::Success)
        return result;
    if (!opened.path.empty()) {
        if (opened.root != RegKey::CurrentUser)
            return RegResult::AccessDenied;
        // The key is written to the file at once, before any value is set under it.
        const auto result =
            update([&](RegFile& file) { return file.addKey(opened.root, opened.path); });
        if (result != RegResult::Success)
            return result;
    }
    key = remember(std::move(opened));
    return RegResult::Success;
}

RegResult RegistryStore::queryValue(RegKey key, const std::string& name, RegType& type,
                                    std::string& data)
{
    const std::lock_guard lock(m_mutex);
    OpenKey opened;
    if (!resolve(key, opened))
        return RegResult::InvalidHandle;
    // Rights are checked before the root, so a handle lacking QueryValue reports AccessDenied even
    // on a root with no contents.
    if (!(opened.access & RegAccess::QueryValue))
        return RegResult::AccessDenied;
    if (opened.root != RegKey::CurrentUser)
        return RegResult::NotFound;
    RegFile file;
    if (const auto result = read(file); result != RegResult::Success)
        return result;
    const RegFile::Value* value = file.findValue(opened.root, opened.path, name);
    if (!value)
        return RegResult::NotFound;
    type = value->type;
    data = value->data;
    return RegResult::Success;
}

RegResult RegistryStore::setValue(RegKey key, const std::string& name, RegType type,
                                  const std::string& data)
{
    const std::lock_guard lock(m_mutex);
    OpenKey opened;
    if (!resolve(key, opened))
        return RegResult::InvalidHandle;
    if (!(opened.access & RegAccess::SetValue) || opened.root != RegKey::CurrentUser)
        return RegResult::AccessDenied;
    // Name and data are checked before update, so rejected input never takes the lock or touches
    // the file.
    if (!RegFile::validValueName(name))
        return RegResult::InvalidName;
    if (!RegFile::validData(type, data))
        return RegResult::InvalidData;
    return update([&](RegFile& file) {
        return file.setValue(opened.root, opened.path, RegFile::Value{name, type, data});
    });
}

RegResult RegistryStore::closeKey(RegKey key)
{
    const std::lock_guard lock(m_mutex);
    // Closing a root always succeeds. Closing an opened handle a second time gives InvalidHandle.
    if (*RegFile::rootName(key))
        return RegResult::Success;
    return m_open.erase(key) ? RegResult::Success : RegResult::InvalidHandle;
}

} // namespace pagewren
