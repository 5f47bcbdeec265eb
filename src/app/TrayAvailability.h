#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

class QDBusServiceWatcher;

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

// The desktop's own tray hosts: the StatusNotifierItem watcher on the session bus, or an XEmbed
// tray on X11.
//
// Qt picks the kind of tray at its first tray call and keeps it for the process, so nothing here
// asks Qt before the StatusNotifierItem watcher had a moment to appear: a program started with
// the session may come up before the panel does.
class SystemTrayAvailability final : public TrayAvailability {
    Q_OBJECT

public:
    explicit SystemTrayAvailability(QObject* parent = nullptr);
    ~SystemTrayAvailability() override;

    void probe() override;

private:
    void decide();
    void watchForHost();
    static bool watcherRegistered();

    QTimer m_wait;
    QTimer m_poll;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    bool m_decided = false;
};

} // namespace pagewren
