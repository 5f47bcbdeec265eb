/*
 * Builds a private desktop for the tests out of child processes and stops them again in reverse
 * order. The constructor prepares an owner-only runtime folder and starts a display server. It
 * then starts a session bus and a window manager when asked, and finally a tray host. Each step
 * reads back the display name, socket or bus address that later steps and the program get in their
 * environment. Every process goes through launch, which keeps it in m_processes so the destructor
 * can end the last-started first. baseEnvironment serves these helpers and shell commands, and
 * environment adds what the program under test needs on top of it.
 */
#include "DesktopSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <fstream>
#include <stdexcept>

namespace pagewren::test {

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Wraps text in single quotes for sh and turns each embedded quote into '\'' (close, escaped
// quote, reopen); e.g. it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Drops only trailing newlines and spaces; leading whitespace, tabs and carriage returns stay, so
// ":1\n" becomes ":1".
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

// Checks done() before any wait, so a condition already true returns at once. Otherwise it
// alternates up to 20 ms of event processing with a 50 ms sleep. The limit is only compared
// between polls, so a slow done() can run past it.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    return true;
}

// Order matters: the display must exist before the window manager and tray connect to it, and the
// bus before a tray host registers on it. Offscreen starts no display server, so m_display and
// m_wayland stay empty.
DesktopSession::DesktopSession(const TestHome& home, Options options)
    : m_home(home), m_options(options), m_runtime(home.root() / "runtime")
{
    fs::create_directories(m_runtime);
    // Replaces whatever permissions were there with 0700, since this folder, used as
    // XDG_RUNTIME_DIR, holds the Wayland and bus sockets.
    fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
    switch (m_options.display) {
    case Display::X11:
        startX();
        break;
    case Display::Wayland:
        startWeston(false);
        break;
    case Display::XWayland:
        startWeston(true);
        break;
    case Display::Offscreen:
        break;
    }
    if (m_options.bus)
        startBus();
    if (m_options.windowManager)
        startWindowManager();
    // Runs whatever the options say, even without a bus; Tray::None returns at once.
    startTray();
}

DesktopSession::~DesktopSession()
{
    // Ends processes newest first, so the program and the tray host go before the bus and display
    // they use. Each gets 5 s after terminate, then a kill and another 5 s wait.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        QProcess& process = **it;
        if (process.state() == QProcess::NotRunning)
            continue;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

QProcess& DesktopSession::launch(const QString& program, const QStringList& arguments,
                                 const QProcessEnvironment& env)
{
    // Each process starts in the test's work folder with only the environment it is given, not the
    // test process's own.
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(qs(m_home.work().string()));
    process->start(program, arguments);
    // A process that has not started within 10 s throws instead of being kept.
    if (!process->waitForStarted(10000))
        throw std::runtime_error("cannot start " + program.toStdString());
    m_processes.push_back(std::move(process));
    // The reference stays valid as the vector grows, since it points at the heap object the
    // unique_ptr owns.
    return *m_processes.back();
}

QProcessEnvironment DesktopSession::baseEnvironment() const
{
    // Starts from an empty environment, so PATH is the only value taken from the test process; all
    // XDG folders and TMPDIR point into the test home.
    QProcessEnvironment env;
    const auto set = [&](const char* name, const fs::path& value) {
        env.insert(QString::fromLatin1(name), qs(value.string()));
    };
    set("HOME", m_home.home());
    set("XDG_CONFIG_HOME", m_home.config());
    set("XDG_DATA_HOME", m_home.data());
    set("XDG_CACHE_HOME", m_home.home() / ".cache");
    set("XDG_RUNTIME_DIR", m_runtime);
    set("TMPDIR", m_home.temp());
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    if (!m_display.empty())
        env.insert(QStringLiteral("DISPLAY"), qs(m_display));
    if (!m_wayland.empty())
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), qs(m_wayland));
    // Without a started bus, the address is still set, to a path under the test root, so clients
    // look there rather than for any other session bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               m_busAddress.empty() ? qs("unix:path=" + (m_home.root() / "no-bus").string())
                                    : qs(m_busAddress));
    // No accessibility bus to wait for.
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("0"));
    return env;
}

