/*
 * Runs a background thread that checks, once per interval, whether a scanner's HTTP endpoint still
 * answers, and counts each answer in a shared counter. The constructor starts the thread; the
 * destructor sets m_stop under the mutex, wakes the thread and joins it, so the thread never
 * outlives the object. Each check resolves the host, connects without blocking, sends one GET and
 * waits for any reply, all under one deadline that the stop flag can cut short.
 */
#include "scan/NetworkHeartbeat.h"

#include <QUrl>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pagewren {

namespace {

using Clock = std::chrono::steady_clock;
// Waits are cut into slices this long, so that stopping never waits for a whole timeout.
constexpr int kSliceMs = 100;

// Closes its descriptor on every return path of answers; a negative descriptor means there is
// nothing to close.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Waits until the socket is ready for events; false when the time is up or stop is set.
bool waitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool>& stop)
{
    // Stop is checked again between slices of at most kSliceMs, so a stop request is seen within
    // about 100 ms.
    while (!stop.load()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd poll{fd, events, 0};
        const int ready = ::poll(&poll, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
        if (ready > 0)
            return true;
        // A signal that interrupts poll only retries; any other error ends the wait.
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

} // namespace

NetworkHeartbeat::Target NetworkHeartbeat::targetOf(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url));
    Target target;
    target.host = parsed.host().toStdString();
    // The default is 443 for https in any letter case and 80 otherwise; a port written in the URL
    // wins.
    target.port = static_cast<std::uint16_t>(
        parsed.port(parsed.scheme().compare("https", Qt::CaseInsensitive) == 0 ? 443 : 80));
    const QString path = parsed.path(QUrl::FullyEncoded);
    // An empty path becomes "/" so that the request line stays valid.
    target.path = path.isEmpty() ? "/" : path.toStdString();
    return target;
}

NetworkHeartbeat::NetworkHeartbeat(Target target,
                                   std::shared_ptr<std::atomic<std::uint64_t>> answers,
                                   std::chrono::milliseconds interval,
                                   std::chrono::milliseconds timeout)
    : m_target(std::move(target)), m_answers(std::move(answers)), m_interval(interval),
      m_timeout(timeout)
{
    m_thread = std::thread(&NetworkHeartbeat::run, this);
}

NetworkHeartbeat::~NetworkHeartbeat()
{
    {
        // Setting the flag under the mutex means run cannot miss the notify between testing the
        // predicate and starting to wait.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void NetworkHeartbeat::run()
{
    while (!m_stop.load()) {
        // The counter is shared, so its holder sees it grow while this object runs.
        if (answers(m_target, m_timeout, m_stop))
            m_answers->fetch_add(1);
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, m_interval, [this] { return m_stop.load(); });
    }
}

bool NetworkHeartbeat::answers(const Target& target, std::chrono::milliseconds timeout,
                               const std::atomic<bool>& stop)
{
    if (target.host.empty())
        return false;
    const auto deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(target.port);
    if (::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return false;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

    // Only the first address getaddrinfo returns is tried; the socket is non-blocking so that
    // connecting is bounded by the deadline.
    const Socket socket(
        ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0)
        return false;
    if (::connect(socket.fd(), found->ai_addr, found->ai_addrlen) != 0) {
        // A refusal proves the host is up; whether it counts as an answer is the target's choice.
        if (errno == ECONNREFUSED)
            return target.refusedAnswers;
        if (errno != EINPROGRESS || !waitFor(socket.fd(), POLLOUT, deadline, stop))
            return false;
        // After a non-blocking connect, writability alone is no success: SO_ERROR holds the
        // outcome.
        int error = 0;
        socklen_t length = sizeof(error);
        ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == ECONNREFUSED)
            return target.refusedAnswers;
        if (error != 0)
            return false;
    }
    const std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host +
                                "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE.
    if (::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL) < 0)
        return false;
    if (!waitFor(socket.fd(), POLLIN, deadline, stop))
        return false;
    // Bytes, a close or a reset after the request: something at the other end answered.
    char byte = 0;
    const auto received = ::recv(socket.fd(), &byte, 1, 0);
    return received >= 0 || errno == ECONNRESET;
}

} // namespace pagewren
