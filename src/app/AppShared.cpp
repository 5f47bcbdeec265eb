/*
 * Works out the folders the process shares: a working folder under FileDir's temp folder, the
 * executable's folder, and where the manual is. Folders come back with FileDir's trailing
 * separator, and the manual's path is normalised.
 */
#include "app/AppShared.h"

#include "util/FileDir.h"

#include <filesystem>
#include <system_error>

namespace pagewren {

namespace fs = std::filesystem;

std::string MakeWorkFolder(CFileDir& FileDir)
{
    const std::string folder = FileDir.EnsureTrailingBackslash(FileDir.GetTempFolder() + "PGWN");
    std::error_code ignored;
    // A folder that cannot be created is ignored here; the path is still returned.
    fs::create_directories(fs::path(folder), ignored);
    return folder;
}

std::string FolderOfProgram(CFileDir& FileDir, const std::string& executablePath)
{
    const auto folder = fs::path(executablePath).parent_path();
    return FileDir.EnsureTrailingBackslash(folder.string());
}

std::string FindManual(const std::string& AppDir)
{
    for (const char* candidate : {"manual.html", "../share/pagewren/manual.html"}) {
        const fs::path path = fs::path(AppDir) / candidate;
        std::error_code error;
        // The error_code form treats a path that cannot be checked as missing rather than
        // throwing.
        if (fs::is_regular_file(path, error))
            return path.lexically_normal().string();
    }
    return "";
}

} // namespace pagewren
