#pragma once

#include "scan/NetworkScanner.h"

#include <QObject>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <optional>

namespace pagewren {

class NetworkAddress;

// Looks for a scanner at an address: eSCL at the address's URLs (http before https), and WSD
// discovery asked directly at the host. All are asked at once on a thread of the probe's own; the
// answer is the first in that order that turned out to be a scanner. Whatever has not answered
// when the time is up counts as no answer.
//
// Create and use it on the user-interface thread; its signals come there. Plain HTTP and HTTPS
// are both tried; the scanner's certificate is not checked (scanners sign their own), as
// sane-airscan does not check it either.
class NetworkScannerProbe : public QObject {
    Q_OBJECT

public:
    explicit NetworkScannerProbe(QObject* parent = nullptr);
    // Drops a search still running and waits for its thread.
    ~NetworkScannerProbe() override;

    // The longest a search takes; 10 s unless set.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // The UDP port WSD discovery is asked on; 3702 unless set.
    void setWsdPort(std::uint16_t port) { m_wsdPort = port; }

    // Starts a search; one still running is dropped without a signal.
    void start(const NetworkAddress& address);
    // Drops the running search; no signal follows.
    void cancel();
    bool isRunning() const { return m_running; }

signals:
    void found(const pagewren::NetworkScanner& scanner);
    // No scanner answered within the time.
    void notFound();

private:
    class Worker;

    void finish(int search, const std::optional<NetworkScanner>& scanner);

    QThread m_thread;
    Worker* m_worker; // lives on m_thread; deleted when it ends
    std::chrono::milliseconds m_timeout{10000};
    std::uint16_t m_wsdPort = 3702;
    int m_search = 0;
    bool m_running = false;
};

} // namespace pagewren
