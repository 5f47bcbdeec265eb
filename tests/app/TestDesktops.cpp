// The built program on desktops made of real parts: X with and without a window manager, an
// XEmbed tray, StatusNotifierItem hosts (our watcher stub and Xfce's panel), weston with and
// without Xwayland, with and without a session bus.
#include "DesktopSession.h"

#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using test::DesktopSession;
using test::eventually;

// The scanner of SANE's test backend, as the program names it.
const std::string kTestScanner = "Noname frontend-tester (test:0)";

class DesktopTest : public test::HomeTest {
protected:
    void SetUp() override { PW_SKIP_UNDER_THREAD_SANITIZER(); }

    // Settings as a user has them after the first start: the one-time tray note was seen, and
    // the virtual scanner is the default.
    void laterStart()
    {
        // Writes the cache directly, so the program starts as if it had run before: no first-start
        // note, and the test scanner as the default device.
        test::writeFile(home.config() / "pagewren" / "appcache.dat",
                        "<AppCache><default_device>" + kTestScanner +
                            "</default_device><min_msg_displayed>1</min_msg_displayed></AppCache>");
    }

    bool settingsSay(const std::string& text) const
    {
        const fs::path file = home.config() / "pagewren" / "appcache.dat";
        // A plain substring check; false while the file does not exist yet, so callers can poll
        // it.
        return fs::exists(file) && test::readFile(file).find(text) != std::string::npos;
    }

    // Ends the program as the desktop's log-out does, expecting it to end like Exit.
    static void endProgram(QProcess& program)
    {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        // The program must finish within 30 s of SIGTERM with exit code 0; its stderr is printed
        // on failure.
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    }

    static int registryInt(const fs::path& file, const std::string& name)
    {
        std::error_code error;
        if (!fs::exists(file, error))
            return -1;
        const std::string text = test::readFile(file);
        const auto at = text.find("\"" + name + "\"=\"");
        // For "name"="123", the number starts name.size()+4 characters after the match (two
        // quotes, the equals sign, the opening quote); for util_Left that is 9+4 = 13, and stoi
        // stops at the closing quote. -1 means no file or no such name.
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + name.size() + 4));
    }

    fs::path registryFile() const { return home.config() / "pagewren" / "registry.reg"; }
};

// "X Y W H" of a window and of its frame on the screen.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

Box windowBox(const DesktopSession& desktop, const std::string& id)
{
    // xwininfo gives the client window's absolute position and inner size; fields stay 0 when the
    // output is short.
    std::istringstream in(desktop.output("xwininfo -id " + id +
                                         " | awk '/Absolute upper-left X/ { x = $4 } "
                                         "/Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } "
                                         "/Height:/ { h = $2 } END { print x, y, w, h }'"));
    Box box;
    in >> box.x >> box.y >> box.width >> box.height;
    return box;
}

// The outer box: the window with the frame the window manager drew around it.
Box outerBox(const DesktopSession& desktop, const std::string& id)
{
    Box box = windowBox(desktop, id);
    std::istringstream in(
        desktop.output("xprop -id " + id + " _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g'"));
    int left = 0, right = 0, top = 0, bottom = 0;
    in >> left >> right >> top >> bottom;
    // E.g. a window at 300,340 sized 425x60 with extents 0,0,25,0 gives an outer box at 300,315
    // sized 425x85.
    return {box.x - left, box.y - top, box.width + left + right, box.height + top + bottom};
}

TEST_F(DesktopTest, ASecondStartShowsTheFirstOnesWindowAndEnds)
{
    // The same check runs with and without a session bus.
    for (const bool bus : {true, false}) {
        SCOPED_TRACE(bus ? "session bus" : "no session bus");
        DesktopSession desktop(home, {.display = DesktopSession::Display::X11,
                                      .bus = bus,
                                      .tray = DesktopSession::Tray::XEmbed});
        // Removing the settings makes each round a first start, which sends the window to the tray
        // and stores the note.
        fs::remove_all(home.config() / "pagewren");
        QProcess& first = desktop.startProgram();
        // In the tray: the first start's note is stored once the window went there.
        ASSERT_TRUE(eventually([&] { return settingsSay("<min_msg_displayed>1<"); }));
        EXPECT_EQ(desktop.visibleWindow("Pagewren"), "");

        QProcess& second = desktop.startProgram();
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        // The second start ends with code 0, the first one's window becomes visible, and the first
        // program keeps running.
        EXPECT_TRUE(eventually([&] { return !desktop.visibleWindow("Pagewren").empty(); }));
        EXPECT_EQ(first.state(), QProcess::Running);
        endProgram(first);
    }
}

