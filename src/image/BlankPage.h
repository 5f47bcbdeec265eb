#pragma once

#include "image/Bitmap.h"

namespace pagewren {

class HalfScaleGrey;

// What BlankPage decided about a page.
struct BlankJudgement {
    bool blank = false;
    // The first mark found that keeps the page, in pixels of the page at half size (left, top,
    // width, height); all 0 for a blank page.
    int markLeft = 0;
    int markTop = 0;
    int markWidth = 0;
    int markHeight = 0;
};

// Tells a blank page (the back of a sheet through a feeder) from a page with anything on it.
//
// A page is blank when, leaving out a margin of kMargin, nothing on it is darker than the paper by
// kInkBelowPaper grey levels or more, apart from what paper and scanner leave on every page:
// specks (dust, noise) smaller than kSpeck, the punch holes of a binder near an edge, the shadow
// of the paper's edge, a thin streak of the scanner's glass or a faint fold across the whole page.
// Grey or tinted paper counts as paper, and faint show-through of the other side stays below the
// ink level. Anything else with a real mark (a line of small text, a page number, a signature, a
// stamp, light pencil) keeps the page; when in doubt, a page is kept.
//
// Plain C++, no library: available wherever the program is built.
class BlankPage {
public:
    // Millimetres on paper.
    static constexpr double kMargin = 5;
    static constexpr double kSpeck = 1.2;
    // How much darker than the paper a pixel must be to count as a mark (of 255 grey levels).
    static constexpr int kInkBelowPaper = 48;

    static BlankJudgement Judge(const Bitmap& page);
    // The same from the page at half size, for a caller that has it anyway.
    static BlankJudgement Judge(const HalfScaleGrey& half);
};

} // namespace pagewren
