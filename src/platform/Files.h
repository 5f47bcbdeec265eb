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
// Renames from to to in one step, replacing a file of that name.
std::error_code RenameOver(const std::string& from, const std::string& to);
// Gives a file a new name in the same file system, never replacing a file that has that name:
// false when one does. Throws std::system_error when the system refuses for another reason.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);
// Flushes a folder's entries to the disk, so that a rename in it survives a power cut. False
// when the folder cannot be opened or flushed. On Windows the renames here wait for the disk
// themselves, and this has nothing left to do.
bool SyncFolder(const std::string& folder);

} // namespace pagewren
