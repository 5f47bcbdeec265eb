/*
 * Helpers shared by the scanning tests. They build small uniform pages and wait for TwainComponent
 * and TVMKScan work to finish by running the Qt event loop, each giving up after a minute. A
 * separate helper polls a driver's reference count until the test holds the last one.
 */
#include "ScanTestSupport.h"

#include "scan/TwainComponent.h"
#include "scan/VMKScan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <thread>

namespace pagewren::test {

Bitmap makePage(int width, int height)
{
    Bitmap page(width, height, 24);
    // Every byte of the 24-bit page gets the same value, so pages differ only in size.
    std::memset(page.data(), 0x80, page.sizeBytes());
    page.setXPelsPerMeter(11811);
    page.setYPelsPerMeter(11811);
    return page;
}

bool waitUntilIdle(TwainComponent& twain)
{
    // A handler of the end of one acquisition may start the next.
    while (twain.IsBusy()) {
        QEventLoop loop;
        bool timedOut = false;
        // The connection and the timer both use the loop as context, so both end when the loop
        // goes out of scope each round.
        QObject::connect(&twain, &TwainComponent::acquireFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        loop.exec();
        if (timedOut)
            return false;
    }
    // Runs events queued behind the finish signal before the final check.
    QCoreApplication::processEvents();
    return !twain.IsBusy();
}

bool waitUntilDone(TVMKScan& session, TwainComponent& twain)
{
    QElapsedTimer clock;
    clock.start();
    // Polls rather than waiting on a signal: each round runs events for up to 10 ms, then sleeps 1
    // ms.
    while (session.IsConfirming() || session.IsScanning() || twain.IsBusy()) {
        if (clock.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
    return true;
}

} // namespace pagewren::test

namespace pagewren::test {

bool listSources(TwainComponent& twain)
{
    if (!twain.ListSources())
        return false;
    QEventLoop loop;
    bool timedOut = false;
    QObject::connect(&twain, &TwainComponent::sourcesListed, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // Connected before this check, so a listing that has already ended skips exec instead of
    // waiting out the minute.
    if (twain.IsListing())
        loop.exec();
    return !timedOut && !twain.IsListing();
}

} // namespace pagewren::test

namespace pagewren::test {

bool waitUntilSoleOwner(const std::shared_ptr<SimulatedDriver>& driver)
{
    // 6000 rounds of 10 ms give the one-minute limit.
    for (int round = 0; round < 6000; ++round) {
        if (driver.use_count() == 1)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace pagewren::test