TEST_F(DesktopTest, StartsAtTheSameMomentLeaveOneProgram)
{
    for (const bool bus : {true, false}) {
        SCOPED_TRACE(bus ? "session bus" : "no session bus");
        // Offscreen, so no X server is needed; the four starts race, and only the number left
        // running is checked.
        DesktopSession desktop(home, {.display = DesktopSession::Display::Offscreen, .bus = bus});
        std::vector<QProcess*> programs;
        for (int i = 0; i < 4; ++i)
            programs.push_back(&desktop.startProgram());
        const auto running = [&] {
            return std::count_if(programs.begin(), programs.end(), [](QProcess* program) {
                return program->state() != QProcess::NotRunning;
            });
        };
        // Waits until only one is left, then 1 s more to catch a late exit of that one.
        ASSERT_TRUE(eventually([&] { return running() == 1; }));
        // The one left stays.
        QThread::msleep(1000);
        EXPECT_EQ(running(), 1);
        // The one left is ended as at log-out; each of the others must have exited with 0.
        for (QProcess* program : programs) {
            if (program->state() != QProcess::NotRunning)
                endProgram(*program);
            else
                EXPECT_EQ(program->exitCode(), 0) << program->readAllStandardError().toStdString();
        }
    }
}

TEST_F(DesktopTest, UnderAWindowManagerTheWindowHasItsCaptionOuterSizeAndPlace)
{
    DesktopSession desktop(home, {.display = DesktopSession::Display::X11, .windowManager = true});
    QProcess* program = &desktop.startProgram();
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = desktop.visibleWindow("Pagewren")).empty(); }));
    // Settled: framed by the window manager, and written down by the program as it is shown.
    const auto settled = [&](Box& box) {
        box = outerBox(desktop, window);
        return box.height > windowBox(desktop, window).height &&
               registryInt(registryFile(), "util_Left") == box.x &&
               registryInt(registryFile(), "util_Top") == box.y &&
               registryInt(registryFile(), "util_Height") == box.height &&
               registryInt(registryFile(), "util_Width") == box.width;
    };
    Box outer;
    ASSERT_TRUE(eventually([&] { return settled(outer); }))
        << outer.x << "," << outer.y << " " << outer.width << "x" << outer.height;
    // Outer sizes: as wide as the window is meant to be, and at its least height, which shows
    // the status line alone under this frame.
    EXPECT_EQ(outer.width, 425);
    EXPECT_GE(outer.height, 65);
    EXPECT_LT(outer.height, 105);
    // The first start: in the middle of the screen.
    EXPECT_NEAR(outer.x, (1024 - outer.width) / 2, 1);
    EXPECT_NEAR(outer.y, (768 - outer.height) / 2, 1);

    // Moved by the window manager, it stays where it was put.
    desktop.run("xdotool windowmove " + window + " 40 60");
    Box moved;
    // Only a change of x is awaited, together with the stored values following the new box.
    ASSERT_TRUE(eventually([&] { return settled(moved) && moved.x != outer.x; }));
    EXPECT_EQ(moved.height, outer.height);
    // Activating must not move the window back; the 500 ms pause gives the window manager time
    // before the box is read.
    desktop.run("xdotool windowactivate --sync " + window);
    QThread::msleep(500);
    const Box activated = outerBox(desktop, window);
    EXPECT_EQ(activated.x, moved.x);
    EXPECT_EQ(activated.y, moved.y);

    endProgram(*program);
    // A restart must open the window, framed again, at the place stored after the move.
    program = &desktop.startProgram();
    ASSERT_TRUE(eventually([&] { return !(window = desktop.visibleWindow("Pagewren")).empty(); }));
    Box again;
    ASSERT_TRUE(eventually([&] {
        again = outerBox(desktop, window);
        return again.height > windowBox(desktop, window).height && again.x == moved.x &&
               again.y == moved.y;
    })) << again.x
        << "," << again.y << " instead of " << moved.x << "," << moved.y;
    endProgram(*program);
}

