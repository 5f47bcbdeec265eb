#pragma once

#include <string>

class QWidget;

namespace pagewren {

class TVMKReg;

// A window's position, size and state, kept as five integers in the registry: prefix + "Left",
// "Top", "Height", "Width" and "WindowState" (0 normal, 1 minimised, 2 maximised).
class WindowPlacement {
public:
    // Both are borrowed and must outlive this object.
    WindowPlacement(TVMKReg& reg, QWidget& window, std::string prefix = "util_");

    // Reads left, top, height, width and state, in that order, each with the window's current
    // value as default; the size is then held to the window's size limits.
    void load();
    // Writes state, left, top, height and width, in that order.
    void save();

private:
    std::string name(const char* value) const { return m_prefix + value; }

    TVMKReg& m_reg;
    QWidget& m_window;
    std::string m_prefix;
};

} // namespace pagewren
