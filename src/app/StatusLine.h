#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QTextEdit;

namespace pagewren {

class TrayIcon;

// The one way the window tells the user something: the text goes to the status memo, the tray's
// tooltip and a tray balloon that goes away after the given number of seconds. The memo and the
// tooltip keep the last message.
class StatusLine : public QObject {
    Q_OBJECT

public:
    // Both are borrowed and must outlive this object.
    StatusLine(TrayIcon& tray, QTextEdit& memo, QObject* parent = nullptr);

    void showStatus(const QString& text, int seconds);
    void showStatus(const std::string& text, int seconds);

    // The last message, whole.
    QString text() const;
    const QTimer& timer() const { return TimerBalloonMessage; }

    // The balloon's time is up: remove it.
    void TimerBalloonMessageTimer();

private:
    TrayIcon& m_tray;
    QTextEdit& m_memo;
    QTimer TimerBalloonMessage;
};

} // namespace pagewren
