#pragma once

#include <string>

namespace pagewren {

class CFileDir;
class TApplicationCache;

// The objects and paths that live for the whole process and that the window and the job control
// share. main creates them in this order and frees them after the window, in reverse order.
struct AppShared {
    // The user's settings, loaded at start.
    TApplicationCache& AppCache;
    // Path and folder helpers of the start-up module.
    CFileDir& SharedFileDir;
    // Temp folder + "PGWN" + separator: the first default of the output folder.
    std::string WorkFolder;
    // The program's folder with a trailing separator.
    std::string AppDir;
};

// The working folder under FileDir's temp folder, created when missing; a failure to create it
// is ignored, as the path still serves as a default.
std::string MakeWorkFolder(CFileDir& FileDir);

// The folder part of the executable's path with a trailing separator.
std::string FolderOfProgram(CFileDir& FileDir, const std::string& executablePath);

// Where the manual is: beside the program in the build tree, or in the installed share folder.
// "" when neither exists.
std::string FindManual(const std::string& AppDir);

} // namespace pagewren
