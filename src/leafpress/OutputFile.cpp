/*
 * Writes output to a hidden temporary file beside the target and puts it in the target's place
 * only on commit, so a failure leaves the target as it was. The constructor creates the temporary
 * under a random name, write appends to it, and commit syncs, closes, replaces and syncs the
 * folder. The destructor closes the temporary and deletes it unless commit got past the replace.
 */
#include "leafpress/OutputFile.h"

#include "leafpress/LeafpressError.h"
#include "leafpress/Message.h"
#include "leafpress/SystemFiles.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

namespace pagewren::leafpress {

namespace fs = std::filesystem;

namespace {

constexpr int attempts = 100;
constexpr std::size_t nameKeep = 64;

} // namespace

OutputFile::OutputFile(const std::string& path) : m_path(path), m_target(systemPath(path))
{
    std::error_code error;
    // An empty path is reported as ENOENT.
    if (path.empty())
        fail(ENOENT);
    if (fs::is_directory(m_target, error))
        fail(EISDIR);
    // Hidden, and named after the target so a leftover after a crash explains itself; only the
    // start of a long name, so that the temporary name is not too long where the target is not.
    const std::string stem =
        "." + std::string(cutText(pathText(m_target.filename()), nameKeep)) + ".";
    std::random_device entropy;
    // This gives 36 symbols over 8 characters: "report.pdf" becomes something like
    // ".report.pdf.k3x9a0qz.tmp".
    std::uniform_int_distribution<unsigned> digit(0, 35);
    const char* symbols = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = stem;
        for (int i = 0; i < 8; ++i)
            name += symbols[digit(entropy)];
        m_temporary = m_target.parent_path() / systemPath(name + ".tmp");
        errno = 0;
        m_file = createNew(m_temporary);
        if (m_file)
            return;
        // Only a name clash is retried; any other failure ends the loop.
        if (errno != EEXIST)
            break;
    }
    // A failure that left errno at 0 is reported as EEXIST.
    const int cause = errno ? errno : EEXIST;
    // The path is cleared so the destructor does not remove a file this object never created.
    m_temporary.clear();
    fail(cause);
}

OutputFile::~OutputFile()
{
    if (m_file)
        std::fclose(m_file);
    if (!m_committed && !m_temporary.empty()) {
        std::error_code ignored;
        fs::remove(m_temporary, ignored);
    }
}

void OutputFile::fail(int error) const
{
    throw LeafpressError::forOutput(m_path, std::strerror(error));
}

void OutputFile::write(const void* data, std::size_t size)
{
    errno = 0;
    if (std::fwrite(data, 1, size, m_file) != size)
        fail(errno ? errno : EIO);
}

void OutputFile::commit()
{
    errno = 0;
    if (!syncFile(m_file))
        fail(errno ? errno : EIO);
    // m_file is nulled before fclose, so the destructor cannot close the same file again, even
    // when fclose fails.
    std::FILE* file = std::exchange(m_file, nullptr);
    errno = 0;
    if (std::fclose(file) != 0)
        fail(errno ? errno : EIO);
    if (const std::error_code error = replaceWith(m_temporary, m_target))
        fail(error.value());
    // This is set only after the replace, since the temporary name no longer exists and the
    // destructor must not try to remove it.
    m_committed = true;
    syncFolder(m_target.parent_path());
}

} // namespace pagewren::leafpress
