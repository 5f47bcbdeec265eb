#pragma once

#include <string>

namespace pagewren {

class TVMKReg;

// Where a window is and how big, as the user sees it: the outer rectangle, frame and title bar
// included, and its state (0 normal, 2 maximised; a minimised window counts as normal, since a
// window that comes back minimised cannot be brought back without a tray).
struct Placement {
    int left = 0;
    int top = 0;
    int height = 0;
    int width = 0;
    int state = 0;

    bool operator==(const Placement&) const = default;
};

// A window's placement kept as five integers in the registry: prefix + "Left", "Top", "Height",
// "Width" and "WindowState".
class WindowPlacement {
public:
    // reg is borrowed and must outlive this object.
    explicit WindowPlacement(TVMKReg& reg, std::string prefix = "util_");

    // Reads left, top, height, width and state, in that order, each missing one taken from
    // fallback (the state from 0). A stored minimised state reads as normal.
    Placement load(const Placement& fallback) const;
    // Whether a position (left or top) was ever stored.
    bool hasPosition() const;
    // Writes state, left, top, height and width, in that order; minimised is written as normal.
    void save(const Placement& placement) const;

private:
    std::string name(const char* value) const { return m_prefix + value; }

    TVMKReg& m_reg;
    std::string m_prefix;
};

} // namespace pagewren
