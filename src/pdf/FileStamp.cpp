#include "pdf/FileStamp.h"

#include <sys/stat.h>

namespace pagewren {

FileStamp FileStamp::Of(const std::string& path)
{
    FileStamp stamp;
    struct stat status {};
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

} // namespace pagewren
