#include "settings/SafeFile.h"

#include "platform/Files.h"
#include "platform/PosixFiles.h"

#include "settings/FileAccessError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include "platform/win/SystemError.h"
#include "platform/win/WideText.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pagewren {

namespace fs = std::filesystem;

namespace {

FileAccessError fileError(const char* what, const std::string& path, const std::string& reason)
{
    return FileAccessError(std::string(what) + " \"" + path + "\". " + reason);
}

std::string systemMessage(int error)
{
    return std::generic_category().message(error) + ".";
}

#ifdef _WIN32

// Closes a Windows handle on every way out.
class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle()
    {
        if (valid())
            ::CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    // Closes now; false when the system reports a failure.
    bool close() { return ::CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE m_handle;
};

bool writeAll(HANDLE file, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

std::string readWholeFile(const std::string& path)
{
    // Opening a folder is allowed only to tell the user it is one.
    const Handle file(::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        throw fileError("Cannot open file", path, systemMessage(LastErrno()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info))
        throw fileError("Cannot open file", path, "It is not a regular file.");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw fileError("Cannot open file", path, "It is a folder.");
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        throw fileError("Cannot open file", path, "It is not a regular file.");
    std::string bytes;
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            throw fileError("Cannot open file", path, systemMessage(LastErrno()));
        if (n == 0)
            return bytes;
        bytes.append(buffer.data(), n);
    }
}

void writeFileAtomically(const std::string& path, const std::string& bytes)
{
    auto fail = [&](int error) {
        return fileError("Cannot create file", path, systemMessage(error));
    };

    // A file the user made read-only is not replaced behind the user's back.
    const std::wstring target = WidePath(path);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            throw fail(EISDIR);
        if (attributes & FILE_ATTRIBUTE_READONLY)
            throw fail(EACCES);
    }

    const fs::path folder = FilePath(path).parent_path();
    std::string temporary;
    HANDLE created = INVALID_HANDLE_VALUE;
    int error = 0;
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = PathText(folder / ".pagewren-") + RandomFileTag() + ".tmp";
        created = ::CreateFileW(WidePath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        error = LastErrno();
        if (created == INVALID_HANDLE_VALUE && error != EEXIST)
            break;
    }
    if (created == INVALID_HANDLE_VALUE)
        throw fail(error);
    Handle file(created);
    auto discard = [&](int cause) {
        ::DeleteFileW(WidePath(temporary).c_str());
        return fail(cause);
    };
    if (!writeAll(file.get(), bytes) || !::FlushFileBuffers(file.get()) || !file.close())
        throw discard(LastErrno());
    if (const std::error_code renamed = RenameOver(temporary, path))
        throw discard(renamed.value());
}

#else

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    // Closes now; false (errno set) when the system reports a failure of the writes.
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

// The file a write replaces: a link's final target, so the link stays a link.
fs::path replacedFile(const std::string& path)
{
    std::error_code error;
    if (fs::is_symlink(path, error)) {
        const fs::path target = fs::canonical(path, error);
        if (!error)
            return target;
    }
    return path;
}

} // namespace

std::string readWholeFile(const std::string& path)
{
    // Non-blocking: a pipe in the file's place must not make us wait for a writer.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        throw fileError("Cannot open file", path, systemMessage(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw fileError("Cannot open file", path, systemMessage(errno));
    if (S_ISDIR(info.st_mode))
        throw fileError("Cannot open file", path, "It is a folder.");
    if (!S_ISREG(info.st_mode))
        throw fileError("Cannot open file", path, "It is not a regular file.");
    std::string bytes;
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fileError("Cannot open file", path, systemMessage(errno));
        if (n == 0)
            return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

void writeFileAtomically(const std::string& path, const std::string& bytes)
{
    const fs::path target = replacedFile(path);
    auto fail = [&](int error) {
        return fileError("Cannot create file", path, systemMessage(error));
    };

    // A file the user made read-only is not replaced behind the user's back.
    mode_t mode = 0666; // as the umask allows, for a new file
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists) {
        if (S_ISDIR(existing.st_mode))
            throw fail(EISDIR);
        if (::access(target.c_str(), W_OK) != 0)
            throw fail(errno);
        mode = existing.st_mode & 07777;
    }

    // A short name of its own: a target name at the file system's limit leaves no room for more.
    const fs::path folder = target.parent_path();
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder / (".pagewren-" + RandomFileTag() + ".tmp");
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw fail(errno);
    Descriptor file(fd);
    auto discard = [&](int error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return fail(error);
    };
    if (exists && ::fchmod(file.get(), mode) != 0)
        throw discard(errno);
    if (!WriteAll(file.get(), bytes) || ::fsync(file.get()) != 0 || !file.close())
        throw discard(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        throw discard(errno);
    // The new name itself must reach the disk too; best effort.
    const Descriptor directory(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
}

#endif

std::string keepAside(const std::string& path)
{
    std::error_code error;
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::string aside = path + ".bad";
        if (attempt > 1)
            aside += std::to_string(attempt);
        if (fs::symlink_status(FilePath(aside), error).type() != fs::file_type::not_found)
            continue;
        fs::rename(FilePath(path), FilePath(aside), error);
        return error ? std::string() : aside;
    }
    return {};
}

} // namespace pagewren
