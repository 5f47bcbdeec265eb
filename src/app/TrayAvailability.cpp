/*
 * Decides once whether a tray exists, then watches for one that comes later. probe() starts a
 * deadline and asks the StatusNotifierWatcher over the session bus. A no is asked again every 200
 * ms until a yes or the deadline. Only then is Qt asked, inside decide(), which emits ready()
 * once. After a no, a 3-second watch asks again (Qt alone on X11, the watcher first elsewhere) and
 * emits appeared() on success.
 */
#include "app/TrayAvailability.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace pagewren {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int kRetryMs = 200;
constexpr int kWatchMs = 3000;

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

// A negative waitMs chooses the wait: 30000 ms after an autostart, otherwise 1500.
SystemTrayAvailability::SystemTrayAvailability(int waitMs, QObject* parent)
    : TrayAvailability(parent),
      m_waitMs(waitMs >= 0 ? waitMs : (startedAtLogin() ? kWaitAtLoginMs : kWaitMs))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { decide(false); });
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this,
            [this] { askForHost(&SystemTrayAvailability::hostAnswered); });
    m_watch.setInterval(kWatchMs);
    connect(&m_watch, &QTimer::timeout, this, [this] {
        if (onX11()) {
            // Qt has been asked already: only an XEmbed tray can still be found, by asking again.
            if (QSystemTrayIcon::isSystemTrayAvailable()) {
                m_watch.stop();
                emit appeared();
            }
            return;
        }
        askForHost(&SystemTrayAvailability::laterHostAnswered);
    });
}

bool SystemTrayAvailability::startedAtLogin()
{
    // Session managers name the programs they start (GNOME, Xfce); systemd's autostart units
    // carry "autostart" in their name (GNOME and KDE Plasma).
    if (!qEnvironmentVariableIsEmpty("DESKTOP_AUTOSTART_ID"))
        return true;
    QFile cgroup(QStringLiteral("/proc/self/cgroup"));
    // An unreadable cgroup file counts as not started at login.
    return cgroup.open(QIODevice::ReadOnly) && cgroup.readAll().contains("autostart");
}

void SystemTrayAvailability::probe()
{
    // Without a session bus there is no watcher to ask, so ready() is emitted before probe()
    // returns.
    if (!QDBusConnection::sessionBus().isConnected()) {
        decide(false);
        return;
    }
    m_deadline.start(m_waitMs);
    askForHost(&SystemTrayAvailability::hostAnswered);
}

void SystemTrayAvailability::askForHost(void (SystemTrayAvailability::*then)(bool))
{
    // Only one question is out at a time: a retry or watch tick that comes while one is pending is
    // dropped, and its callback never runs.
    if (m_asking)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kWatcher, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // The bus must not start a watcher. With none running, the call fails and the invalid reply
    // counts as not registered, as does a timeout after 2000 ms.
    call.setAutoStartService(false);
    m_asking = true;
    auto* pending =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, then](QDBusPendingCallWatcher* answer) {
                answer->deleteLater();
                m_asking = false;
                const QDBusPendingReply<QDBusVariant> reply = *answer;
                (this->*then)(reply.isValid() && reply.value().variant().toBool());
            });
}

void SystemTrayAvailability::hostAnswered(bool registered)
{
    // An answer that arrives after the deadline has decided is ignored.
    if (m_decided)
        return;
    if (registered)
        decide(true);
    else
        m_retry.start();
}

void SystemTrayAvailability::laterHostAnswered(bool registered)
{
    if (registered && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_watch.stop();
        emit appeared();
    }
}

void SystemTrayAvailability::decide(bool hostRegistered)
{
    if (m_decided)
        return;
    m_decided = true;
    m_deadline.stop();
    m_retry.stop();
    // Without X11 the only tray is the host's: asking Qt before it exists would make Qt settle
    // for no tray at all.
    const bool available = (onX11() || hostRegistered) && QSystemTrayIcon::isSystemTrayAvailable();
    emit ready(available);
    if (!available)
        m_watch.start();
}

} // namespace pagewren
