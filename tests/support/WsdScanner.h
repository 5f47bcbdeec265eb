#pragma once

#include "LoopbackHttpServer.h"

#include <QThread>

#include <atomic>
#include <cstdint>
#include <string>

namespace pagewren::test {

// A WSD scanner on the loopback, as far as finding it by address goes: it answers a WS-Discovery
// probe sent straight to its UDP port (one the system picks, on 127.0.0.1) with its transport
// address, and gives its metadata there over HTTP, naming its scan service.
class WsdScanner {
public:
    WsdScanner(std::string manufacturer = "Loopback", std::string model = "Loopback WSD 9");
    ~WsdScanner();
    WsdScanner(const WsdScanner&) = delete;
    WsdScanner& operator=(const WsdScanner&) = delete;

    std::uint16_t discoveryPort() const { return m_udpPort; }
    // The endpoint of the scan service that the metadata names.
    std::string serviceUrl() const;
    // Probes are still heard but no longer answered.
    void stopAnswering() { m_silent = true; }
    int probesHeard() const { return m_probes; }

private:
    class Responder;

    const std::string m_manufacturer;
    const std::string m_model;
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_probes{0};
    LoopbackHttpServer m_http;
    QThread m_thread;
    Responder* m_responder = nullptr; // lives on m_thread
    std::uint16_t m_udpPort = 0;
};

} // namespace pagewren::test
