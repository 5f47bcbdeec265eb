/*
 * Runs the text-recognition helper as a child process and talks to it over a Unix socket pair. The
 * constructor forks and executes it with its own arguments and environment, then waits for its
 * first line. recognize sends a page and a text-page path as two NUL-terminated strings and reads
 * one answer line. The destructor shuts the socket and reaps the child. readLine keeps bytes past
 * a line break in m_buffer for the next call, and m_dead marks a helper that will answer no more.
 * On Windows the constructor throws Unavailable.
 */
#include "pdf/OcrProcess.h"

#include "ocr/OcrProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace pagewren {

namespace {

// Added to the program's own niceness for the helper, up to 19, the highest.
constexpr int kNiceStep = 10;
// How long a helper that is ending may take before it is killed.
constexpr auto kEndGrace = std::chrono::milliseconds(1000);

// The first word of an answer line and the rest.
std::pair<std::string, std::string> splitAnswer(const std::string& line)
{
    // Example: "abc 42" splits into "abc" and "42"; a line without a space is all word, with an
    // empty rest.
    const auto space = line.find(' ');
    if (space == std::string::npos)
        return {line, ""};
    return {line.substr(0, space), line.substr(space + 1)};
}

#if !defined(_WIN32)
std::string describeEnd(int status)
{
    if (WIFEXITED(status))
        return "it ended with code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("it was ended by ") + strsignal(WTERMSIG(status));
    return "it ended";
}
#endif

} // namespace

#if !defined(_WIN32)

OcrProcess::OcrProcess(const Start& start, Clock::time_point deadline)
{
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<std::string> arguments{
        start.program,   "--serve",      "--languages",
        start.languages, "--time-limit", std::to_string(std::max(1, start.timeLimitSeconds))};
    if (start.straighten)
        arguments.emplace_back("--straighten");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    // Any inherited OMP_THREAD_LIMIT is dropped, so the one appended below is the only one.
    for (char** variable = environ; *variable; ++variable) {
        if (std::strncmp(*variable, "OMP_THREAD_LIMIT=", 17) != 0)
            environment.emplace_back(*variable);
    }
    environment.emplace_back("OMP_THREAD_LIMIT=1");
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    // A socket rather than pipes: writing to a helper that died fails with EPIPE instead of
    // raising SIGPIPE in the program.
    int ends[2];
    // Both ends close on exec: the helper keeps only the copies that dup2 makes onto its standard
    // input and output.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw Unavailable(std::string("cannot start the text recognition: ") +
                          std::strerror(errno));
    // errno is cleared first because getpriority may rightly return -1.
    errno = 0;
    const int niceNow = ::getpriority(PRIO_PROCESS, 0);
    // Example: at niceness 15 the helper gets min(25, 19) = 19; if getpriority failed, it gets 10.
    const int niceChild = errno == 0 ? std::min(niceNow + kNiceStep, 19) : kNiceStep;

    sigset_t noSignals;
    sigemptyset(&noSignals);
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child == 0) {
        // The program blocks its exit signals to read them itself; the helper must not inherit
        // that, and it must not outlive the program.
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        // Checking getppid after setting the death signal catches a parent that died before prctl
        // took hold.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        ::setpriority(PRIO_PROCESS, 0, niceChild);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // One socket end serves as both standard input and output. Standard error goes to
        // /dev/null, or stays as inherited when /dev/null cannot be opened.
        if (::dup2(ends[1], STDIN_FILENO) < 0 || ::dup2(ends[1], STDOUT_FILENO) < 0 ||
            (null >= 0 && ::dup2(null, STDERR_FILENO) < 0))
            ::_exit(127);
        // Files the program opened without close-on-exec are none of the helper's business.
        ::close_range(STDERR_FILENO + 1, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Saved before close can change errno.
    const int forkError = errno;
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        throw Unavailable(std::string("cannot start the text recognition: ") +
                          std::strerror(forkError));
    }
    m_pid = child;
    m_socket = ends[0];

    std::string line;
    bool timedOut = false;
    if (readLine(line, deadline, timedOut)) {
        const auto [word, detail] = splitAnswer(line);
        if (word == ocr::kReady)
            return;
        // Any first line other than ready means the helper will not serve; it is reaped with the
        // usual grace before the error is thrown.
        const int status = reap(kEndGrace);
        ::close(m_socket);
        if (word == ocr::kUnavailable)
            throw Unavailable(detail);
        throw std::runtime_error("the text recognition did not start: " + describeEnd(status));
    }
    // A helper that was too slow is killed at once; one whose output ended gets the grace to exit,
    // so its status can be described.
    const int status = reap(timedOut ? std::chrono::milliseconds(0) : kEndGrace);
    ::close(m_socket);
    if (timedOut)
        throw std::runtime_error("the text recognition took too long to start");
    // 127 is what the child exits with when its setup or execve fails, so it reads as the program
    // not starting.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        throw Unavailable("cannot start " + start.program);
    throw std::runtime_error("the text recognition did not start: " + describeEnd(status));
}

