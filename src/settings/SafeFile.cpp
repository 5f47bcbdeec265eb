#include "settings/SafeFile.h"

#include "platform/PosixFiles.h"

#include "settings/FileAccessError.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string keepAside(const std::string& path)
{
    std::error_code error;
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::string aside = path + ".bad";
        if (attempt > 1)
            aside += std::to_string(attempt);
        if (fs::symlink_status(aside, error).type() != fs::file_type::not_found)
            continue;
        fs::rename(path, aside, error);
        return error ? std::string() : aside;
    }
    return {};
}

} // namespace pagewren
