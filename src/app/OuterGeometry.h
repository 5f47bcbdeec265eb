#pragma once

#include <QMargins>
#include <QRect>

#include <functional>

class QWidget;

namespace pagewren {

// A top-level window's size and place as the user sees them: the outer rectangle, with the frame
// and title bar the window manager draws. The frame is known only once the window is shown, and
// may change; the outer size stays what it was when it does. The height limits grow past the
// given ones where the frame and the content need it: the least height shows the content's first
// part whole, the greatest all of it.
class OuterGeometry {
public:
    // Client heights (below the window's top edge, frame excluded): where the part that shows
    // at the least height ends, and where all of the content ends.
    struct Content {
        int firstPartBottom = 0;
        int allBottom = 0;
    };

    // window is borrowed and must outlive this object; content tells the heights when asked.
    OuterGeometry(QWidget& window, int width, int minHeight, int maxHeight,
                  std::function<Content()> content);

    // The frame as last seen; none before the window was first shown.
    const QMargins& frame() const { return m_frame; }
    QRect outer() const;
    int minimumHeight() const { return m_minHeight; }
    int maximumHeight() const { return m_maxHeight; }

    // Sets the window's limits from the frame and the content.
    void applyLimits();
    // Sets the outer height, held to the limits.
    void resize(int height);
    // Takes the frame the window has now; true when it changed.
    bool followFrame();
    // Puts the window in the middle of its screen's free area (the desktop's panels left out):
    // the screen under the window's middle when shown, else the one new windows open on.
    void centre();

private:
    QWidget& m_window;
    int m_width;
    int m_givenMin;
    int m_givenMax;
    std::function<Content()> m_content;
    QMargins m_frame;
    int m_minHeight;
    int m_maxHeight;
};

} // namespace pagewren
