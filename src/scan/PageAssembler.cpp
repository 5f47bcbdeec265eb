/*
 * Builds a Bitmap from one SANE frame whose bytes arrive in chunks of any size. add gathers bytes
 * in m_line until a full line of bytesPerLine is there; completeLine then converts that line into
 * the next row, and finish returns the page. Rows go straight into a bitmap when the frame
 * announced its line count, or when the caller gave a page from an earlier colour pass; rows with
 * no place there go into blocks of about 1 MiB, which finish copies into a bitmap of the exact
 * height. A given page receives only one channel of each pixel.
 */
#include "scan/PageAssembler.h"

#include "util/Error.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace pagewren {

namespace {

// Blocks let a page of unknown length grow without moving the rows already received.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

} // namespace

PageAssembler::PageAssembler(const Frame& frame, std::unique_ptr<Bitmap> page)
    : m_frame(frame), m_page(std::move(page)), m_pageGiven(m_page != nullptr)
{
    // A frame that carries one channel of a three-pass scan still builds a 24-bit page.
    const bool colour = frame.samples == 3 || frame.channel >= 0;
    // Line art is accepted only as grey; 1-bit colour is refused.
    if (!(frame.depth == 8 || frame.depth == 16 || (frame.depth == 1 && !colour)))
        throw Error("The scanner sent " + std::to_string(frame.depth) +
                    " bits per sample, which is not supported");
    // When channel is not negative, it must be 0, 1 or 2, with one sample per pixel.
    if (frame.width <= 0 || frame.width > Bitmap::kMaxDimension ||
        (frame.samples != 1 && frame.samples != 3) || (frame.channel >= 0 && frame.samples != 1) ||
        frame.channel > 2)
        throw Error("The scanner reported a page layout that is not supported");
    // Example: 16-bit RGB gives 24 bits per pixel and 16-bit grey gives 8; samples are cut down to
    // 8 bits.
    m_bitsPerPixel = frame.depth == 1 ? 1 : colour ? 24 : 8;
    m_rowBytes = Bitmap::strideFor(frame.width, m_bitsPerPixel);
    // Example: width 100 at depth 1 needs 13 bytes, and 16-bit RGB needs 100 * 3 * 2 = 600;
    // bytesPerLine may be larger, and the extra bytes are not used.
    m_sampleBytes = frame.depth == 1 ? (static_cast<std::size_t>(frame.width) + 7) / 8
                                     : static_cast<std::size_t>(frame.width) * frame.samples *
                                           static_cast<std::size_t>(frame.depth / 8);
    if (m_rowBytes == 0 || m_sampleBytes > frame.bytesPerLine)
        throw Error("The scanner sent lines shorter than its pixel count");
    // A given page must match in width and pixel format; its height is checked in finish.
    if (m_page && (m_page->width() != frame.width || m_page->bitsPerPixel() != m_bitsPerPixel))
        throw Error("The colour passes of the page differ in size");
    if (!m_page && frame.lines > 0)
        m_page = std::make_unique<Bitmap>(frame.width, frame.lines, m_bitsPerPixel);
    m_line.resize(frame.bytesPerLine);
    // Example: rows of 3000 bytes give 349 rows per block (1048576 / 3000); a row over 1 MiB still
    // gets a block to itself.
    m_rowsPerBlock = std::max<std::size_t>(1, kBlockBytes / m_rowBytes);
}

void PageAssembler::add(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        // A chunk may end anywhere in a line; each copy takes at most what completes the current
        // line.
        const std::size_t take = std::min(size, m_line.size() - m_lineFill);
        std::memcpy(m_line.data() + m_lineFill, data, take);
        m_lineFill += take;
        data += take;
        size -= take;
        if (m_lineFill == m_line.size()) {
            completeLine();
            m_lineFill = 0;
        }
    }
}

