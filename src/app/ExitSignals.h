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

signals:
    void exitRequested();

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace pagewren
