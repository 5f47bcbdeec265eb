/*
 * Shows a status text in the tray balloon, the tray hint and the memo at once, and clears the
 * balloon text when the timer started by showStatus runs out.
 */
#include "app/StatusLine.h"

#include "app/TrayIcon.h"

#include <QTextEdit>

namespace pagewren {

StatusLine::StatusLine(TrayIcon& tray, QTextEdit& memo, QObject* parent)
    : QObject(parent), m_tray(tray), m_memo(memo)
{
    TimerBalloonMessage.setInterval(3000);
    connect(&TimerBalloonMessage, &QTimer::timeout, this, &StatusLine::TimerBalloonMessageTimer);
}

void StatusLine::showStatus(const QString& text, int seconds)
{
    m_tray.setBalloonHint(text);
    m_tray.setHint(text);
    m_tray.setBalloonTimeout(seconds);
    m_tray.showBalloonHint();
    m_memo.setPlainText(text);
    TimerBalloonMessage.stop();
    // The timer restarts on each call, so a new status gets its own full time: 5 seconds gives
    // 5000 ms.
    TimerBalloonMessage.setInterval(seconds * 1000);
    TimerBalloonMessage.start();
}

void StatusLine::showStatus(const std::string& text, int seconds)
{
    showStatus(QString::fromStdString(text), seconds);
}

QString StatusLine::text() const
{
    return m_memo.toPlainText();
}

void StatusLine::TimerBalloonMessageTimer()
{
    m_tray.setBalloonHint(QString());
    m_tray.refresh();
    TimerBalloonMessage.stop();
}

} // namespace pagewren
