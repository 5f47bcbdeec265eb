/*
 * Test doubles and helpers for the app tests. TestPlatform roots the platform's folders in a test
 * home and supplies an environment reader and a shell that records every call under a mutex.
 * TestSettings rebuilds the cache and AppShared on each restart. RecordingView captures status and
 * job-state output and holds a device choice until it is finished. waitFor pumps the Qt event loop
 * until a condition holds. The SANE helpers write configuration and point SANE_CONFIG_DIR at it,
 * and FileManagerOnBus runs a stub process whose log the tests read.
 */
#include "AppTestSupport.h"

#include "AirscanConfig.h"
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <dlfcn.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace pagewren::test {

namespace fs = std::filesystem;

TestPlatform::TestPlatform(const TestHome& home)
{
    folders.root = home.root();
    // Desktop is created up front so desktop folder lookups find a real folder.
    fs::create_directories(home.home() / "Desktop");
}

std::string TestPlatform::Env::variable(const std::string& name) const
{
    const char* value = std::getenv(name.c_str());
    // An unset variable reads as "", the same as an empty one.
    return value ? value : "";
}

std::vector<std::string> TestPlatform::RecordingShell::calls() const
{
    // The copy is taken under the lock, so the caller gets a snapshot while other threads keep
    // recording.
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

void TestPlatform::RecordingShell::clearCalls()
{
    const std::lock_guard lock(m_mutex);
    m_calls.clear();
}

void TestPlatform::RecordingShell::record(std::string call)
{
    const std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

bool TestPlatform::RecordingShell::moveToTrash(const std::string& path)
{
    record("trash " + path);
    // The call is recorded and then really carried out, so the trashed folder is actually gone.
    return desktop.moveToTrash(path);
}

bool TestPlatform::RecordingShell::revealFile(const std::string& path)
{
    record("reveal " + path);
    // The real desktop is reached only when useRealReveal is set; otherwise the reveal just
    // reports success.
    return useRealReveal ? desktop.revealFile(path) : true;
}

bool TestPlatform::RecordingShell::openFolder(const std::string& path)
{
    record("open " + path);
    return true;
}

std::optional<std::string> TestPlatform::RecordingShell::browseForFolder(const std::string& title)
{
    record("browse " + title);
    return browseAnswer;
}

bool TestPlatform::RecordingShell::showHelp(const std::string& path)
{
    record("help " + path);
    return true;
}

TestSettings::TestSettings(TestPlatform& platform_)
    : platform(platform_), registry(platform_.folders),
      fileDir(PathStyle::Native, platform_.platform)
{
    restart();
}

void TestSettings::restart()
{
    // The old AppShared goes first, so none outlives the cache it was built from.
    shared.reset();
    cache = std::make_unique<TApplicationCache>(platform.folders);
    // Each restart makes its work folder anew through MakeWorkFolder.
    shared = std::make_unique<AppShared>(
        AppShared{*cache, fileDir, MakeWorkFolder(fileDir),
                  fileDir.EnsureTrailingBackslash(PW_BINARY_DIR "/src/app")});
}

void RecordingView::showStatus(const std::string& text, int seconds)
{
    statuses.push_back(text);
    statusSeconds.push_back(seconds);
}

void RecordingView::showJobState(JobState state, bool waitingForUser)
{
    // The fields copy ActionsFor's outcome, so tests check the same mapping of state to actions.
    const JobActions actions = ActionsFor(state, waitingForUser);
    image = actions.trayImage;
    pdfCaption = actions.pdfActionCaption;
    scanVisible = actions.scanVisible;
    pdfActionEnabled = actions.pdfActionEnabled;
    scanEnabled = actions.scanEnabled;
    removeLastPageEnabled = actions.removeLastPageEnabled;
    sourceEnabled = actions.sourceEnabled;
    waiting = waitingForUser;
}

void RecordingView::chooseDevice(const StringList& sources, std::function<void()> done)
{
    selections.push_back(sources);
    openChoice = [this, sources, done = std::move(done)] {
        if (onSelect)
            onSelect(sources);
        done();
    };
    // Unless holdChoice is set, finishing is queued on the application's event loop; with
    // holdChoice the test calls finishChoice itself.
    if (!holdChoice)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { finishChoice(); }, Qt::QueuedConnection);
}

bool RecordingView::finishChoice()
{
    if (!openChoice)
        return false;
    // openChoice is cleared before the call, so a second finishChoice returns false and a
    // chooseDevice made from within done can store a fresh choice.
    std::exchange(openChoice, nullptr)();
    return true;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    // done is checked before the clock, so a condition already true returns true at once. Each
    // round handles events for up to 20 ms and then sleeps 2 ms.
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void useSaneTestBackend(TestHome& home, const std::string& testConf)
{
    // Kept loaded for the whole process, so the leak checker can still name the backend's known
    // leak after SANE has let go of it.
    static void* const backend = dlopen(PW_SANE_TEST_BACKEND, RTLD_NOW | RTLD_NODELETE);
    (void)backend;
    // As a static, the folder is fixed by the first call's home; later calls reuse it whatever
    // home they pass.
    static const fs::path dir = home.root().parent_path() / "sane-config";
    fs::create_directories(dir);
    // Overwriting lets repeated calls replace the earlier configuration.
    fs::copy_file(testDataDir() / "sane" / "dll.conf", dir / "dll.conf",
                  fs::copy_options::overwrite_existing);
    writeFile(dir / "test.conf", testConf);
    home.setVariable("SANE_CONFIG_DIR", dir.string());
}

std::string useAirscan(TestHome& home, const std::string& devices)
{
    // Kept loaded for the whole process, so the leak checker can still name the backend's own
    // leaks after SANE has let go of it.
    static void* const backend = dlopen(PW_SANE_AIRSCAN_BACKEND, RTLD_NOW | RTLD_NODELETE);
    (void)backend;
    static const fs::path dir = home.root().parent_path() / "sane-config";
    // The variable is set whether or not a problem is reported; the caller decides what a
    // non-empty problem means.
    const std::string problem = writeQuietAirscanConfig(dir, devices);
    home.setVariable("SANE_CONFIG_DIR", dir.string());
    return problem;
}

std::string saneTestConf(double widthMm, double heightMm, const std::string& extra)
{
    std::ostringstream conf;
    conf << "number_of_devices 1\n"
         << "geometry_max 300.0\n"
         << "br_x " << widthMm << "\n"
         << "br_y " << heightMm << "\n"
         << extra;
    return conf.str();
}

FileManagerOnBus::FileManagerOnBus(const fs::path& log) : m_log(log)
{
    PrivateBus::ensureRunning();
    // The log path is the stub's only argument.
    m_stub.start(QStringLiteral(PW_FILE_MANAGER_STUB), {QString::fromStdString(log.string())});
    // Readiness means the stub printed something within 10 seconds.
    if (!m_stub.waitForReadyRead(10000))
        throw std::runtime_error("the file manager stub did not start");
}

FileManagerOnBus::~FileManagerOnBus()
{
    // The stub is killed and waited for, so the process is reaped before the object goes.
    m_stub.kill();
    m_stub.waitForFinished();
}

std::string FileManagerOnBus::requests() const
{
    std::error_code error;
    // A log not yet written reads as "", and the error_code form keeps a failed check from
    // throwing.
    return fs::exists(m_log, error) ? readFile(m_log) : std::string();
}

} // namespace pagewren::test