std::uint8_t* PageAssembler::nextRow()
{
    if (m_page && m_lines < m_page->height())
        return m_page->row(m_lines);
    // A later colour pass only fills the rows the first one made.
    if (m_pageGiven)
        return nullptr;
    const std::size_t held = (static_cast<std::size_t>(m_lines) + 1) * m_rowBytes;
    if (held > Bitmap::kMaxBytes || m_lines + 1 > Bitmap::kMaxDimension)
        throw Error("The scanned page is too large");
    // Growth stays within the reserved capacity, so a block's data never moves and the row pointer
    // returned stays valid.
    if (m_blocks.empty() || m_blocks.back().size() == m_rowsPerBlock * m_rowBytes) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(m_rowsPerBlock * m_rowBytes);
    }
    auto& block = m_blocks.back();
    block.resize(block.size() + m_rowBytes);
    return block.data() + block.size() - m_rowBytes;
}

void PageAssembler::completeLine()
{
    std::uint8_t* dst = nextRow();
    // The line is counted even when it has nowhere to go, so finish can tell that a colour pass
    // ran longer than the page.
    ++m_lines;
    if (!dst)
        return;
    const std::uint8_t* src = m_line.data();
    const std::size_t count = static_cast<std::size_t>(m_frame.width) * m_frame.samples;
    const auto sample = [&](std::size_t i) -> std::uint8_t {
        if (m_frame.depth == 8)
            return src[i];
        // 16-bit samples come in the host's byte order; keep the high byte.
        std::uint16_t value = 0;
        std::memcpy(&value, src + 2 * i, sizeof value);
        // Example: the sample 0x1234 becomes 0x12.
        return static_cast<std::uint8_t>(value >> 8);
    };
    if (m_frame.depth == 1) {
        // SANE's line art has 1 for black; the bitmap has 0 for black.
        for (std::size_t i = 0; i < m_sampleBytes; ++i)
            dst[i] = static_cast<std::uint8_t>(~src[i]);
    } else if (m_frame.channel >= 0) {
        // With a channel, samples is 1, so count is the width, and each sample lands at that
        // channel's offset in its 3-byte pixel.
        for (std::size_t x = 0; x < count; ++x)
            dst[3 * x + static_cast<std::size_t>(m_frame.channel)] = sample(x);
    } else if (m_frame.depth == 8) {
        // 8-bit samples are copied byte for byte; the line's padding beyond count is left out.
        std::memcpy(dst, src, count);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = sample(i);
    }
}

std::size_t PageAssembler::heldBytes() const
{
    // Capacities, not sizes, so reserved but unused block space is counted; the page bitmap is
    // not.
    std::size_t held = m_line.capacity();
    for (const auto& block : m_blocks)
        held += block.capacity();
    return held;
}

std::unique_ptr<Bitmap> PageAssembler::finish()
{
    if (m_lines == 0)
        throw Error("The scanner sent no image data");
    if (m_pageGiven) {
        if (m_lines != m_page->height())
            throw Error("The colour passes of the page differ in length");
        return std::move(m_page);
    }
    // The announced height was met exactly and nothing spilled into blocks, so the page goes back
    // as built.
    if (m_page && m_lines == m_page->height() && m_blocks.empty())
        return std::move(m_page);
    // Shorter or longer than announced, or of unknown length.
    auto page = std::make_unique<Bitmap>(m_frame.width, m_lines, m_bitsPerPixel);
    int y = 0;
    // Rows already in the page come first, then the block rows in order; a scan shorter than
    // announced copies only the rows received.
    if (m_page)
        for (; y < std::min(m_lines, m_page->height()); ++y)
            std::memcpy(page->row(y), m_page->row(y), m_rowBytes);
    m_page.reset();
    for (auto& block : m_blocks) {
        for (std::size_t at = 0; at < block.size(); at += m_rowBytes)
            std::memcpy(page->row(y++), block.data() + at, m_rowBytes);
        // Each block's memory is released as soon as it is copied, so old and new storage overlap
        // by at most one block.
        std::vector<std::uint8_t>().swap(block);
    }
    return page;
}

} // namespace pagewren
