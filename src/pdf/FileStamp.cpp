/*
 * Gives a file's device, file identity number, size and modification time, so that two stamps
 * compare equal only for the same unchanged regular file. On Windows they come from an opened
 * handle, elsewhere from stat.
 */
#include "pdf/FileStamp.h"

#ifdef _WIN32
#include "platform/win/WideText.h"

#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace pagewren {

#ifdef _WIN32

FileStamp FileStamp::Of(const std::string& path)
{
    FileStamp stamp;
    // Access 0 asks only for attributes, the full share mode keeps from blocking anyone else using
    // the file, and FILE_FLAG_BACKUP_SEMANTICS lets a directory open so it is refused below.
    const HANDLE file = ::CreateFileW(WidePath(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return stamp;
    BY_HANDLE_FILE_INFORMATION info{};
    // Directories and handles that are not disk files, such as pipes, leave the stamp empty, as
    // the regular-file test does elsewhere.
    const bool known = ::GetFileInformationByHandle(file, &info) &&
                       !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       ::GetFileType(file) == FILE_TYPE_DISK;
    ::CloseHandle(file);
    if (!known)
        return stamp;
    const auto join = [](DWORD high, DWORD low) {
        return (static_cast<unsigned long long>(high) << 32) | low;
    };
    // Modification times count 100 ns steps.
    const unsigned long long written =
        join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    stamp.exists = true;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = join(info.nFileIndexHigh, info.nFileIndexLow);
    stamp.size = static_cast<long long>(join(info.nFileSizeHigh, info.nFileSizeLow));
    // Example: 25,000,000 steps give 2 seconds and 5,000,000 × 100 = 500,000,000 nanoseconds. The
    // count starts at the Windows epoch, but stamps are only compared with one another.
    stamp.seconds = static_cast<long long>(written / 10'000'000);
    stamp.nanoseconds = static_cast<long long>(written % 10'000'000) * 100;
    return stamp;
}

#else

FileStamp FileStamp::Of(const std::string& path)
{
    FileStamp stamp;
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file is stamped as its target.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return stamp;
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.seconds = status.st_mtim.tv_sec;
    stamp.nanoseconds = status.st_mtim.tv_nsec;
    return stamp;
}

#endif

} // namespace pagewren
