#pragma once

#include <memory>
#include <string>

namespace pagewren {

// An exclusive lock on a folder between processes, held while the object lives. The system drops
// it when its holder dies, so a killed process never leaves a folder locked.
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
    FolderLock(int fd, std::string folder);

    int m_fd;
    std::string m_folder;
};

} // namespace pagewren
