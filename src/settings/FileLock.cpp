#include "settings/FileLock.h"

#include <cerrno>

#ifdef _WIN32
#include "platform/win/WideText.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace pagewren {

#ifdef _WIN32

namespace {

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

} // namespace

FileLock::FileLock(const std::string& path)
{
    const int fd = ::_wopen(WidePath(path).c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return;
    // The whole file, as far as it could ever reach; waits for another holder.
    OVERLAPPED from{};
    if (!::LockFileEx(handleOf(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from)) {
        ::_close(fd);
        return;
    }
    m_fd = fd;
}

FileLock::~FileLock()
{
    if (m_fd < 0)
        return;
    // The system would drop the lock with the handle, but only when it gets round to it.
    OVERLAPPED from{};
    ::UnlockFileEx(handleOf(m_fd), 0, MAXDWORD, MAXDWORD, &from);
    ::_close(m_fd);
}

#else

FileLock::FileLock(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing releases the lock
}

#endif

} // namespace pagewren
