#pragma once

#include <string>
#include <string_view>

namespace pagewren {

// Small POSIX file helpers shared by the layers that write files byte for byte (renames and
// folder syncs, whose form differs on Windows, are in Files.h).

// Writes all of bytes to the descriptor, going on after interruptions. False, with errno set,
// when the system refuses (a write that makes no progress counts as EIO).
bool WriteAll(int fd, std::string_view bytes);

// Eight random lowercase letters and digits: the distinguishing part of a temporary file's name.
std::string RandomFileTag();

} // namespace pagewren
