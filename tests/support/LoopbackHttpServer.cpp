#include "LoopbackHttpServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cctype>
#include <memory>
#include <stdexcept>

namespace pagewren::test {

namespace {

// The reason phrase for the status line; any status not listed gets the word Status.
const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r");
    // Example: " 42\r" gives "42", and a text of blanks alone gives "".
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The head of a request: request line and headers; false when it is no HTTP request.
bool parseHead(const std::string& head, HttpRequest& request)
{
    // Example: "GET /eSCL/ScannerStatus HTTP/1.1" gives method GET and path /eSCL/ScannerStatus. A
    // request line with fewer than two spaces is refused.
    std::size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const auto firstSpace = line.find(' ');
    const auto secondSpace = line.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos)
        return false;
    request.method = line.substr(0, firstSpace);
    request.path = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    // Header names are lowered and values trimmed. A repeated header keeps its last value, and a
    // line without a colon is skipped.
    while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string header = head.substr(start, lineEnd - start);
        const auto colon = header.find(':');
        if (colon != std::string::npos)
            request.headers[lowered(header.substr(0, colon))] = trimmed(header.substr(colon + 1));
    }
    return true;
}

} // namespace

class LoopbackHttpServer::Listener : public QObject {
public:
    explicit Listener(Handler handler) : m_handler(std::move(handler)) {}

    std::uint16_t listen()
    {
        m_server = std::make_unique<QTcpServer>();
        // Port 0 lets the system pick a free port. On failure 0 is returned, which the constructor
        // turns into an exception.
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        connect(m_server.get(), &QTcpServer::newConnection, this, &Listener::accept);
        return m_server->serverPort();
    }

    void refuse()
    {
        // Destroying the server stops listening, and aborting every child socket ends open
        // connections at once, hung ones included.
        m_server.reset();
        for (QTcpSocket* socket : findChildren<QTcpSocket*>())
            socket->abort();
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            // Parented to the listener, so refuse finds it among the children; it is deleted once
            // the peer disconnects.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(*socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void read(QTcpSocket& socket)
    {
        // A request left unanswered keeps its connection silent for good.
        if (socket.property("hung").toBool()) {
            socket.readAll();
            return;
        }
        // Bytes of an incomplete request are kept on the socket between readyRead signals and
        // joined with the new ones.
        QByteArray buffer = socket.property("buffer").toByteArray() + socket.readAll();
        // Not HTTP (a TLS handshake, say): dropped at once, as web servers do.
        if (!buffer.isEmpty() && !std::isupper(static_cast<unsigned char>(buffer.front()))) {
            socket.abort();
            return;
        }
        // Loops so that several requests arriving together are all answered, in order.
        for (;;) {
            const auto headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                break;
            HttpRequest request;
            if (!parseHead(buffer.left(headEnd).toStdString(), request)) {
                socket.abort();
                return;
            }
            const auto length = request.headers.contains("content-length")
                                    ? std::stoll(request.headers["content-length"])
                                    : 0LL;
            // Waits for the whole body. With the head ending at offset 100 and a Content-Length of
            // 20, 124 bytes must be buffered.
            if (buffer.size() < headEnd + 4 + length)
                break;
            request.body = buffer.mid(headEnd + 4, length).toStdString();
            buffer.remove(0, headEnd + 4 + static_cast<int>(length));

            const auto response = m_handler(request);
            if (!response) {
                // From now on every byte on this socket is read and discarded, and the request is
                // never answered.
                socket.setProperty("hung", true);
                return;
            }
            std::string answer = "HTTP/1.1 " + std::to_string(response->status) + " " +
                                 reason(response->status) + "\r\n";
            for (const auto& [name, value] : response->headers)
                answer += name + ": " + value + "\r\n";
            answer += "Content-Length: " + std::to_string(response->body.size()) + "\r\n\r\n";
            answer += response->body;
            const bool close = lowered(request.headers["connection"]) == "close";
            if (response->delay.count() > 0) {
                // The socket is the timer's context, so the send is dropped if the socket goes
                // first. answer is captured by value because the local goes out of scope.
                QTimer::singleShot(response->delay, &socket,
                                   [&socket, answer, close] { send(socket, answer, close); });
            } else {
                send(socket, answer, close);
            }
        }
        socket.setProperty("buffer", buffer);
    }

    static void send(QTcpSocket& socket, const std::string& answer, bool close)
    {
        socket.write(answer.data(), static_cast<qint64>(answer.size()));
        if (close)
            socket.disconnectFromHost();
    }

    Handler m_handler;
    std::unique_ptr<QTcpServer> m_server;
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler)
{
    m_thread.setObjectName("loopback http");
    m_listener = new Listener(std::move(handler));
    m_listener->moveToThread(&m_thread);
    // The listener lives on m_thread and is deleted there when the thread finishes.
    QObject::connect(&m_thread, &QThread::finished, m_listener, &QObject::deleteLater);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_listener, [this] { m_port = m_listener->listen(); }, Qt::BlockingQueuedConnection);
    if (m_port == 0)
        throw std::runtime_error("the loopback server could not listen on 127.0.0.1");
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Connections are dropped while the listener's thread still runs; only then does the thread
    // quit and get waited for.
    refuseConnections();
    m_thread.quit();
    m_thread.wait();
}

std::string LoopbackHttpServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void LoopbackHttpServer::refuseConnections()
{
    QMetaObject::invokeMethod(
        m_listener, [this] { m_listener->refuse(); }, Qt::BlockingQueuedConnection);
}

} // namespace pagewren::test
