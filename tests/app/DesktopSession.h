#pragma once

#include "TestHome.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pagewren::test {

// A desktop of the test's own, made of real parts from Debian: an X server (Xvfb) or a Wayland
// compositor (weston, headless), a window manager (openbox), a tray host (trayer, xfce4-panel or
// our stub of a StatusNotifierItem watcher with a notification server), and a session bus. All
// of it listens only on this machine and ends with the object, the program first.
class DesktopSession {
public:
    enum class Display { Offscreen, X11, Wayland, XWayland };
    enum class Tray { None, XEmbed, StatusNotifier, XfcePanel };

    struct Options {
        Display display = Display::X11;
        bool bus = true;
        bool windowManager = false;
        Tray tray = Tray::None;
        // The StatusNotifier stub's watcher comes this long after the start.
        int trayDelayMs = 0;
    };

    DesktopSession(const TestHome& home, Options options);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // What the program sees: the test's home, this desktop's display and bus, SANE's test
    // backend.
    QProcessEnvironment environment() const;
    // Starts the program; it is ended with the desktop when still running.
    QProcess& startProgram(const QProcessEnvironment& env);
    QProcess& startProgram() { return startProgram(environment()); }

    // Runs a shell command on this desktop (DISPLAY, WAYLAND_DISPLAY and the bus set); its exit
    // status, its output in output when given.
    int run(const std::string& command, std::string* output = nullptr) const;
    // The output of a command, trimmed; "" when it failed.
    std::string output(const std::string& command) const;

    // The visible X window called exactly title; "" when there is none.
    std::string visibleWindow(const std::string& title) const;
    // What the tray host stub recorded, one line each.
    std::string trayLog() const;
    const std::string& busAddress() const { return m_busAddress; }
    const std::string& xDisplay() const { return m_display; }
    const std::string& waylandSocket() const { return m_wayland; }

private:
    QProcess& launch(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& env);
    QProcessEnvironment baseEnvironment() const;
    void startX();
    void startWeston(bool xwayland);
    void startBus();
    void startWindowManager();
    void startTray();

    const TestHome& m_home;
    Options m_options;
    std::filesystem::path m_runtime;
    std::string m_display;
    std::string m_wayland;
    std::string m_busAddress;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Polls done() every 50 ms, running the event loop; false when the limit passed first.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace pagewren::test