QProcessEnvironment DesktopSession::environment() const
{
    // Adds on top of the base what only the program needs: SANE's configuration from the test
    // data, and a Qt platform plugin that follows the display (xcb for X11 and XWayland, wayland
    // for Wayland, offscreen otherwise).
    QProcessEnvironment env = baseEnvironment();
    env.insert(QStringLiteral("SANE_CONFIG_DIR"), qs((testDataDir() / "sane").string()));
    const char* platform = "offscreen";
    if (m_options.display == Display::X11 || m_options.display == Display::XWayland)
        platform = "xcb";
    else if (m_options.display == Display::Wayland)
        platform = "wayland";
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
    // A program built with the leak checker: what the desktop libraries keep is theirs.
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               qs("suppressions=" + (testDataDir() / "desktop-leaks.supp").string() +
                  ":print_suppressions=0"));
    // The Wayland platform's graphics libraries are unloaded before the leak checker looks, so
    // their leaks cannot be told from ours by name: our own are looked for on the other desktops.
    if (m_options.display == Display::Wayland)
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

QProcess& DesktopSession::startProgram(const QProcessEnvironment& env)
{
    // PW_PROGRAM is a path fixed at build time; the program gets no arguments.
    return launch(QStringLiteral(PW_PROGRAM), {}, env);
}

// Passes the base environment through env, e.g. env HOME='/t/home' ... sh -c '<command>'. It does
// not pass environment()'s extras such as SANE_CONFIG_DIR.
int DesktopSession::run(const std::string& command, std::string* out) const
{
    std::string prefix = "env";
    const QProcessEnvironment env = baseEnvironment();
    for (const QString& name : env.keys())
        prefix += " " + name.toStdString() + "=" + shellQuoted(env.value(name).toStdString());
    return runCommand(prefix + " sh -c " + shellQuoted(command), out);
}

std::string DesktopSession::output(const std::string& command) const
{
    std::string text;
    // Output is kept only on exit status 0; a failing command yields "" even if it printed
    // something.
    return run(command, &text) == 0 ? trimmed(text) : std::string();
}

std::string DesktopSession::visibleWindow(const std::string& title) const
{
    // Anchors the pattern with ^ and $ so only an exact title matches, and keeps the first id
    // found; errors are discarded.
    return output("xdotool search --onlyvisible --name " + shellQuoted("^" + title + "$") +
                  " 2>/dev/null | head -n1");
}

std::string DesktopSession::trayLog() const
{
    std::error_code error;
    const fs::path log = m_home.root() / "tray-host.log";
    // A log that is not there yet reads as "", so callers can poll before the stub has written
    // anything.
    return fs::exists(log, error) ? readFile(log) : std::string();
}

void DesktopSession::startX()
{
    // With -displayfd 1, Xvfb picks a free display number and writes it to its stdout, where it is
    // read back below. -noreset keeps the server from resetting when its last client leaves.
    QProcess& server =
        launch(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-noreset")},
               baseEnvironment());
    if (!server.waitForReadyRead(30000))
        throw std::runtime_error("Xvfb did not start");
    // The number arrives as a line such as "1\n", which becomes ":1".
    m_display = ":" + trimmed(server.readLine().toStdString());
}

void DesktopSession::startWeston(bool xwayland)
{
    // The socket has a fixed name, so its path under the runtime folder is known in advance, and
    // its appearance there shows that weston is up.
    m_wayland = "pagewren-test";
    const fs::path log = m_home.root() / "weston.log";
    QStringList arguments{QStringLiteral("--backend=headless-backend.so"),
                          QStringLiteral("--socket=") + qs(m_wayland),
                          QStringLiteral("--idle-time=0"), QStringLiteral("--no-config"),
                          QStringLiteral("--log=") + qs(log.string())};
    if (xwayland)
        arguments << QStringLiteral("--xwayland");
    launch(QStringLiteral("weston"), arguments, baseEnvironment());
    if (!eventually([&] { return fs::exists(m_runtime / m_wayland); }))
        throw std::runtime_error("weston did not start");
    if (!xwayland)
        return;
    // Xwayland starts when weston is up; the display it serves is in weston's log.
    std::string line;
    // Rereads the whole log on each poll, so the last matching line wins.
    if (!eventually([&] {
            std::ifstream in(log);
            for (std::string text; std::getline(in, text);)
                if (const auto at = text.find("xserver listening on display "); at != text.npos)
                    line = text.substr(at + 29);
            return !line.empty();
        }))
        throw std::runtime_error("weston started no X server");
    m_display = trimmed(line);
}

