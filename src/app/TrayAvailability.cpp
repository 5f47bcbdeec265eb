#include "app/TrayAvailability.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace pagewren {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
// Long enough for a panel that starts with the session, short enough not to be noticed.
constexpr int kWaitForWatcherMs = 1500;
constexpr int kPollMs = 3000;

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

SystemTrayAvailability::SystemTrayAvailability(QObject* parent) : TrayAvailability(parent)
{
    m_wait.setSingleShot(true);
    m_wait.setInterval(kWaitForWatcherMs);
    connect(&m_wait, &QTimer::timeout, this, &SystemTrayAvailability::decide);
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            m_poll.stop();
            m_watcher.reset();
            emit appeared();
        }
    });
}

SystemTrayAvailability::~SystemTrayAvailability() = default;

bool SystemTrayAvailability::watcherRegistered()
{
    auto bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(kWatcher).value();
}

void SystemTrayAvailability::probe()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || watcherRegistered()) {
        decide();
        return;
    }
    m_watcher = std::make_unique<QDBusServiceWatcher>(kWatcher, bus,
                                                      QDBusServiceWatcher::WatchForRegistration);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceRegistered, this,
            &SystemTrayAvailability::decide);
    m_wait.start();
}

void SystemTrayAvailability::decide()
{
    if (m_decided)
        return;
    m_decided = true;
    m_wait.stop();
    m_watcher.reset();
    // Without X11 the only tray is the watcher's: asking Qt before it exists would make Qt
    // settle for no tray at all.
    const bool available =
        (onX11() || watcherRegistered()) && QSystemTrayIcon::isSystemTrayAvailable();
    emit ready(available);
    if (!available)
        watchForHost();
}

void SystemTrayAvailability::watchForHost()
{
    if (onX11() || watcherRegistered()) {
        // Qt has been asked already: only an XEmbed tray can still be found, by asking again.
        m_poll.start();
        return;
    }
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_watcher = std::make_unique<QDBusServiceWatcher>(kWatcher, bus,
                                                      QDBusServiceWatcher::WatchForRegistration);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // The host registers with the watcher just after the watcher appears.
        m_poll.start();
    });
}

} // namespace pagewren
