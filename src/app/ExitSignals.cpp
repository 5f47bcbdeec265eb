/*
 * Routes SIGTERM and SIGINT through a nonblocking signalfd watched by a QSocketNotifier.
 * BlockExitSignals blocks the same set in threads, and that set is read here.
 */
#include "app/ExitSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace pagewren {

namespace {

sigset_t exitSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void BlockExitSignals()
{
    const sigset_t set = exitSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ExitSignals::ExitSignals(QObject* parent) : QObject(parent)
{
    const sigset_t set = exitSignalSet();
    m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // Without a descriptor there is no notifier, and exitRequested is never emitted.
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo info;
        bool received = false;
        // Drains every pending record so the notifier stops firing; several signals at once give a
        // single exitRequested.
        while (::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            received = true;
        if (received)
            emit exitRequested();
    });
}

ExitSignals::~ExitSignals()
{
    // The notifier goes before the descriptor is closed, so it never watches a closed descriptor.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace pagewren
