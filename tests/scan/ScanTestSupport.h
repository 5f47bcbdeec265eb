#pragma once

#include "AnsweringPrompts.h"

#include "image/Bitmap.h"
#include "platform/Prompts.h"
#include "scan/SimulatedDriver.h"

#include <memory>
#include <string>
#include <vector>

namespace pagewren {
class TVMKScan;
class TwainComponent;
} // namespace pagewren

namespace pagewren::test {

// A small RGB page; its width tells pages apart.
Bitmap makePage(int width, int height = 3);

// Runs the event loop until the component has finished its acquisitions (one started from the
// end of another included). False when one was still busy after a minute (a hang, not a slow
// scan: the pages here are tiny).
bool waitUntilIdle(TwainComponent& twain);
// Runs the event loop until the session has neither a confirmation open nor a scan running and
// the component is idle: every page of the scan is saved. False after a minute.
bool waitUntilDone(TVMKScan& session, TwainComponent& twain);
// Starts a listing of the sources and runs the event loop until it has ended; false when it
// could not start or still ran after a minute.
bool listSources(TwainComponent& twain);

// Hands the component a driver the test shares, so the test can look at it after the component
// has let it go, or is gone itself.
class SharedDriver : public ScanDriver {
public:
    explicit SharedDriver(std::shared_ptr<SimulatedDriver> driver) : d(std::move(driver)) {}
    void openManager() override { d->openManager(); }
    void closeManager() noexcept override { d->closeManager(); }
    bool isManagerOpen() const override { return d->isManagerOpen(); }
    std::vector<std::string> sourceNames() override { return d->sourceNames(); }
    void openSource(const std::string& name) override { d->openSource(name); }
    void closeSource() noexcept override { d->closeSource(); }
    std::string openSourceName() const override { return d->openSourceName(); }
    std::optional<std::vector<std::uint16_t>> supportedCapabilities() override
    {
        return d->supportedCapabilities();
    }
    std::optional<double> readCapability(std::uint16_t cap) override
    {
        return d->readCapability(cap);
    }
    bool writeCapability(std::uint16_t cap, double value) override
    {
        return d->writeCapability(cap, value);
    }
    std::unique_ptr<Bitmap> transferPage() override { return d->transferPage(); }
    int pendingPages() override { return d->pendingPages(); }
    bool skipPage() override { return d->skipPage(); }
    void endBatch() noexcept override { d->endBatch(); }
    void abort() noexcept override { d->abort(); }
    std::vector<DeviceEvent> takeDeviceEvents() override { return d->takeDeviceEvents(); }

private:
    std::shared_ptr<SimulatedDriver> d;
};

// Waits until the test holds the only reference to the driver, that is until every thread of a
// component (a worker left behind included) has let it go; false when that took over a minute.
bool waitUntilSoleOwner(const std::shared_ptr<SimulatedDriver>& driver);

} // namespace pagewren::test