// The tray host stub's log and the program's item on the bus.
class StatusNotifierTest : public DesktopTest {
protected:
    std::string item() const
    {
        const std::string log = desktop->trayLog();
        const auto at = log.find("item ");
        // The stub logs "item <name>" once the program registers; this returns what follows the
        // five-character prefix up to the line end, or "" before then.
        return at == std::string::npos ? "" : log.substr(at + 5, log.find('\n', at) - at - 5);
    }

    std::string call(const std::string& path, const std::string& method,
                     const std::string& arguments = "") const
    {
        // Each call goes to the registered item's bus name with a 10 s timeout; output is "" when
        // the call fails.
        return desktop->output("gdbus call --session --timeout 10 -d " + item() + " -o " + path +
                               " -m " + method + " " + arguments);
    }

    std::string property(const std::string& name) const
    {
        return call("/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                    "org.kde.StatusNotifierItem " + name);
    }

    // The menu's items: label and whether it shows, by id, in order.
    struct MenuItem {
        int id;
        std::string label;
        bool visible;
    };
    std::vector<MenuItem> menu() const
    {
        const std::string path = property("Menu");
        // The Menu property prints as an object path in quotes; the path is cut from the first
        // "'/" to the next quote and its layout is asked for from the root, one level deep.
        const std::string object = path.substr(
            path.find("'/") + 1, path.find('\'', path.find("'/") + 1) - path.find("'/") - 1);
        const std::string layout =
            desktop->output("gdbus call --session --timeout 10 -d " + item() + " -o " + object +
                            " -m com.canonical.dbusmenu.GetLayout 0 -- 1 '[]'");
        std::vector<MenuItem> items;
        // Each item in the printed layout starts with "(id, {". The text up to the next start is
        // that item's properties, searched for a label and for visible false; entries without a
        // label are skipped.
        static const QRegularExpression start(QStringLiteral("\\((\\d+), \\{"));
        const QString text = QString::fromStdString(layout);
        auto match = start.globalMatch(text);
        std::vector<std::pair<int, qsizetype>> starts;
        while (match.hasNext()) {
            const auto found = match.next();
            starts.emplace_back(found.captured(1).toInt(), found.capturedEnd());
        }
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const qsizetype end = i + 1 < starts.size() ? starts[i + 1].second : text.size();
            const QString chunk = text.mid(starts[i].second, end - starts[i].second);
            static const QRegularExpression label(QStringLiteral("'label': <'([^']*)'>"));
            const auto named = label.match(chunk);
            if (!named.hasMatch())
                continue;
            items.push_back({starts[i].first, named.captured(1).toStdString(),
                             !chunk.contains(QStringLiteral("'visible': <false>"))});
        }
        // Stored so that click sends its event to the same menu object.
        menuPath = object;
        return items;
    }

    int menuId(const std::string& label) const
    {
        for (const MenuItem& entry : menu())
            if (entry.label == label)
                return entry.id;
        return -1;
    }

    void click(const std::string& label) const
    {
        const int id = menuId(label);
        ASSERT_GE(id, 0) << label;
        // Sends a dbusmenu clicked event for the item's id, with an empty variant as data and time
        // 0; a missing label fails the test first.
        call(menuPath, "com.canonical.dbusmenu.Event", std::to_string(id) + " clicked '<0>' 0");
    }

    std::unique_ptr<DesktopSession> desktop;
    mutable std::string menuPath;
};

