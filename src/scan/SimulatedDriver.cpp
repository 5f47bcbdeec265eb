/*
 * A scripted ScanDriver that keeps every state in memory behind one mutex. The caller first sets
 * it up with sources, capability values, refusals and a feeder queue of pages, failed transfers
 * and device events; driver calls then consume that queue and append a text line to a request log
 * that requests and capabilityRequests return. Listing, a transfer and endBatch can be armed to
 * park until release, and the condition variable m_changed both wakes parked calls and lets
 * waitUntilBlocked see that one is parked. abort marks the driver so every later transfer throws
 * until a source is opened again.
 */
#include "scan/SimulatedDriver.h"

#include "scan/TwainConstants.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace pagewren {

namespace {

// Default stream formatting, so 300.0 prints as "300" and 0.5 as "0.5" in the request log.
std::string numberText(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Thrown by transferPage once abort has been called.
ScanFailure cancelled()
{
    return ScanFailure(twain::DG_IMAGE, twain::DAT_IMAGENATIVEXFER, twain::MSG_GET,
                       twain::TWRC_FAILURE, twain::TWCC_BUMMER, "Operation was cancelled");
}

ScanFailure notOpen()
{
    return ScanFailure(twain::DG_CONTROL, twain::DAT_IDENTITY, twain::MSG_GET, twain::TWRC_FAILURE,
                       twain::TWCC_SEQERROR, "No source is open");
}

} // namespace

void SimulatedDriver::addSource(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_sources.push_back(name);
}

void SimulatedDriver::failManager(const ScanFailure& failure)
{
    std::lock_guard lock(m_mutex);
    m_managerFailure = failure;
}

void SimulatedDriver::failOpen(const ScanFailure& failure)
{
    std::lock_guard lock(m_mutex);
    m_openFailure = failure;
}

void SimulatedDriver::setSupportedCapabilities(std::optional<std::vector<std::uint16_t>> caps)
{
    std::lock_guard lock(m_mutex);
    m_supported = std::move(caps);
}

void SimulatedDriver::setValue(std::uint16_t cap, double value)
{
    std::lock_guard lock(m_mutex);
    m_values[cap] = value;
}

void SimulatedDriver::refuseSet(std::uint16_t cap)
{
    std::lock_guard lock(m_mutex);
    m_refused.insert(cap);
}

void SimulatedDriver::failRead(std::uint16_t cap)
{
    std::lock_guard lock(m_mutex);
    m_failingReads.insert(cap);
}

void SimulatedDriver::addPage(Bitmap page)
{
    std::lock_guard lock(m_mutex);
    m_feeder.emplace_back(std::move(page));
    // Clears the mark left by a transfer that found the feeder empty, so pendingPages in
    // unknown-count mode reports kUnknownPending again rather than 0; addDeviceEvent does not
    // clear it because an event is no page.
    m_feederEmptied = false;
}

void SimulatedDriver::addFailedTransfer(const ScanFailure& failure)
{
    std::lock_guard lock(m_mutex);
    m_feeder.emplace_back(failure);
    m_feederEmptied = false;
}

void SimulatedDriver::addDeviceEvent(const DeviceEvent& event)
{
    std::lock_guard lock(m_mutex);
    m_feeder.emplace_back(event);
}

void SimulatedDriver::setPendingKnown(bool known)
{
    std::lock_guard lock(m_mutex);
    m_pendingKnown = known;
}

void SimulatedDriver::blockNextTransfer(Block how)
{
    std::lock_guard lock(m_mutex);
    m_blockTransfer = how;
    // Each arming parks one call; resetting m_released keeps an earlier release from letting it
    // through at once.
    m_released = false;
}

void SimulatedDriver::blockEndBatch()
{
    std::lock_guard lock(m_mutex);
    m_blockEndBatch = true;
    m_released = false;
}

void SimulatedDriver::blockNextListing()
{
    std::lock_guard lock(m_mutex);
    m_blockListing = true;
    m_released = false;
}

void SimulatedDriver::release()
{
    // Notified under the lock: once a blocked call returns, the driver may be destroyed.
    std::lock_guard lock(m_mutex);
    m_released = true;
    // Disarms blocks not yet reached too, so no later call parks after a release.
    m_blockTransfer.reset();
    m_blockEndBatch = false;
    m_blockListing = false;
    m_changed.notify_all();
}

bool SimulatedDriver::waitUntilBlocked(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    // True once any call is parked, false when limit passes first; each parking path raises
    // m_blocked and notifies under the lock before it waits.
    return m_changed.wait_for(lock, limit, [this] { return m_blocked > 0; });
}

bool SimulatedDriver::wasAborted() const
{
    std::lock_guard lock(m_mutex);
    return m_aborted;
}

// A transfer parked with Block::UntilAborted wakes here; any other block keeps waiting for
// release. m_aborted stays set until openSource clears it.
void SimulatedDriver::abort() noexcept
{
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    m_requests.emplace_back("abort");
    m_changed.notify_all();
}

std::vector<std::string> SimulatedDriver::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::string> SimulatedDriver::capabilityRequests() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(result),
                 [](const std::string& line) {
                     return line.starts_with("get ") || line.starts_with("set ");
                 });
    return result;
}

