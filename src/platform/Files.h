#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace pagewren {

// The few file operations whose form differs between the systems. A path in our strings holds
// the system's bytes on Linux and UTF-8 on Windows, where every call goes through the wide
// (UTF-16) API, so that any folder name works.

std::filesystem::path FilePath(const std::string& path);
std::string PathText(const std::filesystem::path& path);

// std::fopen for such a path.
std::FILE* OpenFile(const std::string& path, const char* mode);
// A new file opened for binary writing; nullptr with errno EEXIST when the name is taken.
std::FILE* CreateNewFile(const std::string& path);
// Flushes the stream and waits until its data is on the disk; false with errno set.
bool SyncFile(std::FILE* file);
// Renames from to to in one step, replacing a file of that name. On Windows the new name is on
// the disk when this returns; elsewhere SyncFolder does that.
std::error_code RenameOver(const std::string& from, const std::string& to);
// Renames from to to unless a file of that name exists: then errc::file_exists, and nothing moved.
std::error_code RenameWithoutReplacing(const std::string& from, const std::string& to);
// Makes the names in folder durable where the system needs a call for that; best effort.
void SyncFolder(const std::string& folder);

} // namespace pagewren
