#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <array>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace pagewren {

// The icon in the notification area: one of five images (the job's state), a tooltip, a balloon
// and the right-click menu. It keeps its values whether or not a tray exists, so the window can
// set them at any time; the icon itself appears once attach() is called, when a tray host is
// known to exist (the first tray call fixes which kind of tray Qt uses for the whole process).
class TrayIcon : public QObject {
    Q_OBJECT

public:
    static constexpr int kImageCount = 5;
    static constexpr int kHintLength = 127;
    static constexpr int kBalloonLength = 255;

    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Image index 0 to 4; other values are ignored.
    int imageIndex() const { return m_imageIndex; }
    void setImageIndex(int index);

    // The tooltip; longer texts are cut to kHintLength characters.
    const QString& hint() const { return m_hint; }
    void setHint(const QString& text);

    // The balloon's text, cut to kBalloonLength characters. "" removes the balloon.
    const QString& balloonHint() const { return m_balloonHint; }
    void setBalloonHint(const QString& text);
    // Seconds the balloon stays up.
    int balloonTimeout() const { return m_balloonTimeout; }
    void setBalloonTimeout(int seconds);
    // Shows the balloon without title or icon; a text already sent is not sent again until it
    // changes, so a repeated message does not pile up notifications. Before attach() the
    // balloon waits and goes out with the icon, unless it was removed meanwhile.
    void showBalloonHint();
    void refresh();

    // The menu of the right button; borrowed.
    void setPopupMenu(QMenu* menu);

    // Puts the icon into the tray; call only when a tray host exists.
    void attach();
    bool attached() const { return m_tray != nullptr; }
    void hide();

    // The picture of an image index, as pixmaps of the sizes trays ask for.
    static QIcon image(int index);

signals:
    // A click of the left button; a double click brings a click first, then dblClick.
    void click();
    void dblClick();
    // A balloon went out to the tray, with its time-out in milliseconds.
    void balloonShown(const QString& text, int milliseconds);

private:
    void apply();

    std::unique_ptr<QSystemTrayIcon> m_tray;
    QMenu* m_menu = nullptr;
    int m_imageIndex = 1;
    QString m_hint = QStringLiteral("Ready...");
    QString m_balloonHint = QStringLiteral("What Does this say?");
    bool m_balloonChanged = true;
    int m_balloonTimeout = 3;
    bool m_hidden = false;
};

} // namespace pagewren
