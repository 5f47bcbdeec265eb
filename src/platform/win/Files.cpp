#include "platform/Files.h"

#include "platform/win/SystemError.h"
#include "platform/win/WideText.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace pagewren {

std::filesystem::path FilePath(const std::string& path)
{
    return std::filesystem::path(WidePath(path));
}

std::string PathText(const std::filesystem::path& path)
{
    return PathFromWide(path.native());
}

std::FILE* OpenFile(const std::string& path, const char* mode)
{
    return ::_wfopen(WidePath(path).c_str(), WideFromUtf8(mode).c_str());
}

std::FILE* CreateNewFile(const std::string& path)
{
    // The C runtime's fopen has no exclusive mode here: the handle is made new and then wrapped.
    const HANDLE handle =
        ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = LastErrno();
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        ::CloseHandle(handle);
        ::DeleteFileW(WidePath(path).c_str());
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "wb");
    if (!file) {
        ::_close(fd);
        ::DeleteFileW(WidePath(path).c_str());
        errno = EMFILE;
    }
    return file;
}

bool SyncFile(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return false;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle)) {
        errno = LastErrno();
        return false;
    }
    return true;
}

std::error_code RenameOver(const std::string& from, const std::string& to)
{
    const std::wstring source = WidePath(from);
    const std::wstring target = WidePath(to);
    // A reader that opened the old file without sharing its deletion (a virus scanner, an
    // indexer, another instance reading it) holds the name for a moment: try again for a while.
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(source.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD error = ::GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 50)
            return {ErrnoFromWin32(error), std::generic_category()};
        ::Sleep(20);
    }
}

bool RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return false;
    throw std::system_error(ErrnoFromWin32(error), std::generic_category());
}

bool SyncFolder(const std::string&)
{
    return true; // MOVEFILE_WRITE_THROUGH already waited for the new names
}

} // namespace pagewren
