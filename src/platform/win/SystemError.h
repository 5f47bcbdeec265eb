#pragma once

namespace pagewren {

// The errno value closest to a Windows error code, so that messages read as on the other systems.
int ErrnoFromWin32(unsigned long error);
// The errno value of the calling thread's last Windows error.
int LastErrno();

} // namespace pagewren
