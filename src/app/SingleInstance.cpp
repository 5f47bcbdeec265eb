/*
 * Keeps one program per session with three guards that claim() takes in order: an exclusive flock
 * on a lock file, a local socket server listening beside it, and ownership of the bus name with an
 * exported object answering org.freedesktop.Application calls. A start that loses the lock or the
 * name asks the running program to show its window, first with an Activate call on the bus, then
 * by sending the activate line over the socket. Both listeners answer at once and emit
 * activateRequested later from the event loop. The destructor gives back the name, the socket file
 * and the lock.
 */
#include "app/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QThread>
#include <QVariantMap>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pagewren {

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.Application");
const QByteArray kActivate = QByteArrayLiteral("activate\n");
// A second start waits this long for the first one, which may be between taking the lock and
// listening.
constexpr int kReachMs = 2000;
// Timeout for the Activate call to the running program: a stuck program costs the second start at
// most this long before the socket is tried.
constexpr int kBusCallMs = 1000;

// org.freedesktop.Application on the session bus. Every call is answered at once: the window is
// shown from the event loop afterwards.
class ApplicationInterface : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationInterface(SingleInstance& owner) : m_owner(owner) {}

public slots:
    void Activate(const QVariantMap&) { later(); }
    void Open(const QStringList&, const QVariantMap&) { later(); }
    void ActivateAction(const QString&, const QVariantList&, const QVariantMap&) { later(); }

private:
    void later()
    {
        // Queued, so the bus call's reply goes out before the window is shown.
        QMetaObject::invokeMethod(
            &m_owner, [owner = &m_owner] { emit owner->activateRequested(); },
            Qt::QueuedConnection);
    }

    SingleInstance& m_owner;
};

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder))
{
}

SingleInstance::~SingleInstance()
{
    // The name is released only when this process registered it, and the socket file is removed
    // only when a server was made, which needs the lock.
    if (m_ownsName)
        QDBusConnection::sessionBus().unregisterService(QString::fromLatin1(kName));
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(socketPath());
    }
    if (m_lock >= 0)
        ::close(m_lock);
}

QString SingleInstance::defaultFolder(const QString& settingsFolder)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    return settingsFolder;
}

QString SingleInstance::lockPath() const
{
    return QDir(m_folder).filePath(QString::fromLatin1(kName) + QStringLiteral(".lock"));
}

QString SingleInstance::socketPath() const
{
    return QDir(m_folder).filePath(QString::fromLatin1(kName) + QStringLiteral(".socket"));
}

bool SingleInstance::claim()
{
    if (!tryLock()) {
        askRunningProgram();
        return false;
    }
    listen();
    if (!ownBusName()) {
        // A program of this session whose lock is elsewhere (another runtime folder) has it.
        askRunningProgram();
        return false;
    }
    return true;
}

bool SingleInstance::tryLock()
{
    QDir().mkpath(m_folder);
    // Mode 0600 lets only the user open the lock file. O_CLOEXEC keeps the descriptor, and with it
    // the lock, from being inherited by a program this process executes.
    m_lock = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock < 0) {
        // Without a lock file the bus alone keeps the session to one program.
        std::fprintf(stderr, "pagewren: cannot open %s\n", qPrintable(lockPath()));
        return true;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting for the other program to end.
    if (::flock(m_lock, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close(m_lock);
    m_lock = -1;
    return false;
}

void SingleInstance::listen()
{
    // Without the lock no server is made, since removing the socket file could cut off the program
    // that holds it.
    if (m_lock < 0)
        return;
    // The lock is ours: a socket file left there belongs to a program that is gone.
    QLocalServer::removeServer(socketPath());
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = m_server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // A request is one line; readyRead fires again until the whole line has come in.
                if (!client->canReadLine())
                    return;
                const QByteArray line = client->readLine();
                client->write("ok\n");
                client->disconnectFromServer();
                if (line == kActivate)
                    emit activateRequested();
            });
        }
    });
    if (!m_server->listen(socketPath()))
        std::fprintf(stderr, "pagewren: cannot listen on %s: %s\n", qPrintable(socketPath()),
                     qPrintable(m_server->errorString()));
}

bool SingleInstance::ownBusName()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus there is no name to compete for, so the lock alone decides.
    if (!bus.isConnected() || !bus.interface())
        return true;
    m_application = std::make_unique<ApplicationInterface>(*this);
    bus.registerObject(QString::fromLatin1(kPath), m_application.get(),
                       QDBusConnection::ExportAllSlots);
    const auto reply = bus.interface()->registerService(
        QString::fromLatin1(kName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    // A failed registration call also counts as owning, so the program starts rather than ending
    // without a window.
    if (!reply.isValid())
        return true;
    m_ownsName = reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!m_ownsName)
        bus.unregisterObject(QString::fromLatin1(kPath));
    return m_ownsName;
}

void SingleInstance::askRunningProgram() const
{
    if (activateOverBus() || activateOverSocket())
        return;
    std::fputs("pagewren: already running, but the running program did not answer\n", stderr);
}

bool SingleInstance::activateOverBus() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kName), QString::fromLatin1(kPath),
                                       kInterface, QStringLiteral("Activate"));
    call << QVariantMap();
    // No activation by the bus: only a program that runs now is asked.
    call.setAutoStartService(false);
    // Any reply other than a normal one, such as an error or a timeout, makes the caller fall back
    // to the socket.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusCallMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool SingleInstance::activateOverSocket() const
{
    const QDeadlineTimer deadline(kReachMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // Each try waits at most the remaining time of the shared deadline, so all retries
        // together take at most kReachMs.
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            socket.write(kActivate);
            if (socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())) &&
                socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                return socket.readLine() == "ok\n";
            // Once connected, a missing or late answer is final: no new connection is tried.
            return false;
        }
        // The first program may not be listening yet, so this waits briefly and tries again.
        QThread::msleep(50);
    }
    return false;
}

} // namespace pagewren

#include "SingleInstance.moc"
