#include "scan/PageAssembler.h"

#include "util/Error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pagewren {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds the stream in pieces of the given size, as sane_read hands it over.
std::unique_ptr<Bitmap> assemble(const PageAssembler::Frame& frame, const Bytes& stream,
                                 std::size_t piece, std::unique_ptr<Bitmap> page = nullptr)
{
    PageAssembler assembler(frame, std::move(page));
    for (std::size_t at = 0; at < stream.size(); at += piece)
        assembler.add(stream.data() + at, std::min(piece, stream.size() - at));
    return assembler.finish();
}

Bytes rowOf(const Bitmap& page, int y)
{
    return Bytes(page.row(y), page.row(y) + page.stride());
}

TEST(PageAssembler, StreamsBecomeRows)
{
    std::uint16_t hi = 0;
    const std::uint16_t sample = 0xAB12;
    std::memcpy(&hi, &sample, sizeof hi);
    Bytes sixteen(4);
    std::memcpy(sixteen.data(), &sample, 2);
    std::memcpy(sixteen.data() + 2, &sample, 2);
    struct Case {
        const char* name;
        PageAssembler::Frame frame;
        Bytes stream;
        int bitsPerPixel;
        std::vector<Bytes> rows;
    };
    const Case cases[] = {
        {"grey, lines padded",
         {3, 8, 1, 4, 2, -1},
         {1, 2, 3, 9, 4, 5, 6, 9},
         8,
         {{1, 2, 3}, {4, 5, 6}}},
        {"RGB", {2, 8, 3, 6, 1, -1}, {1, 2, 3, 4, 5, 6}, 24, {{1, 2, 3, 4, 5, 6}}},
        {"16-bit grey keeps the high byte", {2, 16, 1, 4, 1, -1}, sixteen, 8, {{0xAB, 0xAB}}},
        {"line art is inverted", {10, 1, 1, 2, 1, -1}, {0xF0, 0xC0}, 1, {{0x0F, 0x3F}}},
        {"length unknown", {2, 8, 1, 2, 0, -1}, {1, 2, 3, 4, 5, 6}, 8, {{1, 2}, {3, 4}, {5, 6}}},
        {"shorter than announced", {2, 8, 1, 2, 5, -1}, {1, 2, 3, 4}, 8, {{1, 2}, {3, 4}}},
        {"longer than announced",
         {2, 8, 1, 2, 1, -1},
         {1, 2, 3, 4, 5, 6},
         8,
         {{1, 2}, {3, 4}, {5, 6}}},
        {"a partial last line is dropped", {2, 8, 1, 2, 0, -1}, {1, 2, 3}, 8, {{1, 2}}},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const auto page = assemble(c.frame, c.stream, piece);
            ASSERT_TRUE(page);
            EXPECT_EQ(page->bitsPerPixel(), c.bitsPerPixel);
            EXPECT_EQ(page->width(), c.frame.width);
            ASSERT_EQ(page->height(), static_cast<int>(c.rows.size()));
            for (int y = 0; y < page->height(); ++y)
                EXPECT_EQ(rowOf(*page, y), c.rows[static_cast<std::size_t>(y)]) << y;
        }
    }
}

TEST(PageAssembler, ColourPassesAreInterleavedIntoOnePage)
{
    // Blue first, as a scanner with the pass order "BGR" sends them.
    auto page = assemble({2, 8, 1, 2, 2, 2}, {30, 31, 32, 33}, 3);
    page = assemble({2, 8, 1, 2, 2, 1}, {20, 21, 22, 23}, 3, std::move(page));
    page = assemble({2, 8, 1, 2, 2, 0}, {10, 11, 12, 13}, 3, std::move(page));
    ASSERT_EQ(page->bitsPerPixel(), 24);
    EXPECT_EQ(rowOf(*page, 0), (Bytes{10, 20, 30, 11, 21, 31}));
    EXPECT_EQ(rowOf(*page, 1), (Bytes{12, 22, 32, 13, 23, 33}));

    // A later pass of another length spoils the page.
    auto first = assemble({2, 8, 1, 2, 0, 0}, {1, 2, 3, 4}, 4);
    EXPECT_THROW(assemble({2, 8, 1, 2, 0, 1}, {1, 2}, 4, std::move(first)), Error);
}

TEST(PageAssembler, UnusableStreamsAreRefused)
{
    EXPECT_THROW(PageAssembler({2, 4, 1, 2, 1, -1}, nullptr), Error); // 4 bits per sample
    EXPECT_THROW(PageAssembler({2, 1, 3, 2, 1, -1}, nullptr), Error); // RGB line art
    EXPECT_THROW(PageAssembler({4, 8, 3, 6, 1, -1}, nullptr), Error); // lines too short
    EXPECT_THROW(PageAssembler({0, 8, 1, 2, 1, -1}, nullptr), Error); // no width
    EXPECT_THROW(assemble({2, 8, 1, 2, 3, -1}, {1}, 1), Error);       // no complete line
}

TEST(PageAssembler, AnnouncedPageIsReadStraightIntoItsRows)
{
    // A US letter page at 300 dpi in colour, 25 MB, read in the 64 KiB pieces of the driver.
    const int width = 2550;
    const int lines = 3300;
    const std::size_t line = static_cast<std::size_t>(width) * 3;
    PageAssembler assembler({width, 8, 3, line, lines, -1}, nullptr);
    Bytes piece(64 * 1024);
    std::size_t sent = 0;
    std::size_t mostHeld = 0;
    while (sent < line * lines) {
        const std::size_t size = std::min(piece.size(), line * lines - sent);
        for (std::size_t i = 0; i < size; ++i)
            piece[i] = static_cast<std::uint8_t>((sent + i) / line);
        assembler.add(piece.data(), size);
        sent += size;
        mostHeld = std::max(mostHeld, assembler.heldBytes());
    }
    // Besides the page, never more than one line.
    EXPECT_LE(mostHeld, line);
    const auto page = assembler.finish();
    ASSERT_EQ(page->height(), lines);
    for (int y : {0, 1, 1000, lines - 1})
        EXPECT_EQ(page->row(y)[line - 1], static_cast<std::uint8_t>(y)) << y;

    // Of unknown length, the rows are kept once, in blocks that never move.
    PageAssembler unknown({width, 8, 3, line, 0, -1}, nullptr);
    for (std::size_t at = 0; at < line * 400; at += piece.size())
        unknown.add(piece.data(), std::min(piece.size(), line * 400 - at));
    EXPECT_LE(unknown.heldBytes(), line * 400 + (std::size_t{1} << 20) + line);
}

} // namespace
} // namespace pagewren
