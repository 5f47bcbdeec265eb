#pragma once

#include "settings/Registry.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace pagewren {

// The Windows registry itself, through its wide API: names and text data go to it as UTF-16 and
// come back as UTF-8; the data of the other types is passed through as bytes. A single text
// (Sz, ExpandSz) is stored with the NUL that ends it, as the system wants, and read without it.
// Handles of opened keys are this object's own numbers, so a wrong one is refused rather than
// reaching the system.
class WindowsRegistry final : public Registry {
public:
    WindowsRegistry() = default;
    ~WindowsRegistry() override;
    WindowsRegistry(const WindowsRegistry&) = delete;
    WindowsRegistry& operator=(const WindowsRegistry&) = delete;

    RegResult openKey(RegKey parent, const std::string& path, std::uint32_t access,
                      RegKey& key) override;
    RegResult createKey(RegKey parent, const std::string& path, std::uint32_t access,
                        RegKey& key) override;
    RegResult queryValue(RegKey key, const std::string& name, RegType& type,
                         std::string& data) override;
    RegResult setValue(RegKey key, const std::string& name, RegType type,
                       const std::string& data) override;
    RegResult closeKey(RegKey key) override;

private:
    // The system's handle (an HKEY) of a root or an opened key; nullptr when it is neither.
    void* systemHandle(RegKey key) const;
    RegKey remember(void* handle);

    mutable std::mutex m_mutex;
    std::map<RegKey, void*> m_open;
    std::uint64_t m_nextHandle = 0x100000000; // above every root
};

} // namespace pagewren
