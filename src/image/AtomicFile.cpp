#include "image/AtomicFile.h"

#include "platform/Files.h"
#include "platform/PosixFiles.h"

#include "util/Error.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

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
    const std::filesystem::path targetPath = FilePath(m_target);
    const std::string stem = "." + nameStart(PathText(targetPath.filename())) + ".";
    int error = 0;
    for (int attempt = 0; attempt < 100 && !m_file; ++attempt) {
        m_temporary =
            PathText(targetPath.parent_path() / FilePath(stem + RandomFileTag() + ".tmp"));
        m_file = CreateNewFile(m_temporary); // never a file that exists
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
        std::filesystem::remove(FilePath(m_temporary), ignored);
    }
}

void AtomicFile::commit(bool durable)
{
    const bool written = durable ? SyncFile(m_file) : std::fflush(m_file) == 0;
    int error = errno;
    const bool closed = std::fclose(m_file) == 0;
    if (written && !closed)
        error = errno;
    m_file = nullptr;
    if (!written || !closed)
        throw Error("Cannot write " + m_target + ": " + systemMessage(error));
    const std::error_code renameError = RenameOver(m_temporary, m_target);
    if (renameError)
        throw Error("Cannot write " + m_target + ": " + renameError.message());
    m_committed = true;
    if (durable) // the new name itself must reach the disk too
        SyncFolder(PathText(FilePath(m_target).parent_path()));
}

} // namespace pagewren
