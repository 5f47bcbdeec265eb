#include "app/TrayIcon.h"

#include "app/AppResources.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

namespace pagewren {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {}

TrayIcon::~TrayIcon() = default;

QIcon TrayIcon::image(int index)
{
    static std::array<QIcon, kImageCount> images;
    if (index < 0 || index >= kImageCount)
        return {};
    QIcon& icon = images[static_cast<std::size_t>(index)];
    if (icon.isNull()) {
        InitAppResources();
        // Pixmaps rather than an SVG icon: some trays show an icon handed over by name or as a
        // scalable image as an empty square.
        QSvgRenderer renderer(QStringLiteral(":/icons/tray-%1.svg").arg(index));
        for (const int size : {16, 22, 32, 48}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            renderer.render(&painter);
            painter.end();
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

void TrayIcon::setImageIndex(int index)
{
    if (index < 0 || index >= kImageCount)
        return;
    m_imageIndex = index;
    if (m_tray)
        m_tray->setIcon(image(index));
}

void TrayIcon::setHint(const QString& text)
{
    m_hint = text.left(kHintLength);
    if (m_tray)
        m_tray->setToolTip(m_hint);
}

void TrayIcon::setBalloonHint(const QString& text)
{
    const QString cut = text.left(kBalloonLength);
    if (cut == m_balloonHint)
        return;
    m_balloonHint = cut;
    m_balloonChanged = true;
}

void TrayIcon::setBalloonTimeout(int seconds)
{
    m_balloonTimeout = seconds;
}

void TrayIcon::showBalloonHint()
{
    // Without an icon in a tray the balloon waits for attach().
    if (!m_balloonChanged || m_balloonHint.isEmpty() || !m_tray)
        return;
    m_balloonChanged = false;
    const int milliseconds = m_balloonTimeout * 1000;
    m_tray->showMessage(QString(), m_balloonHint, QSystemTrayIcon::NoIcon, milliseconds);
    emit balloonShown(m_balloonHint, milliseconds);
}

void TrayIcon::refresh()
{
    if (m_tray)
        apply();
}

void TrayIcon::setPopupMenu(QMenu* menu)
{
    m_menu = menu;
    if (m_tray)
        m_tray->setContextMenu(menu);
}

void TrayIcon::attach()
{
    if (m_tray || m_hidden)
        return;
    m_tray = std::make_unique<QSystemTrayIcon>();
    // Queued: a tray host's Activate call is answered before the click's work begins, which may
    // open a box that waits for the user.
    connect(
        m_tray.get(), &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                emit click();
            else if (reason == QSystemTrayIcon::DoubleClick)
                emit dblClick();
        },
        Qt::QueuedConnection);
    apply();
    m_tray->show();
    showBalloonHint();
}

void TrayIcon::hide()
{
    m_hidden = true;
    if (m_tray)
        m_tray->hide();
}

void TrayIcon::apply()
{
    m_tray->setIcon(image(m_imageIndex));
    m_tray->setToolTip(m_hint);
    if (m_menu)
        m_tray->setContextMenu(m_menu);
}

} // namespace pagewren
