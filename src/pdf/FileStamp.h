#pragma once

#include <string>

namespace pagewren {

// Identity, size and modification time of a file, as stat gives them: what tells a file made for
// a page from one made for an earlier version of it.
struct FileStamp {
    bool exists = false;
    unsigned long long device = 0, inode = 0;
    long long size = 0, seconds = 0, nanoseconds = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;

    // The stamp of a regular file; one that does not exist (or is no regular file) has none.
    static FileStamp Of(const std::string& path);
};

} // namespace pagewren
