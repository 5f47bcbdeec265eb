// Stands in for the desktop's file manager on a private session bus: owns
// org.freedesktop.FileManager1 and appends every ShowItems request to the file named by argv[1].
// An optional argv[2] changes how it answers: "fail" answers with an error, "hold:<file>" holds
// the answer until <file> exists, as a file manager that starts slowly or hangs does.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTextStream>
#include <QThread>

#include <cstdio>

class FileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    FileManager(QString log, QString mode) : m_log(std::move(log)), m_mode(std::move(mode)) {}

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        QFile file(m_log);
        if (file.open(QIODevice::Append | QIODevice::Text))
            QTextStream(&file) << uris.join(' ') << '|' << startupId << '\n';
        file.close();
        if (m_mode == QLatin1String("fail")) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show the items"));
            return;
        }
        if (m_mode.startsWith(QLatin1String("hold:"))) {
            const QString release = m_mode.mid(5);
            QElapsedTimer held;
            held.start();
            while (!QFile::exists(release) && held.elapsed() < 60000)
                QThread::msleep(20);
        }
    }

private:
    QString m_log;
    QString m_mode;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    FileManager manager(QString::fromLocal8Bit(argv[1]),
                        argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString());
    auto bus = QDBusConnection::sessionBus();
    // The stub of an earlier test may still hold the name for a moment after it was killed.
    auto claim = [&bus] {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (bus.registerService(QStringLiteral("org.freedesktop.FileManager1")))
                return true;
            QThread::msleep(50);
        }
        return false;
    };
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                            QDBusConnection::ExportAllSlots) ||
        !claim()) {
        std::fputs("file manager stub: cannot register on the session bus\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

#include "FileManagerStub.moc"
