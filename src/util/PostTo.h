#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace pagewren {

// Runs call later on receiver's thread, from its event loop, and not at all when receiver is
// gone by then. May be called from any thread: what call holds is handed over to receiver's
// thread.
//
// Qt's event queue does that hand-over under a lock of its own, which ThreadSanitizer cannot see
// in a Qt built without it; the hand-over is announced to it here, so that it keeps checking our
// data without stumbling over Qt's.
template <typename Call>
void PostTo(QObject* receiver, Call&& call)
{
#if defined(__SANITIZE_THREAD__)
    auto handOver = std::make_shared<char>(0);
    auto posted = [handOver, call = std::forward<Call>(call)]() mutable {
        __tsan_acquire(handOver.get());
        call();
    };
    __tsan_release(handOver.get());
    QMetaObject::invokeMethod(receiver, std::move(posted), Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(receiver, std::forward<Call>(call), Qt::QueuedConnection);
#endif
}

} // namespace pagewren