OcrProcess::~OcrProcess()
{
    // The end of its input ends a helper that still works; one that does not answer is killed.
    ::shutdown(m_socket, SHUT_RDWR);
    // A dead helper gets no grace: it is killed and reaped at once.
    reap(m_dead ? std::chrono::milliseconds(0) : kEndGrace);
    ::close(m_socket);
}

OcrProcess::Reply OcrProcess::recognize(const std::string& page, const std::string& textPage,
                                        Clock::time_point deadline)
{
    // The helper is reaped only by the destructor, so that kill() never meets a reused id.
    Reply reply;
    if (m_dead) {
        reply.reason = "the text recognition has ended";
        return reply;
    }
    // Example: page "a.tif" and text page "a.txt" go as "a.tif\0a.txt\0".
    std::string request = page;
    request += '\0';
    request += textPage;
    request += '\0';
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n =
            ::send(m_socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes sent or any error other than EINTR means the helper is gone.
        if (n <= 0) {
            m_dead = true;
            reply.reason = "the text recognition has ended";
            return reply;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string line;
    bool timedOut = false;
    if (!readLine(line, deadline, timedOut)) {
        m_dead = true;
        if (timedOut) {
            ::kill(m_pid, SIGKILL);
            reply.outcome = Outcome::TimedOut;
            reply.reason = "the page took too long";
        } else {
            reply.reason = "the text recognition ended without an answer";
        }
        return reply;
    }
    const auto [word, detail] = splitAnswer(line);
    if (word == ocr::kOk) {
        reply.outcome = Outcome::Text;
        // A count that does not parse gives 0 words.
        reply.words = std::atoi(detail.c_str());
    } else {
        reply.outcome = Outcome::Failed;
        reply.reason = word == ocr::kFailed ? detail : "an answer not understood: " + line;
    }
    return reply;
}

void OcrProcess::kill() noexcept
{
    // The test keeps kill away from the special meanings of 0 and -1 before a child exists.
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

bool OcrProcess::readLine(std::string& line, Clock::time_point deadline, bool& timedOut)
{
    timedOut = false;
    for (;;) {
        // A complete line already buffered is returned without touching the socket.
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        // Rounded up, so a deadline a fraction of a millisecond away still gets one wait instead
        // of timing out early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            return false;
        }
        pollfd wait{m_socket, POLLIN, 0};
        // Waits at most a minute at a time; a timeout or EINTR goes round again and checks the
        // deadline afresh.
        const int ready =
            ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        // A poll error other than EINTR counts as the end of output, with timedOut left false.
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        char chunk[512];
        const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the helper closed its end; any error other than EINTR is treated the same.
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

int OcrProcess::reap(std::chrono::milliseconds grace) noexcept
{
    int status = 0;
    const auto until = Clock::now() + grace;
    for (;;) {
        // EINTR tries again; any other waitpid error stops the loop with the status as it stands.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno != EINTR))
            break;
        // After the grace the helper is killed, and a blocking wait collects it.
        if (done == 0 && Clock::now() >= until) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        // Checks every 5 ms until the helper ends or the grace runs out.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

#else

OcrProcess::OcrProcess(const Start&, Clock::time_point)
{
    throw Unavailable("text recognition is not available on this system yet");
}

OcrProcess::~OcrProcess() = default;

OcrProcess::Reply OcrProcess::recognize(const std::string&, const std::string&, Clock::time_point)
{
    // A default Reply, whose outcome is Died.
    return {};
}

void OcrProcess::kill() noexcept {}

bool OcrProcess::readLine(std::string&, Clock::time_point, bool&)
{
    return false;
}

int OcrProcess::reap(std::chrono::milliseconds) noexcept
{
    return 0;
}

#endif

} // namespace pagewren
