#include "app/WindowPlacement.h"

#include "settings/RegValue.h"
#include "settings/VMKReg.h"

#include <QWidget>

#include <algorithm>

namespace pagewren {

namespace {

void setInt(TVMKReg& reg, const std::string& name, int number)
{
    TRegValue value;
    IntRegValue(number, value);
    reg.SetValue(name, value);
}

int stateNumber(Qt::WindowStates state)
{
    if (state & Qt::WindowMinimized)
        return 1;
    if (state & Qt::WindowMaximized)
        return 2;
    return 0;
}

} // namespace

WindowPlacement::WindowPlacement(TVMKReg& reg, QWidget& window, std::string prefix)
    : m_reg(reg), m_window(window), m_prefix(std::move(prefix))
{
}

void WindowPlacement::load()
{
    const int left = m_reg.GetInt(name("Left"), m_window.x());
    const int top = m_reg.GetInt(name("Top"), m_window.y());
    int height = m_reg.GetInt(name("Height"), m_window.height());
    int width = m_reg.GetInt(name("Width"), m_window.width());
    const int state = m_reg.GetInt(name("WindowState"), 0);

    width = std::clamp(width, m_window.minimumWidth(), m_window.maximumWidth());
    height = std::clamp(height, m_window.minimumHeight(), m_window.maximumHeight());
    m_window.move(left, top);
    m_window.resize(width, height);
    switch (state) {
    case 1:
        m_window.setWindowState(Qt::WindowMinimized);
        break;
    case 2:
        m_window.setWindowState(Qt::WindowMaximized);
        break;
    default:
        m_window.setWindowState(Qt::WindowNoState);
        break;
    }
}

void WindowPlacement::save()
{
    setInt(m_reg, name("WindowState"), stateNumber(m_window.windowState()));
    setInt(m_reg, name("Left"), m_window.x());
    setInt(m_reg, name("Top"), m_window.y());
    setInt(m_reg, name("Height"), m_window.height());
    setInt(m_reg, name("Width"), m_window.width());
}

} // namespace pagewren
