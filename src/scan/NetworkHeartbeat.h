#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pagewren {

// Asks a network scanner every few seconds whether it still answers, for as long as it lives.
// A transfer from a network scanner can wait long without a byte arriving (the scanner scans the
// page before it sends any of it), so silence alone says nothing; an answer to this small request
// says the scanner is still there, and its absence that it went away.
//
// The request is a plain HTTP GET; any bytes back, or a clean close, count as an answer (a TLS
// port answers a plain request with an alert). Each answer adds one to the shared counter.
class NetworkHeartbeat {
public:
    struct Target {
        std::string host; // a name or an address, IPv6 without brackets
        std::uint16_t port = 80;
        std::string path = "/";
        // A refused connection counts as an answer: the host is there, only not that port.
        bool refusedAnswers = false;
    };

    // The target of a URL ("http://host:port/path"); nullopt host when it is none.
    static Target targetOf(const std::string& url);

    NetworkHeartbeat(Target target, std::shared_ptr<std::atomic<std::uint64_t>> answers,
                     std::chrono::milliseconds interval = std::chrono::seconds(3),
                     std::chrono::milliseconds timeout = std::chrono::seconds(4));
    // Stops asking; returns within a fraction of a second, also in the middle of a request.
    ~NetworkHeartbeat();
    NetworkHeartbeat(const NetworkHeartbeat&) = delete;
    NetworkHeartbeat& operator=(const NetworkHeartbeat&) = delete;

    // One request, as the heartbeat makes it: true when the target answered within the timeout.
    // stop, when set meanwhile, ends it early with false.
    static bool answers(const Target& target, std::chrono::milliseconds timeout,
                        const std::atomic<bool>& stop);

private:
    void run();

    const Target m_target;
    const std::shared_ptr<std::atomic<std::uint64_t>> m_answers;
    const std::chrono::milliseconds m_interval;
    const std::chrono::milliseconds m_timeout;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

} // namespace pagewren
