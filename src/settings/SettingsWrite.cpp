#include "settings/SettingsWrite.h"

#include "platform/Files.h"
#include "settings/SafeFile.h"
#include "util/Error.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace pagewren {

namespace fs = std::filesystem;

SettingsWrite::SettingsWrite(std::string file, std::string bytes, std::string unreadFileError)
    : m_file(std::move(file)), m_bytes(std::move(bytes)),
      m_unreadFileError(std::move(unreadFileError))
{
}

void SettingsWrite::run() const
{
    std::error_code error;
    // Replacing a file that could not be read would lose every setting in it.
    if (guardsUnreadFile() &&
        fs::symlink_status(FilePath(m_file), error).type() != fs::file_type::not_found)
        throw Error("File " + m_file + " could not be saved: it could not be read at start. " +
                    m_unreadFileError);
    // A settings folder removed while the program runs comes back; a failure shows in the write.
    fs::create_directories(FilePath(m_file).parent_path(), error);
    writeFileAtomically(m_file, m_bytes);
}

} // namespace pagewren