// Reads the stored value directly, without the open-source, support and failing-read checks of
// readCapability.
std::optional<double> SimulatedDriver::value(std::uint16_t cap) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(cap);
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

std::set<std::thread::id> SimulatedDriver::transferThreads() const
{
    std::lock_guard lock(m_mutex);
    return m_transferThreads;
}

// Pages and failed transfers both count; device events do not.
int SimulatedDriver::pagesLeft() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_feeder.begin(), m_feeder.end(), [](const Item& item) {
        return !std::holds_alternative<DeviceEvent>(item);
    }));
}

int SimulatedDriver::listings() const
{
    std::lock_guard lock(m_mutex);
    return m_listings;
}

void SimulatedDriver::openManager()
{
    std::lock_guard lock(m_mutex);
    if (m_managerFailure)
        throw *m_managerFailure;
    m_managerOpen = true;
}

void SimulatedDriver::closeManager() noexcept
{
    std::lock_guard lock(m_mutex);
    m_managerOpen = false;
}

bool SimulatedDriver::isManagerOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_managerOpen;
}

std::vector<std::string> SimulatedDriver::sourceNames()
{
    std::unique_lock lock(m_mutex);
    // exchange disarms before waiting, so only this one listing parks. The manager check comes
    // after the wait, so a released listing still throws if the manager was closed meanwhile;
    // m_listings counts only listings that returned.
    if (std::exchange(m_blockListing, false)) {
        ++m_blocked;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
        --m_blocked;
    }
    if (!m_managerOpen)
        throw ScanFailure(twain::DG_CONTROL, twain::DAT_IDENTITY, twain::MSG_GETFIRST,
                          twain::TWRC_FAILURE, twain::TWCC_SEQERROR, "The manager is not open");
    ++m_listings;
    return m_sources;
}

void SimulatedDriver::openSource(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    // An armed open failure wins over the name check; a name must have been added with addSource.
    if (m_openFailure)
        throw *m_openFailure;
    if (std::find(m_sources.begin(), m_sources.end(), name) == m_sources.end())
        throw ScanFailure(twain::DG_CONTROL, twain::DAT_IDENTITY, twain::MSG_OPENDS,
                          twain::TWRC_FAILURE, twain::TWCC_NODS, "No source named " + name);
    m_openSource = name;
    // A new open lifts a previous abort, so transfers work again.
    m_aborted = false;
    m_requests.push_back("open " + name);
}

void SimulatedDriver::closeSource() noexcept
{
    std::lock_guard lock(m_mutex);
    // Only a source that was open logs "close", so repeated closes add one line.
    if (m_openSource.empty())
        return;
    m_openSource.clear();
    m_requests.emplace_back("close");
}

std::string SimulatedDriver::openSourceName() const
{
    std::lock_guard lock(m_mutex);
    return m_openSource;
}

// Called with m_mutex already held. A nullopt list means every capability counts as supported.
bool SimulatedDriver::supports(std::uint16_t cap) const
{
    return !m_supported ||
           std::find(m_supported->begin(), m_supported->end(), cap) != m_supported->end();
}

std::optional<std::vector<std::uint16_t>> SimulatedDriver::supportedCapabilities()
{
    std::lock_guard lock(m_mutex);
    return m_supported;
}

