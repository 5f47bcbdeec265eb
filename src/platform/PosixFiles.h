#pragma once

#include <string>
#include <string_view>

namespace pagewren {

// Small POSIX file helpers shared by the layers that write files byte for byte.

// Writes all of bytes to the descriptor, going on after interruptions. False, with errno set,
// when the system refuses (a write that makes no progress counts as EIO).
bool WriteAll(int fd, std::string_view bytes);

// Eight random lowercase letters and digits: the distinguishing part of a temporary file's name.
std::string RandomFileTag();

// Gives a file a new name in the same file system, never replacing a file that has that name:
// false when one does. Throws std::system_error when the system refuses for another reason.
// Paths are taken as their bytes, so names that are not UTF-8 work too.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

// Flushes a folder's entries to the disk, so that a rename in it survives a power cut. False
// when the folder cannot be opened or flushed.
bool SyncFolder(const std::string& folder);

} // namespace pagewren
