#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace pagewren {

std::unique_ptr<FolderLock> FolderLock::tryLock(const std::string& folder)
{
    // Close-on-exec: a program started from here must not keep the job locked after we end.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FolderLock>(new FolderLock(fd, folder));
}

FolderLock::FolderLock(std::intptr_t handle, std::string folder)
    : m_handle(handle), m_folder(std::move(folder))
{
}

FolderLock::~FolderLock()
{
    ::close(static_cast<int>(m_handle));
}

} // namespace pagewren
