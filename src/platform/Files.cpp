/*
 * Linux forms of the path and file helpers. A path string converts to and from
 * std::filesystem::path without re-encoding, and files open through stdio. The rest are the pieces
 * a durable write needs: syncing a stream, renaming with or without replacing, and syncing the
 * folder that holds the new name.
 */
#include "platform/Files.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <unistd.h>

namespace pagewren {

std::filesystem::path FilePath(const std::string& path)
{
    return path;
}

std::string PathText(const std::filesystem::path& path)
{
    return path.string();
}

std::FILE* OpenFile(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

std::FILE* CreateNewFile(const std::string& path)
{
    return std::fopen(path.c_str(), "wbx"); // "x": fail rather than reuse a file that exists
}

bool SyncFile(std::FILE* file)
{
    // fflush must come first: it hands the stream's buffer to the kernel, and only then can fsync
    // wait for that data to reach the disk.
    return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

std::error_code RenameOver(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return {errno, std::generic_category()};
    return {};
}

bool RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // EINVAL or ENOSYS mean the file system or kernel lacks the call, so the link fallback is
    // tried; any other error is a real refusal.
    if (errno != EINVAL && errno != ENOSYS)
        throw std::system_error(errno, std::generic_category());
    // A file system without renameat2: a second name, then the first one goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        throw std::system_error(errno, std::generic_category());
    }
    ::unlink(from.c_str());
    return true;
}

bool SyncFolder(const std::string& folder)
{
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result;
    // Retried while a signal interrupts the flush.
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    ::close(fd);
    return result == 0;
}

} // namespace pagewren
