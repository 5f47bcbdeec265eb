/*
 * Gives each system its own form of the few file operations the library needs: path conversion,
 * opening, exclusive creation, flushing to the disk, replacing a file by rename and making that
 * rename durable. On Windows, UTF-8 paths become wide strings, long absolute paths get the "\\?\"
 * prefix, and Win32 errors are mapped to errno values, so callers test errno the same way on both
 * systems. Elsewhere the calls go straight to the C library and POSIX. createNew, syncFile,
 * replaceWith and syncFolder fit together as: write a new file, flush it, rename it over the
 * target, then make the rename durable.
 */
#include "leafpress/SystemFiles.h"

#include <cerrno>

#if defined(_WIN32)
#include <climits>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pagewren::leafpress {

#if defined(_WIN32)

namespace {

std::wstring wide(const std::string& text)
{
    // Empty input, or input too long for the API's int length, gives an empty result.
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    // The first call, without a buffer, returns the number of wide characters needed; a failed
    // conversion returns 0 and leaves the result empty.
    std::wstring result(::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(),
                          static_cast<int>(result.size()));
    return result;
}

// Must run before any other Win32 call replaces the last error. Codes not listed here become EIO.
int errnoOfLastError()
{
    switch (::GetLastError()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

} // namespace

std::filesystem::path systemPath(const std::string& path)
{
    std::wstring text = wide(path);
    // Paths with "\\?\" are passed on without normalisation, so they need backslashes.
    for (wchar_t& c : text) {
        if (c == L'/')
            c = L'\\';
    }
    // Beyond the classic limit of 260 characters only the "\\?\" form of a full path works; a
    // relative path may be a name still to be joined to its folder.
    const bool absolute =
        (text.size() >= 3 && text[1] == L':' && text[2] == L'\\') || text.starts_with(LR"(\\)");
    // Example: a 250-character "C:\..." path is prefixed, while a 200-character one or a path
    // already starting with "\\?\" stays as it is.
    if (absolute && text.size() >= MAX_PATH - 12 && !text.starts_with(LR"(\\?\)")) {
        // 32768 wide characters holds the longest extended-length path.
        std::wstring full(32768, L'\0');
        const DWORD length =
            ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        // A result of 0 means failure, and one at least the buffer size means it was too small; in
        // both cases the text stays unprefixed.
        if (length > 0 && length < full.size()) {
            full.resize(length);
            // "\\server\share\x" becomes "\\?\UNC\server\share\x".
            text = full.starts_with(LR"(\\)") ? LR"(\\?\UNC\)" + full.substr(2) : LR"(\\?\)" + full;
        }
    }
    return std::filesystem::path(text);
}

std::string pathText(const std::filesystem::path& path)
{
    std::wstring_view text = path.native();
    // Removes the prefix systemPath may have added, so messages show the path in its usual form.
    if (text.starts_with(LR"(\\?\)"))
        text.remove_prefix(4);
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    std::string result(
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(),
                          static_cast<int>(result.size()), nullptr, nullptr);
    return result;
}

std::FILE* openForReading(const std::filesystem::path& path)
{
    return ::_wfopen(path.c_str(), L"rb");
}

// CREATE_NEW fails when the name exists, and ERROR_FILE_EXISTS then maps to EEXIST.
// FILE_SHARE_READ lets others read the file during the write.
std::FILE* createNew(const std::filesystem::path& path)
{
    // The C runtime's fopen has no exclusive mode here: the handle is made new, then wrapped.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOfLastError();
        return nullptr;
    }
    // On success the descriptor owns the handle, so from then on only _close may release it; this
    // is why the cleanup below has two branches.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    std::FILE* file = fd < 0 ? nullptr : ::_fdopen(fd, "wb");
    if (!file) {
        if (fd < 0)
            ::CloseHandle(handle);
        else
            ::_close(fd);
        ::DeleteFileW(path.c_str());
        errno = EMFILE;
    }
    return file;
}

bool syncFile(std::FILE* file)
{
    // fflush moves the runtime's buffer to the system; FlushFileBuffers then writes the system's
    // cache to the disk.
    if (std::fflush(file) != 0)
        return false;
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file))))) {
        errno = errnoOfLastError();
        return false;
    }
    return true;
}

std::error_code replaceWith(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // A reader of the old file that does not share its deletion holds the name for a moment.
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD error = ::GetLastError();
        // Only access and sharing errors are retried: attempts 0 to 50 make 51 tries with 50
        // sleeps of 20 ms, about one second. Any other error returns at once.
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 50)
            return {errnoOfLastError(), std::generic_category()};
        ::Sleep(20);
    }
}

void syncFolder(const std::filesystem::path&)
{
    // MOVEFILE_WRITE_THROUGH already waited for the new name.
}

#else

// POSIX paths are plain bytes and pass through unchanged.
std::filesystem::path systemPath(const std::string& path)
{
    return path;
}

std::string pathText(const std::filesystem::path& path)
{
    return path.string();
}

std::FILE* openForReading(const std::filesystem::path& path)
{
    return std::fopen(path.c_str(), "rb");
}

std::FILE* createNew(const std::filesystem::path& path)
{
    return std::fopen(path.c_str(), "wbx"); // "x": never reuse or follow an existing name
}

bool syncFile(std::FILE* file)
{
    // The short circuit skips fsync when the flush already failed, which leaves errno from fflush.
    return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

std::error_code replaceWith(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    // rename replaces an existing target in one step within one file system. The error_code
    // overload reports failure instead of throwing.
    std::filesystem::rename(from, to, error);
    return error;
}

void syncFolder(const std::filesystem::path& folder)
{
    // An empty folder means the current one. O_DIRECTORY refuses anything that is not a folder;
    // failures are ignored, as this step is best effort.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

#endif

} // namespace pagewren::leafpress
