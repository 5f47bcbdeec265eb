/*
 * Keeps a top-level window's outer rectangle, frame included, at a fixed width and within height
 * limits. Outer sizes become client sizes by subtracting the last frame seen. followFrame measures
 * the frame from frameGeometry and geometry; when the frame changes, it recomputes the limits with
 * applyLimits and restores the previous outer height. centre places the outer rectangle in a
 * screen's available area.
 */
#include "app/OuterGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace pagewren {

OuterGeometry::OuterGeometry(QWidget& window, int width, int minHeight, int maxHeight,
                             std::function<Content()> content)
    : m_window(window), m_width(width), m_givenMin(minHeight), m_givenMax(maxHeight),
      m_content(std::move(content)), m_minHeight(minHeight), m_maxHeight(maxHeight)
{
}

QRect OuterGeometry::outer() const
{
    // Before the window manager has framed the window its frame is the one it had last.
    return m_window.geometry().marginsAdded(m_frame);
}

void OuterGeometry::applyLimits()
{
    // For example, with a frame of 30 on top and 4 below, a first part ending at 26 and a given
    // minimum of 40, the minimum outer height is max(40, 34 + 26) = 60, and the client minimum is
    // 26.
    const int frameHeight = m_frame.top() + m_frame.bottom();
    const Content content = m_content();
    m_minHeight = std::max(m_givenMin, frameHeight + content.firstPartBottom);
    m_maxHeight = std::max(m_givenMax, frameHeight + content.allBottom);
    m_window.setFixedWidth(m_width - m_frame.left() - m_frame.right());
    m_window.setMinimumHeight(m_minHeight - frameHeight);
    m_window.setMaximumHeight(m_maxHeight - frameHeight);
}

void OuterGeometry::resize(int height)
{
    // The clamp works in outer units; the frame is then subtracted to size the client area.
    const int outerHeight = std::clamp(height, m_minHeight, m_maxHeight);
    m_window.resize(m_width - m_frame.left() - m_frame.right(),
                    outerHeight - m_frame.top() - m_frame.bottom());
}

bool OuterGeometry::followFrame()
{
    const QRect outside = m_window.frameGeometry();
    const QRect inside = m_window.geometry();
    const QMargins now(inside.left() - outside.left(), inside.top() - outside.top(),
                       outside.right() - inside.right(), outside.bottom() - inside.bottom());
    if (now == m_frame)
        return false;
    // The outer height is taken with the old frame, so the window keeps its outer size under the
    // new one.
    const int outerHeight = outer().height();
    m_frame = now;
    applyLimits();
    resize(outerHeight);
    return true;
}

void OuterGeometry::centre()
{
    const QRect place = outer();
    // Only a visible window picks the screen under its middle. Otherwise, or when no screen is
    // there, the primary screen is used; with no screen at all, nothing moves.
    const QScreen* screen =
        m_window.isVisible() ? QGuiApplication::screenAt(place.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // A top-level move() sets the framed position, so it is the outer rectangle that ends up
    // centred.
    m_window.move(area.x() + (area.width() - place.width()) / 2,
                  area.y() + (area.height() - place.height()) / 2);
}

} // namespace pagewren