TEST_F(StatusNotifierTest, TheItemCarriesTheStatusMenuAndClicks)
{
    laterStart();
    desktop = std::make_unique<DesktopSession>(
        home, DesktopSession::Options{.display = DesktopSession::Display::X11,
                                      .tray = DesktopSession::Tray::StatusNotifier});
    QProcess& program = desktop->startProgram();
    // The item shows in the stub's log once the program has registered with the watcher.
    ASSERT_TRUE(eventually([&] { return !item().empty(); }));
    // A later start: "Ready..." as a notification, and in the tooltip.
    ASSERT_TRUE(eventually([&] {
        // The stub logs a notification as notify |text|timeout; here the Ready... status is
        // expected with 3000.
        return desktop->trayLog().find("notify |Ready...|3000") != std::string::npos;
    })) << desktop->trayLog();
    EXPECT_NE(property("ToolTip").find("Ready..."), std::string::npos) << property("ToolTip");
    EXPECT_EQ(desktop->visibleWindow("Pagewren"), "");

    std::vector<std::string> shown;
    for (const MenuItem& entry : menu())
        if (entry.visible)
            shown.push_back(entry.label);
    // Only visible items count, compared in menu order.
    EXPECT_EQ(shown,
              (std::vector<std::string>{"Open PDF", "Restore", "Source", "Options", "Exit"}));

    // Open a job from the menu; then Activate, the left click, scans: its confirmation waits for
    // the user, and the host's call is answered all the same.
    click("Open PDF");
    ASSERT_TRUE(eventually([&] {
        return property("ToolTip").find("PDF Document is open") != std::string::npos;
    })) << property("ToolTip");
    // Activate must answer () at once, although the confirmation it opens waits for the user; the
    // box is then closed with Escape.
    const std::string answer =
        call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0");
    EXPECT_EQ(answer, "()");
    std::string box;
    ASSERT_TRUE(eventually([&] { return !(box = desktop->visibleWindow("Confirm")).empty(); }));
    desktop->run("xdotool key --window " + box + " Escape");
    ASSERT_TRUE(eventually([&] { return desktop->visibleWindow("Confirm").empty(); }));

    // Exit from the menu ends the program, like Exit in the window.
    click("Exit");
    // Exit from the menu must end the program with code 0.
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

TEST_F(StatusNotifierTest, BoxesAndDialogsCarryTheirOwnCaptionsOnly)
{
    // SANE without any scanner, for the warning.
    test::writeFile(home.root() / "no-scanners" / "dll.conf", "");
    struct Case {
        const char* item;
        bool scanners;
        const char* caption;
    };
    for (const Case c :
         {Case{"Source", true, "TWAIN Device Select"}, Case{"Open PDF", false, "Warning"}}) {
        SCOPED_TRACE(c.caption);
        // Only the note flag is set, with no default device.
        test::writeFile(home.config() / "pagewren" / "appcache.dat",
                        "<AppCache><min_msg_displayed>1</min_msg_displayed></AppCache>");
        desktop = std::make_unique<DesktopSession>(
            home, DesktopSession::Options{.display = DesktopSession::Display::X11,
                                          .tray = DesktopSession::Tray::StatusNotifier});
        QProcessEnvironment env = desktop->environment();
        if (!c.scanners)
            env.insert(QStringLiteral("SANE_CONFIG_DIR"),
                       QString::fromStdString((home.root() / "no-scanners").string()));
        QProcess& program = desktop->startProgram(env);
        ASSERT_TRUE(eventually([&] { return !item().empty(); }));
        click(c.item);
        std::string window;
        ASSERT_TRUE(eventually([&] {
            return !(window = desktop->visibleWindow(c.caption)).empty();
        })) << desktop->output("xdotool search --onlyvisible --name . getwindowname %@");
        desktop->run("xdotool key --window " + window + " Escape");
        ASSERT_TRUE(eventually([&] { return desktop->visibleWindow(c.caption).empty(); }));
        endProgram(program);
        // The desktop is torn down and the stub's log removed, so the next case's item() cannot
        // read the old registration.
        desktop.reset();
        fs::remove(home.root() / "tray-host.log");
    }
}

TEST_F(StatusNotifierTest, AProgramStartedAtLoginWaitsForThePanel)
{
    struct Case {
        bool atLogin;
        bool inTray;
    };
    // The stub's watcher appears 4 s after start. With DESKTOP_AUTOSTART_ID set, the program must
    // wait for it and go to the tray; without it, the window shows and no item is registered.
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.atLogin);
        laterStart();
        desktop = std::make_unique<DesktopSession>(
            home, DesktopSession::Options{.display = DesktopSession::Display::X11,
                                          .tray = DesktopSession::Tray::StatusNotifier,
                                          .trayDelayMs = 4000});
        QProcessEnvironment env = desktop->environment();
        if (c.atLogin)
            env.insert(QStringLiteral("DESKTOP_AUTOSTART_ID"), QStringLiteral("pagewren-test"));
        QProcess& program = desktop->startProgram(env);
        // Both cases wait until the stub has logged its watcher, so the checks come after the host
        // is there.
        ASSERT_TRUE(
            eventually([&] { return desktop->trayLog().find("watcher") != std::string::npos; }));
        if (c.inTray) {
            EXPECT_TRUE(eventually([&] { return !item().empty(); }));
            EXPECT_EQ(desktop->visibleWindow("Pagewren"), "");
        } else {
            EXPECT_NE(desktop->visibleWindow("Pagewren"), "");
            EXPECT_EQ(item(), "");
        }
        endProgram(program);
        desktop.reset();
        fs::remove(home.root() / "tray-host.log");
    }
}

