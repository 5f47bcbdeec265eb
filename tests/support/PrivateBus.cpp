/*
 * Runs one private dbus-daemon for the whole test process and points the session bus variable at
 * it. BusDaemon creates a temporary folder, writes a session configuration into it that listens on
 * a Unix socket in that folder and allows every send, receive and name ownership, then starts the
 * daemon and reads the address it prints. The daemon and its folder go away when the static
 * instance is destroyed at process exit.
 */
#include "PrivateBus.h"

#include "TestHome.h"

#include <QProcess>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pagewren::test {

namespace fs = std::filesystem;

namespace {

class BusDaemon {
public:
    BusDaemon()
    {
        // Not in the first test's private temp folder, which goes when that test ends.
        std::string folder = "/tmp/pagewren-bus-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so folder then holds the real name.
        if (!::mkdtemp(folder.data()))
            throw std::runtime_error("cannot create a folder for the bus");
        m_folder = folder;
        writeFile(
            m_folder / "bus.conf",
            "<busconfig><type>session</type><listen>unix:path=" + (m_folder / "socket").string() +
                "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>");
        // --print-address=1 makes the daemon write its address to stdout. The constructor waits up
        // to ten seconds for that first output and takes its first line as the address.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=%1")
                            .arg(QString::fromStdString((m_folder / "bus.conf").string())),
                        QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForReadyRead(10000))
            throw std::runtime_error("dbus-daemon did not start");
        m_address = m_daemon.readLine().trimmed().toStdString();
    }

    ~BusDaemon()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    const std::string& address() const { return m_address; }

private:
    fs::path m_folder;
    QProcess m_daemon;
    std::string m_address;
};

} // namespace

void PrivateBus::ensureRunning()
{
    // Built once, on the first call, by the function-local static. Each call sets the variable
    // again with overwrite on, so a test that changed it gets the bus back.
    static BusDaemon bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
}

} // namespace pagewren::test
