#pragma once

#include "image/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pagewren {

// Builds a page from a scanner's byte stream, line by line. When the length of the page is
// announced, every line goes straight into the page's rows, so reading takes the page's size in
// memory and one line more; otherwise the rows are kept in blocks that never move, and the page
// is made from them at the end.
//
// Three-pass colour scanners send the red, green and blue of a page as three frames: each frame
// writes its colour into the pixels of the page that the first frame began.
class PageAssembler {
public:
    struct Frame {
        int width = 0;                // pixels per line
        int depth = 8;                // bits per sample: 1, 8 or 16 (host byte order)
        int samples = 1;              // samples per pixel in the stream: 1 or 3
        std::size_t bytesPerLine = 0; // may exceed the line's samples
        int lines = 0;                // announced; 0 or less when unknown
        int channel = -1;             // 0 red, 1 green, 2 blue of an RGB page; -1 whole pixels
    };

    // page: the page that the earlier frames of a three-pass scan filled; nullptr for the first
    // frame. Throws Error for a layout that cannot make a page.
    PageAssembler(const Frame& frame, std::unique_ptr<Bitmap> page);

    void add(const std::uint8_t* data, std::size_t size);
    // Complete lines so far.
    int lines() const { return m_lines; }
    // Memory held besides the page: the partial line and the rows of a page of unknown length.
    std::size_t heldBytes() const;
    // The page with every complete line. Throws Error when there is none, and when a later
    // colour pass is not as long as the first.
    std::unique_ptr<Bitmap> finish();

private:
    void completeLine();
    std::uint8_t* nextRow();

    Frame m_frame;
    int m_bitsPerPixel;
    std::size_t m_rowBytes;
    std::size_t m_sampleBytes;
    std::unique_ptr<Bitmap> m_page;
    bool m_pageGiven;
    std::vector<std::uint8_t> m_line;
    std::size_t m_lineFill = 0;
    int m_lines = 0;
    // Rows beyond the page, or all rows when no page could be made up front.
    std::vector<std::vector<std::uint8_t>> m_blocks;
    std::size_t m_rowsPerBlock;
};

} // namespace pagewren
