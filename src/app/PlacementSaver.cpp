/*
 * Debounces placement saves: changed() restarts a single-shot timer whose timeout runs save(),
 * which reads the placement, skips it when it equals the last one written, and hands the write to
 * a one-thread pool, so writes run one after another in the order they were started.
 */
#include "app/PlacementSaver.h"

#include <algorithm>

namespace pagewren {

PlacementSaver::PlacementSaver(Read read, Write write, QObject* parent)
    : QObject(parent), m_read(std::move(read)), m_write(std::move(write))
{
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, &PlacementSaver::save);
    m_worker.setMaxThreadCount(1);
    // The thread stays for the program's life: moves come back again and again.
    m_worker.setExpiryTimeout(-1);
}

PlacementSaver::~PlacementSaver()
{
    waitForWrites();
}

void PlacementSaver::changed()
{
    int delay = kQuietMs;
    if (m_sinceWrite.isValid())
        delay = std::max<qint64>(delay, kMinIntervalMs - m_sinceWrite.elapsed());
    m_quiet.start(delay);
}

void PlacementSaver::flush()
{
    m_quiet.stop();
    save();
}

void PlacementSaver::waitForWrites()
{
    m_worker.waitForDone();
}

void PlacementSaver::save()
{
    const Placement now = m_read();
    if (m_written == now)
        return;
    m_written = now;
    m_sinceWrite.restart();
    ++m_writes;
    m_worker.start([write = m_write, now] { write(now); });
}

} // namespace pagewren
