#pragma once

#include "app/WindowPlacement.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <optional>

namespace pagewren {

// Saves a window's placement once the window has been still for a moment, at most twice a
// second, on a thread of its own: a drag brings dozens of moves, and every registry write is
// synced to disk. A placement equal to the last one written is not written again.
class PlacementSaver : public QObject {
    Q_OBJECT

public:
    // read runs on this object's thread and tells where the window is now; write runs on the
    // saver's own thread, one call at a time, in order.
    using Read = std::function<Placement()>;
    using Write = std::function<void(const Placement&)>;

    PlacementSaver(Read read, Write write, QObject* parent = nullptr);
    // Waits for the writes already started.
    ~PlacementSaver() override;

    static constexpr int kQuietMs = 300;
    static constexpr int kMinIntervalMs = 500;

    // The window moved or changed its size.
    void changed();
    // Starts writing the current placement now (hide, Exit).
    void flush();
    // Waits until every write started so far has ended.
    void waitForWrites();
    // Writes started so far.
    int writes() const { return m_writes; }
    bool pending() const { return m_quiet.isActive(); }

private:
    void save();

    Read m_read;
    Write m_write;
    QTimer m_quiet;
    QElapsedTimer m_sinceWrite;
    std::optional<Placement> m_written;
    int m_writes = 0;
    QThreadPool m_worker;
};

} // namespace pagewren
