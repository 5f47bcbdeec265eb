/*
 * Builds the one platform object on first call from function-local statics picked for the build's
 * system; their initialization runs once even when threads race.
 */
#include "platform/Platform.h"

#include "platform/BuildInfo.h"
#include "platform/MessageBoxPrompts.h"
#include "platform/SystemEnvironment.h"

#ifdef _WIN32
#include "platform/KnownFolders.h"
#include "platform/WindowsShell.h"
#else
#include "platform/DesktopShell.h"
#include "platform/XdgFolders.h"
#endif

namespace pagewren {

const Platform& Platform::system()
{
    static SystemEnvironment environment;
#ifdef _WIN32
    static KnownFolders folders;
    static WindowsShell shell;
#else
    // Declared after environment, so it is built after it and destroyed before it.
    static XdgFolders folders(environment);
    static DesktopShell shell;
#endif
    static MessageBoxPrompts prompts;
    static BuildInfo program;
    static const Platform platform{environment, folders, shell, prompts, program};
    return platform;
}

} // namespace pagewren
