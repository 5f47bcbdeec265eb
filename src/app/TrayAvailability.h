#pragma once

#include <QObject>
#include <QTimer>

namespace pagewren {

// Whether the desktop has a tray to put the icon in. Asked once at start; when the answer was
// no, it keeps watching and tells when a tray host appears later.
class TrayAvailability : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Finds out whether a tray host exists and answers with ready(), perhaps before returning.
    virtual void probe() = 0;

signals:
    void ready(bool available);
    // A tray host appeared after ready(false).
    void appeared();
};

// The desktop's own tray hosts: a StatusNotifierItem host registered with the watcher on the
// session bus, or an XEmbed tray on X11.
//
// Qt picks the kind of tray at its first tray call and keeps it for the process: asked before a
// StatusNotifierItem host has registered, it settles on XEmbed (which GNOME and Wayland do not
// show) or on nothing. So nothing here asks Qt before the host had its moment to appear: about
// a second and a half, or half a minute for a program that the desktop started at login, which
// may come up before the panel does.
class SystemTrayAvailability final : public TrayAvailability {
    Q_OBJECT

public:
    // waitMs: how long to wait for a host before answering; -1 chooses by how the program was
    // started.
    explicit SystemTrayAvailability(int waitMs = -1, QObject* parent = nullptr);

    void probe() override;

    static constexpr int kWaitMs = 1500;
    static constexpr int kWaitAtLoginMs = 30000;
    // Whether the desktop started the program from its autostart entry.
    static bool startedAtLogin();

private:
    // Asks the watcher, without waiting, whether a host has registered; then calls back.
    void askForHost(void (SystemTrayAvailability::*then)(bool registered));
    void hostAnswered(bool registered);
    void laterHostAnswered(bool registered);
    void decide(bool hostRegistered);

    int m_waitMs;
    QTimer m_deadline;
    QTimer m_retry;
    QTimer m_watch;
    bool m_decided = false;
    bool m_asking = false;
};

} // namespace pagewren
