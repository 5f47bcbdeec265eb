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
    return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

std::error_code RenameOver(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return {errno, std::generic_category()};
    return {};
}

std::error_code RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return {errno, std::generic_category()};
    // A file system without renameat2: a second name, then the first one goes.
    if (::link(from.c_str(), to.c_str()) != 0)
        return {errno, std::generic_category()};
    ::unlink(from.c_str());
    return {};
}

void SyncFolder(const std::string& folder)
{
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace pagewren
