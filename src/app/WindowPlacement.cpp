/*
 * Reads and writes a window's placement through the borrowed registry object under prefixed value
 * names, narrowing the state to maximised or normal in both directions.
 */
#include "app/WindowPlacement.h"

#include "settings/RegValue.h"
#include "settings/VMKReg.h"

#include <limits>

namespace pagewren {

namespace {

constexpr int kMaximised = 2;

void setInt(TVMKReg& reg, const std::string& name, int number)
{
    TRegValue value;
    IntRegValue(number, value);
    reg.SetValue(name, value);
}

int storableState(int state)
{
    // Any value but 2, such as a stored 1, becomes 0.
    return state == kMaximised ? kMaximised : 0;
}

} // namespace

WindowPlacement::WindowPlacement(TVMKReg& reg, std::string prefix)
    : m_reg(reg), m_prefix(std::move(prefix))
{
}

Placement WindowPlacement::load(const Placement& fallback) const
{
    Placement placement;
    placement.left = m_reg.GetInt(name("Left"), fallback.left);
    placement.top = m_reg.GetInt(name("Top"), fallback.top);
    placement.height = m_reg.GetInt(name("Height"), fallback.height);
    placement.width = m_reg.GetInt(name("Width"), fallback.width);
    // The state falls back to 0, not to fallback.state.
    placement.state = storableState(m_reg.GetInt(name("WindowState"), 0));
    return placement;
}

bool WindowPlacement::hasPosition() const
{
    // INT_MIN marks a missing value, so a stored INT_MIN also reads as never stored.
    constexpr int kNone = std::numeric_limits<int>::min();
    return m_reg.GetInt(name("Left"), kNone) != kNone || m_reg.GetInt(name("Top"), kNone) != kNone;
}

void WindowPlacement::save(const Placement& placement) const
{
    setInt(m_reg, name("WindowState"), storableState(placement.state));
    setInt(m_reg, name("Left"), placement.left);
    setInt(m_reg, name("Top"), placement.top);
    setInt(m_reg, name("Height"), placement.height);
    setInt(m_reg, name("Width"), placement.width);
}

} // namespace pagewren
