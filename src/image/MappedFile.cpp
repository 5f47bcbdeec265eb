/*
 * Gives read-only access to a whole file's bytes as a pointer and a size. On POSIX the file is
 * memory-mapped when it can be, and read with pread into the owned buffer m_copy when mapping
 * fails. On Windows it is always read into m_copy. m_data points into whichever holds the bytes,
 * and m_mapping is set only for a real mapping, which is what the destructor checks before
 * unmapping. A zero-length file is neither mapped nor read.
 */
#include "image/MappedFile.h"

#include "platform/Files.h"
#include "util/Error.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#include <iterator>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pagewren {

namespace {

// Turns an errno value into text through the generic category, so messages read alike on each
// platform.
std::string systemMessage(int error)
{
    return std::generic_category().message(error);
}

} // namespace

#ifdef _WIN32

MappedFile::MappedFile(const std::string& path)
{
    std::error_code error;
    // The error_code overload does not throw: a failed status yields a type that the next two
    // checks turn into an error.
    const auto type = std::filesystem::status(FilePath(path), error).type();
    if (type == std::filesystem::file_type::not_found)
        throw Error("Cannot open " + path + ": " + systemMessage(ENOENT));
    if (type != std::filesystem::file_type::regular)
        throw Error("Cannot read " + path + ": not a regular file");
    std::ifstream in(FilePath(path), std::ios::binary);
    if (!in)
        throw Error("Cannot open " + path);
    // Reads until end of stream; bad() marks a failed read, whereas reaching eof is the normal
    // end.
    m_copy.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Error("Cannot read " + path);
    m_data = m_copy.data();
    m_size = m_copy.size();
}

MappedFile::~MappedFile() = default;

#else

MappedFile::MappedFile(const std::string& path)
{
    // Non-blocking so that a FIFO in place of an image cannot make us wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw Error("Cannot open " + path + ": " + systemMessage(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw Error("Cannot read " + path + ": " + systemMessage(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw Error("Cannot read " + path + ": not a regular file");
    }
    // Zero skips mmap, which refuses a zero length.
    m_size = static_cast<std::size_t>(info.st_size);
    if (m_size > 0) {
        void* mapping = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) {
            // Some file systems cannot map: read the file instead.
            m_copy.resize(m_size);
            std::size_t done = 0;
            // pread may return fewer bytes than asked, so the loop resumes at the offset reached;
            // 0 before m_size bytes means the file ended early and is reported as EIO.
            while (done < m_size) {
                const ssize_t n =
                    ::pread(fd, m_copy.data() + done, m_size - done, static_cast<off_t>(done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    const int error = n < 0 ? errno : EIO;
                    ::close(fd);
                    throw Error("Cannot read " + path + ": " + systemMessage(error));
                }
                done += static_cast<std::size_t>(n);
            }
            m_data = m_copy.data();
        } else {
            // The destructor unmaps m_size bytes only when m_mapping is set; the mapping stays
            // valid after the descriptor is closed below.
            m_mapping = mapping;
            m_data = static_cast<const std::uint8_t*>(mapping);
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    if (m_mapping)
        ::munmap(m_mapping, m_size);
}

#endif

} // namespace pagewren
