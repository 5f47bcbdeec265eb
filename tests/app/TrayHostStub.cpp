// Stands in for a desktop's tray on a private session bus: a StatusNotifierItem watcher with a
// host registered (what KDE Plasma, Xfce and GNOME's AppIndicator extension offer) and a
// notification server. Every item registration and notification is appended to the file named
// by argv[1]:
//   item <service>
//   notify <summary>|<body>|<timeout>
// With argv[2] the watcher appears that many milliseconds after the start, as a panel that
// comes up after the program. Prints "ready" once its names are owned.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTextStream>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>

namespace {

QString g_log;

void record(const QString& line)
{
    QFile file(g_log);
    if (file.open(QIODevice::Append | QIODevice::Text))
        QTextStream(&file) << line << '\n';
}

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList items() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        // Some items name their path instead of their service: the sender is the service.
        const QString name = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        m_items << name;
        record(QStringLiteral("item ") + name);
        emit StatusNotifierItemRegistered(name);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int timeout)
    {
        record(QStringLiteral("notify %1|%2|%3").arg(summary, body).arg(timeout));
        return ++m_last;
    }
    void CloseNotification(uint) {}
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    QString GetServerInformation(QString& vendor, QString& version, QString& spec)
    {
        vendor = QStringLiteral("pagewren tests");
        version = QStringLiteral("1");
        spec = QStringLiteral("1.2");
        return QStringLiteral("tray host stub");
    }

private:
    uint m_last = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    g_log = QString::fromLocal8Bit(argv[1]);
    const int delayMs = argc > 2 ? QByteArray(argv[2]).toInt() : 0;
    auto bus = QDBusConnection::sessionBus();
    Notifications notifications;
    Watcher watcher;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fputs("tray host stub: cannot register on the session bus\n", stderr);
        return 1;
    }
    const auto showWatcher = [&] {
        if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                QDBusConnection::ExportAllSlots |
                                    QDBusConnection::ExportAllSignals |
                                    QDBusConnection::ExportAllProperties) ||
            !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
            std::fputs("tray host stub: cannot register the watcher\n", stderr);
            QCoreApplication::exit(1);
        }
        record(QStringLiteral("watcher"));
    };
    if (delayMs > 0)
        QTimer::singleShot(delayMs, showWatcher);
    else
        showWatcher();
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

#include "TrayHostStub.moc"
