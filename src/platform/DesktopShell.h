#pragma once

#include "platform/Shell.h"

namespace pagewren {

// The freedesktop shell: the XDG trash, the file manager over D-Bus, xdg-open for the rest.
// Folder browsing needs a QApplication; everything else works without one.
class DesktopShell final : public Shell {
public:
    bool moveToTrash(const std::string& path) override;
    // Returns at once: the file manager is asked over D-Bus and its answer handled by the event
    // loop; when it is not there, fails or does not answer within 5 s, the folder is opened
    // instead. Without an application, or away from its thread, the folder is opened at once.
    bool revealFile(const std::string& path) override;
    // Reveals still waiting for the file manager's answer, in the whole process.
    static int revealsInFlight();
    bool openFolder(const std::string& path) override;
    std::optional<std::string> browseForFolder(const std::string& title) override;
    bool showHelp(const std::string& path) override;
};

} // namespace pagewren
