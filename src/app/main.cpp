// Pagewren: start-up and teardown. The order matters: the settings and the shared paths exist
// before the window, and the window goes before them.
#include "app/AppResources.h"
#include "app/AppShared.h"
#include "app/ExceptionGuard.h"
#include "app/ExitSignals.h"
#include "app/PGWN.h"
#include "app/PagewrenApplication.h"
#include "app/ProgramWiring.h"
#include "app/SingleInstance.h"
#include "app/TrayAvailability.h"
#include "platform/Platform.h"
#include "platform/ProgramInfo.h"
#include "platform/SpecialFolders.h"
#include "scan/SaneDriver.h"
#include "scan/TwainComponent.h"
#include "settings/AppCache.h"
#include "settings/RegistryStore.h"
#include "util/Debug.h"
#include "util/FileDir.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Qt aborts with several lines when it finds no display; one plain line is enough.
bool displayReachable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string name = platform ? platform : "";
    if (!name.empty() && name.rfind("xcb", 0) != 0 && name.rfind("wayland", 0) != 0)
        return true;
    const auto set = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv)
{
    using namespace pagewren;

    // Before any thread exists, so that every thread inherits it.
    BlockExitSignals();
    RemoveStaleTraceLog();
    // Pages are tens of megabytes: a fixed threshold hands them back to the system when done,
    // so memory stays flat over a long job instead of growing with glibc's adaptive threshold.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    if (!displayReachable()) {
        std::fputs("pagewren: no display to show its window on (DISPLAY and WAYLAND_DISPLAY are "
                   "not set)\n",
                   stderr);
        return 1;
    }

    const Platform& platform = Platform::system();
    TApplicationCache AppCache(platform.folders);
    CFileDir SharedFileDir(PathStyle::Native, platform);
    AppShared shared{AppCache, SharedFileDir, MakeWorkFolder(SharedFileDir),
                     FolderOfProgram(SharedFileDir, platform.program.executablePath())};

    PagewrenApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pagewren"));
    QApplication::setApplicationVersion(QString::fromStdString(platform.program.version()));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.tallowmere.Pagewren"));
    InitAppResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/pagewren.svg")));
    // Closing the window hides it; only Exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start shows the first one's window and ends: two programs would share a job.
    SingleInstance instance(
        SingleInstance::defaultFolder(QString::fromStdString(platform.folders.settings())));
    if (!instance.claim())
        return 0;

    // Before the window: a SIGTERM that comes while it is being made still ends the program
    // the way Exit does, once the event loop runs.
    ExitSignals exitSignals;
    int result = 0;
    bool workerLeftBehind = false;
    {
        SystemTrayAvailability trayHost;
        auto window = std::make_unique<TUIPGWN>(
            shared, TUIPGWN::Services{platform, RegistryStore::system(), trayHost,
                                      [] { return std::make_unique<SaneDriver>(); }});
        WireProgram(app, *window, exitSignals);
        QObject::connect(&instance, &SingleInstance::activateRequested, window.get(),
                         [&window] { Guarded([&] { window->bringToFront(); }); });
        result = QApplication::exec();
        workerLeftBehind = window->twainComponent().HasWorkerLeftBehind();
        // The window with the scanner and a close in progress goes before the shared objects.
        window.reset();
    }
    // A scanner thread that was given up may still be inside the scanner library: the library's
    // own teardown at exit could wait on it or pull its data away. Exit has saved everything.
    if (workerLeftBehind)
        std::_Exit(result);
    return result;
}
