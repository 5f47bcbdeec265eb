#pragma once

#include <QThread>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pagewren::test {

struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sent this long after the request came, as by a scanner that takes its time; the server
    // answers other connections meanwhile.
    std::chrono::milliseconds delay{0};
};

// A small HTTP/1.1 server for tests, on 127.0.0.1 only and on a port the system picks, running
// on a thread of its own so that the test's thread can block in a client (SANE, say) meanwhile.
// Connections are kept alive as HTTP/1.1 allows.
class LoopbackHttpServer {
public:
    // Runs on the server's thread for every request; nullopt leaves the request unanswered, with
    // the connection open, as a scanner that hangs does.
    using Handler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

    explicit LoopbackHttpServer(Handler handler);
    // Closes every connection and ends the thread.
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT"
    std::string origin() const;
    // Stops listening and drops the open connections: from now on a client is refused at once,
    // as by a scanner that was switched off.
    void refuseConnections();

private:
    class Listener;

    QThread m_thread;
    Listener* m_listener = nullptr; // lives on m_thread
    std::uint16_t m_port = 0;
};

} // namespace pagewren::test