std::optional<double> SimulatedDriver::readCapability(std::uint16_t cap)
{
    std::lock_guard lock(m_mutex);
    // Logged before the checks, so refused and failing reads appear in the log too. A read also
    // needs a stored value, else nullopt.
    m_requests.push_back("get " + twain::capabilityName(cap));
    if (m_openSource.empty() || !supports(cap) || m_failingReads.contains(cap))
        return std::nullopt;
    const auto found = m_values.find(cap);
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

bool SimulatedDriver::writeCapability(std::uint16_t cap, double value)
{
    std::lock_guard lock(m_mutex);
    // Example: writing 300 logs "set " plus the capability's name plus " 300"; a refused write is
    // logged but leaves the stored value unchanged.
    m_requests.push_back("set " + twain::capabilityName(cap) + " " + numberText(value));
    if (m_openSource.empty() || !supports(cap) || m_refused.contains(cap))
        return false;
    m_values[cap] = value;
    return true;
}

// Caller holds the lock. Moves the leading device events to m_events and reports whether an item
// follows. With feeder [event A, page 1, event B], the first transfer takes A and returns page 1;
// the second takes B, marks the feeder emptied and returns nullptr.
bool SimulatedDriver::advanceToTransfer()
{
    while (!m_feeder.empty() && std::holds_alternative<DeviceEvent>(m_feeder.front())) {
        m_events.push_back(std::get<DeviceEvent>(m_feeder.front()));
        m_feeder.pop_front();
    }
    if (m_feeder.empty())
        m_feederEmptied = true;
    return !m_feeder.empty();
}

std::unique_ptr<Bitmap> SimulatedDriver::transferPage()
{
    std::unique_lock lock(m_mutex);
    m_requests.emplace_back("transfer");
    // Recorded before the open check, so a transfer that throws still counts its thread.
    m_transferThreads.insert(std::this_thread::get_id());
    if (m_openSource.empty())
        throw notOpen();
    if (const auto how = std::exchange(m_blockTransfer, std::nullopt)) {
        ++m_blocked;
        m_changed.notify_all();
        m_changed.wait(lock,
                       [&] { return m_released || (*how == Block::UntilAborted && m_aborted); });
        --m_blocked;
    }
    // Checked after any wait, so a transfer released by abort throws instead of taking a page.
    if (m_aborted)
        throw cancelled();
    if (!advanceToTransfer())
        return nullptr;
    Item item = std::move(m_feeder.front());
    m_feeder.pop_front();
    // The failure was popped first, so the next transfer moves on to the item after it.
    if (auto* failure = std::get_if<ScanFailure>(&item))
        throw *failure;
    return std::make_unique<Bitmap>(std::move(std::get<Bitmap>(item)));
}

int SimulatedDriver::pendingPages()
{
    std::lock_guard lock(m_mutex);
    const auto pages = std::count_if(m_feeder.begin(), m_feeder.end(), [](const Item& item) {
        return !std::holds_alternative<DeviceEvent>(item);
    });
    // In unknown-count mode the count is hidden: kUnknownPending until a transfer or skip has
    // found the feeder empty, then 0.
    if (!m_pendingKnown)
        return m_feederEmptied ? 0 : kUnknownPending;
    return static_cast<int>(pages);
}

bool SimulatedDriver::skipPage()
{
    std::lock_guard lock(m_mutex);
    m_requests.emplace_back("skip");
    m_transferThreads.insert(std::this_thread::get_id());
    // Drops a page or a failed transfer alike without throwing it; unlike transferPage it does not
    // check for an open source or an abort.
    if (!advanceToTransfer())
        return false;
    m_feeder.pop_front();
    return true;
}

void SimulatedDriver::endBatch() noexcept
{
    std::unique_lock lock(m_mutex);
    m_requests.emplace_back("end batch");
    // Not exchanged, so the block stays armed for every endBatch until release clears it.
    if (m_blockEndBatch) {
        ++m_blocked;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        --m_blocked;
    }
    // Pages and failures go, events stay queued; they reach m_events only when a later transfer or
    // skip moves past them.
    std::erase_if(m_feeder,
                  [](const Item& item) { return !std::holds_alternative<DeviceEvent>(item); });
}

std::vector<DeviceEvent> SimulatedDriver::takeDeviceEvents()
{
    std::lock_guard lock(m_mutex);
    // Each event is returned once; the list is empty afterwards.
    return std::exchange(m_events, {});
}

} // namespace pagewren
