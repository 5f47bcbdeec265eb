#include "image/AtomicFile.h"

#include "platform/PosixFiles.h"

#include "util/Error.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pagewren {

namespace {

// At most this many bytes of the target's name go into the temporary name, so that the temporary
// name stays within the file system's limit wherever the target's name does.
constexpr std::size_t kNameKeep = 64;

// The start of name, at most kNameKeep bytes, never ending inside a UTF-8 character.
std::string nameStart(const std::string& name)
{
    if (name.size() <= kNameKeep)
        return name;
    std::size_t end = kNameKeep;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

std::string systemMessage(int error)
{
    return std::generic_category().message(error);
}

} // namespace

AtomicFile::AtomicFile(std::string target) : m_target(std::move(target))
{
    // The temporary name keeps the target's folder (rename stays within one file system), is
    // hidden and does not end in the target's extension, so nobody listing "*.tif" picks it up
    // half written. It holds only the start of the target's name: a name at the file system's
    // limit must not make the temporary one too long.
    const std::filesystem::path targetPath(m_target);
    const std::string stem = "." + nameStart(targetPath.filename().string()) + ".";
    int error = 0;
    for (int attempt = 0; attempt < 100 && !m_file; ++attempt) {
        m_temporary = (targetPath.parent_path() / (stem + RandomFileTag() + ".tmp")).string();
        // "x": fail rather than reuse a file that exists.
        m_file = std::fopen(m_temporary.c_str(), "wbx");
        error = errno;
        if (!m_file && error != EEXIST)
            break;
    }
    if (!m_file)
        throw Error("Cannot create " + m_target + ": " + systemMessage(error));
}

AtomicFile::~AtomicFile()
{
    if (m_file)
        std::fclose(m_file);
    if (!m_committed) {
        std::error_code ignored;
        std::filesystem::remove(m_temporary, ignored);
    }
}

void AtomicFile::commit(bool durable)
{
    bool written = std::fflush(m_file) == 0;
    int error = errno;
#ifndef _WIN32
    if (written && durable) {
        written = ::fsync(::fileno(m_file)) == 0;
        error = errno;
    }
#endif
    const bool closed = std::fclose(m_file) == 0;
    if (written && !closed)
        error = errno;
    m_file = nullptr;
    if (!written || !closed)
        throw Error("Cannot write " + m_target + ": " + systemMessage(error));
    std::error_code renameError;
    std::filesystem::rename(m_temporary, m_target, renameError);
    if (renameError)
        throw Error("Cannot write " + m_target + ": " + renameError.message());
    m_committed = true;
#ifndef _WIN32
    if (durable) {
        // The new name itself must reach the disk too.
        const std::string folder = std::filesystem::path(m_target).parent_path().string();
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
#endif
}

} // namespace pagewren
