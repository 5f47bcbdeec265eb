#pragma once

#include "platform/Shell.h"

namespace pagewren {

// The Windows shell: the recycle bin, Explorer, the default program of a document. Folder
// browsing needs a QApplication; everything else works without one, on any thread. Revealing a
// file returns at once: Explorer is asked on a thread of its own.
class WindowsShell final : public Shell {
public:
    bool moveToTrash(const std::string& path) override;
    bool revealFile(const std::string& path) override;
    bool openFolder(const std::string& path) override;
    std::optional<std::string> browseForFolder(const std::string& title) override;
    bool showHelp(const std::string& path) override;
};

} // namespace pagewren
