#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace pagewren::leafpress {

// The library's own few file calls whose form differs between the systems. Paths handed to the
// library are the system's bytes, UTF-8 on Windows, where the calls go through the wide API.

std::filesystem::path systemPath(const std::string& path);
std::string pathText(const std::filesystem::path& path);

std::FILE* openForReading(const std::filesystem::path& path);
// A new file for binary writing; nullptr with errno EEXIST when the name is taken.
std::FILE* createNew(const std::filesystem::path& path);
// Flushes the stream to the disk; false with errno set.
bool syncFile(std::FILE* file);
// Renames from to to in one step, replacing a file of that name.
std::error_code replaceWith(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes the rename itself survive a crash; best effort, as not every file system allows it.
void syncFolder(const std::filesystem::path& folder);

} // namespace pagewren::leafpress
