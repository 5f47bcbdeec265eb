// The main of every test executable. Before anything else runs it moves the whole process into a
// throw-away root: HOME, XDG_* and TMPDIR point inside it and the session bus is one that does not
// exist, so no test can reach the user's real files, trash, settings or file manager even by
// mistake. Each test then gets its own home inside that root (TestHome).
#include "TestHome.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path makeProcessRoot()
{
    // The temp folder follows TMPDIR, and on Windows TMP and TEMP.
    return pagewren::test::makeUniqueFolder(fs::temp_directory_path(), "pagewren-test-");
}

void isolate(const fs::path& root)
{
    using pagewren::PathText;
    using pagewren::test::setEnvironment;
    const auto home = root / "home";
    fs::create_directories(home / ".config");
    fs::create_directories(home / ".local/share");
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setEnvironment("HOME", PathText(home));
    setEnvironment("XDG_CONFIG_HOME", PathText(home / ".config"));
#ifndef _WIN32
    setEnvironment("XDG_DATA_HOME", PathText(home / ".local/share")); // Wine's trash, on Windows
#endif
    setEnvironment("XDG_CACHE_HOME", PathText(home / ".cache"));
    setEnvironment("XDG_RUNTIME_DIR", PathText(root / "runtime"));
    setEnvironment("TMPDIR", PathText(root / "tmp"));
#ifdef _WIN32
    // Windows has its real folders in the Wine prefix of this run; only the temp folder moves.
    setEnvironment("TMP", PathText(root / "tmp"));
    setEnvironment("TEMP", PathText(root / "tmp"));
#endif
    setEnvironment("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + PathText(root / "no-bus"));
    if (!std::getenv("QT_QPA_PLATFORM"))
        setEnvironment("QT_QPA_PLATFORM", "offscreen");
    // Only the SANE "test" backend: never the machine's scanners or its slow configuration.
    setEnvironment("SANE_CONFIG_DIR", PW_TEST_DATA_DIR "/sane");
    setEnvironment("DISPLAY", std::nullopt);
    setEnvironment("WAYLAND_DISPLAY", std::nullopt);
}

} // namespace

// Sanitizer settings for every test program, read by the sanitizer runtimes when they start.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Threads are checked in our code; Qt and SANE are not built for the checker, so it cannot see
// the locks inside them (a queued call hands its data over under Qt's own mutex).
extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1:die_after_fork=0";
}

extern "C" const char* __tsan_default_suppressions()
{
    // A queued call hands its function object (and what it holds) from the posting thread to
    // the receiving one through Qt's event queue, whose lock and reference counts the checker
    // cannot see: races on that hand-over are Qt's to keep, not ours.
    return "race:invokeMethod\n"
           "race:QFunctorSlotObject\n"
           "race:QCoreApplication::postEvent\n"
           // Qt's own event queue and the events it frees.
           "race:QCoreApplicationPrivate::sendPostedEvents\n"
           "race:QArrayData::reallocateUnaligned\n"
           // Qt draws and converts large images on its own pool of threads and frees the pieces
           // there: the checker would see only the allocations, not Qt's locks around them.
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}

// Leaks of third-party code that we cannot fix. SANE's test backend loses its read buffer when a
// page is cancelled while its reader thread still runs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsane-test.so\n";
}

int main(int argc, char** argv)
{
    const fs::path root = makeProcessRoot();
    isolate(root);
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    if (!std::getenv("PW_KEEP_TEST_HOME"))
        fs::remove_all(root, ignored);
    return result;
}
