#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace pagewren {

// One program per user session. The first start holds a lock file ("com.tallowmere.Pagewren.lock"
// in the runtime folder, else the settings folder) with a local socket beside it, and owns the
// name com.tallowmere.Pagewren on the session bus, where org.freedesktop.Application's Activate
// (and Open) show its window, as launchers expect. A later start asks the first one to show its
// window, over the bus or else the socket, and ends. The kernel drops the lock of a program that
// was killed, so a crash never keeps the next start from coming up.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr char kName[] = "com.tallowmere.Pagewren";
    static constexpr char kPath[] = "/com/tallowmere/Pagewren";

    // folder: where the lock file and the socket are.
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The runtime folder ($XDG_RUNTIME_DIR) when there is one, else the settings folder.
    static QString defaultFolder(const QString& settingsFolder);

    // True when this process is the session's program. False when another one is: it has been
    // asked to show its window, and this process should end.
    bool claim();

signals:
    // Another start (or a launcher) asked for the window. Comes from the event loop, after the
    // request has been answered.
    void activateRequested();

private:
    bool tryLock();
    void listen();
    // Owns the bus name; false when another process owns it already.
    bool ownBusName();
    void askRunningProgram() const;
    bool activateOverBus() const;
    bool activateOverSocket() const;
    QString lockPath() const;
    QString socketPath() const;

    QString m_folder;
    int m_lock = -1;
    std::unique_ptr<QLocalServer> m_server;
    std::unique_ptr<QObject> m_application;
    bool m_ownsName = false;
};

} // namespace pagewren
