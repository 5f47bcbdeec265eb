#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace pagewren {

// Turns SIGTERM and SIGINT into a Qt signal on the user-interface thread, so that they end the
// program the way Exit does: settings saved, an open job left on disk as it is.
class ExitSignals : public QObject {
    Q_OBJECT

public:
    explicit ExitSignals(QObject* parent = nullptr);
    ~ExitSignals() override;

    // Installs the handlers again. Scanner backends that read pages on a thread of their own set
    // SIGTERM back to its default for the whole process; call this once a scan has ended.
    void rearm();

signals:
    void exitRequested();

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace pagewren
