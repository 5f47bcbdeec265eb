#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace pagewren {

// Blocks SIGTERM and SIGINT in the calling thread and in every thread started from it from then
// on. Called first thing in main, before any thread exists: the signals then reach the program
// only through ExitSignals, whatever a scanner backend does with their handlers meanwhile.
void BlockExitSignals();

// Turns SIGTERM and SIGINT, blocked by BlockExitSignals, into a Qt signal on the user-interface
// thread, read from a signalfd, so that they end the program the way Exit does: settings saved,
// an open job left on disk as it is.
class ExitSignals : public QObject {
    Q_OBJECT

public:
    explicit ExitSignals(QObject* parent = nullptr);
    ~ExitSignals() override;

signals:
    void exitRequested();

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace pagewren