void DesktopSession::startBus()
{
    // The private daemon listens on a socket in the runtime folder, and its policy lets any client
    // send, receive and own any name.
    const fs::path config = m_home.root() / "bus.conf";
    // The system's session services too, for the panel's settings daemon.
    writeFile(config,
              "<busconfig><type>session</type><listen>unix:path=" + (m_runtime / "bus").string() +
                  "</listen><standard_session_servicedirs/>"
                  "<policy context=\"default\"><allow send_destination=\"*\"/>"
                  "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>");
    QProcess& daemon = launch(QStringLiteral("dbus-daemon"),
                              {QStringLiteral("--config-file=") + qs(config.string()),
                               QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
                              baseEnvironment());
    if (!daemon.waitForReadyRead(10000))
        throw std::runtime_error("dbus-daemon did not start");
    // --print-address=1 writes the address to stdout; its first line becomes
    // DBUS_SESSION_BUS_ADDRESS for every later process.
    m_busAddress = trimmed(daemon.readLine().toStdString());
}

void DesktopSession::startWindowManager()
{
    // --sm-disable keeps openbox from contacting a session manager.
    launch(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, baseEnvironment());
    if (!eventually([&] {
            // openbox counts as up once the root window carries _NET_SUPPORTING_WM_CHECK, which
            // xprop then prints with a window id.
            return output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                   std::string::npos;
        }))
        throw std::runtime_error("openbox did not start");
}

void DesktopSession::startTray()
{
    switch (m_options.tray) {
    case Tray::None:
        return;
    case Tray::XEmbed:
        launch(QStringLiteral("trayer"),
               {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"),
                QStringLiteral("true")},
               baseEnvironment());
        // Qt sees the tray once trayer owns its selection.
        if (!eventually([&] {
                // Asks the X server, through Xlib loaded with ctypes, whether the tray selection
                // of screen 0 has an owner; exit 0 means it does.
                return run("python3 -c \"import ctypes, sys\n"
                           "x = ctypes.cdll.LoadLibrary('libX11.so.6')\n"
                           "x.XOpenDisplay.restype = ctypes.c_void_p\n"
                           "x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, "
                           "ctypes.c_int]\n"
                           "x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]\n"
                           "d = x.XOpenDisplay(None)\n"
                           "sys.exit(0 if x.XGetSelectionOwner(d, x.XInternAtom(d, "
                           "b'_NET_SYSTEM_TRAY_S0', 0)) else 1)\"") == 0;
            }))
            throw std::runtime_error("trayer did not take the tray");
        return;
    case Tray::StatusNotifier: {
        // PW_TRAY_HOST_STUB is a path fixed at build time. The stub gets its log path and the
        // delay before its watcher appears, and its first output is taken as the sign that it
        // started.
        QProcess& stub = launch(QStringLiteral(PW_TRAY_HOST_STUB),
                                {qs((m_home.root() / "tray-host.log").string()),
                                 QString::number(m_options.trayDelayMs)},
                                baseEnvironment());
        if (!stub.waitForReadyRead(10000))
            throw std::runtime_error("the tray host stub did not start");
        return;
    }
    case Tray::XfcePanel:
        launch(QStringLiteral("xfce4-panel"), {QStringLiteral("--disable-wm-check")},
               baseEnvironment());
        if (!eventually([&] {
                // gdbus prints (true,) once some connection owns the watcher name; output strips
                // the trailing newline, so the exact comparison can hold.
                return output("gdbus call --session -d org.freedesktop.DBus -o "
                              "/org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner "
                              "org.kde.StatusNotifierWatcher") == "(true,)";
            }))
            throw std::runtime_error("xfce4-panel did not register the watcher");
        return;
    }
}

} // namespace pagewren::test
