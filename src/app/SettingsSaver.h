#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace pagewren {

class TApplicationCache;

// Saves the settings after a quiet moment instead of at every change: typing in an edit writes the
// file once, and the write (which syncs to disk) runs on a thread of its own, so the window never
// waits for it. A failed write is reported once until a write succeeds again, and tried again at
// the next change; nothing that changed a setting ever sees the failure.
//
// Use it on the user-interface thread. The cache is borrowed and must outlive the saver.
class SettingsSaver : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kQuietPeriod{1000};

    // Switches the cache's AutoSave on and takes over its changes.
    explicit SettingsSaver(TApplicationCache& cache, QObject* parent = nullptr);
    // Waits for a write in progress, then writes what is still unsaved; a failure is dropped.
    ~SettingsSaver() override;

    SettingsSaver(const SettingsSaver&) = delete;
    SettingsSaver& operator=(const SettingsSaver&) = delete;

    // How long the settings must stay unchanged before they are written.
    void setQuietPeriod(std::chrono::milliseconds period);

    // Writes the settings now, on this thread, after any write in progress: for Exit, which must
    // not lose the last change. Throws the write's error.
    void saveNow();

    // Whether a change waits to be written or a write is running.
    bool busy() const { return m_unsaved || m_writing; }
    // Writes that replaced the file, counted from the start.
    int writes() const { return m_writes; }

signals:
    // A write replaced the file.
    void saved();
    // The first failure after a success (or after the start): the text to show the user.
    void failed(const QString& message);

private:
    struct Outcome;

    void changed();
    void startWrite();
    // Takes in the outcome of the write in progress; does nothing when none runs.
    void finishWrite();
    void succeeded();
    void report(const std::string& reason);

    TApplicationCache& m_cache;
    QTimer m_quiet;
    bool m_unsaved = false;
    bool m_writing = false;
    bool m_failing = false;
    int m_writes = 0;
    std::shared_ptr<Outcome> m_outcome;
    std::thread m_writer;
};

} // namespace pagewren