TEST_F(DesktopTest, XfcesPanelTakesTheIcon)
{
    laterStart();
    DesktopSession desktop(home, {.display = DesktopSession::Display::X11,
                                  .windowManager = true,
                                  .tray = DesktopSession::Tray::XfcePanel});
    QProcess& program = desktop.startProgram();
    const auto items = [&] {
        return desktop.output("gdbus call --session -d org.kde.StatusNotifierWatcher -o "
                              "/StatusNotifierWatcher -m org.freedesktop.DBus.Properties.Get "
                              "org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems");
    };
    // The panel names an item by its bus connection and path.
    ASSERT_TRUE(eventually([&] {
        return items().find("/StatusNotifierItem") != std::string::npos;
    })) << items();
    EXPECT_EQ(desktop.visibleWindow("Pagewren"), "");
    endProgram(program);
}

TEST_F(DesktopTest, UnderWestonTheWindowShowsWithoutATray)
{
    struct Case {
        DesktopSession::Display display;
        const char* name;
    };
    for (const Case c : {Case{DesktopSession::Display::Wayland, "native Wayland"},
                         Case{DesktopSession::Display::XWayland, "Xwayland"}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.config() / "pagewren");
        DesktopSession desktop(home, {.display = c.display});
        QProcessEnvironment env = desktop.environment();
        // WAYLAND_DEBUG=client makes the Wayland client library log its protocol messages to
        // stderr, where native Wayland shows the window: a title set and a buffer attached.
        env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        QProcess& program = desktop.startProgram(env);
        // No tray: the window shows and its status line says so; the note is stored as seen.
        ASSERT_TRUE(eventually([&] { return settingsSay("<min_msg_displayed>1<"); }));
        if (c.display == DesktopSession::Display::Wayland) {
            std::string log;
            ASSERT_TRUE(eventually([&] {
                // Each read drains what has come so far, so the text is accumulated across polls.
                log += program.readAllStandardError().toStdString();
                return log.find("set_title(\"Pagewren\")") != std::string::npos &&
                       log.find("wl_surface@") != std::string::npos &&
                       log.find(".attach(") != std::string::npos;
            })) << log.substr(0, 2000);
        } else {
            EXPECT_TRUE(eventually([&] { return !desktop.visibleWindow("Pagewren").empty(); }));
        }
        endProgram(program);
    }
}

TEST_F(DesktopTest, TheFirstStartIsCentredOnItsScreenWhereverThatIs)
{
    // Two screens, neither at the origin; the primary one, where new windows open, is the one
    // Qt's offscreen display lists first: it goes by name.
    const fs::path config = home.root() / "screens.json";
    // The offscreen platform reads the screens from this file; the one named first is the primary
    // one, at x 1280.
    test::writeFile(config, R"({"screens": [
        {"name": "second", "x": 2304, "y": 0, "width": 1280, "height": 1024},
        {"name": "first", "x": 1280, "y": 0, "width": 1024, "height": 768}]})");
    DesktopSession desktop(home, {.display = DesktopSession::Display::Offscreen, .bus = false});
    QProcessEnvironment env = desktop.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("offscreen:configfile=") + QString::fromStdString(config.string()));
    QProcess& program = desktop.startProgram(env);
    // Up, with its window shown for want of a tray; Exit writes the placement.
    ASSERT_TRUE(eventually([&] { return settingsSay("<min_msg_displayed>1<"); }));
    // The program is ended first, since Exit writes the placement.
    endProgram(program);
    const int height = registryInt(registryFile(), "util_Height");
    // Left is the primary's x plus the centring, 1280 + (1024-425)/2 = 1579; top uses the stored
    // height, since that screen's y is 0.
    EXPECT_EQ(registryInt(registryFile(), "util_Left"), 1280 + (1024 - 425) / 2);
    EXPECT_EQ(registryInt(registryFile(), "util_Top"), (768 - height) / 2);
}

} // namespace
} // namespace pagewren
