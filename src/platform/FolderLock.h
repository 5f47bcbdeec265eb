#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pagewren {

// An exclusive lock on a folder between processes, held while the object lives. The system drops
// it when its holder dies, so a killed process never leaves a folder locked. (Windows cannot lock
// a folder itself: there a lock file of the folder's full name, in the user's local application
// data, stands for it.)
class FolderLock {
public:
    // Takes the folder's lock without waiting; nullptr when another holder (another process, or
    // another lock of this one) has it, or when the folder cannot be opened.
    static std::unique_ptr<FolderLock> tryLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    const std::string& folder() const { return m_folder; }

private:
    FolderLock(std::intptr_t handle, std::string folder);

    std::intptr_t m_handle; // a descriptor; on Windows a file handle
    std::string m_folder;
};

} // namespace pagewren
