/*
 * Draws pages of known text with Qt and scores what text recognition read back from them.
 * DrawTextPage paints each word separately onto a white RGB image, records its box in pixels, then
 * copies the rows into a 24-bit Bitmap marked 300 dpi; SaveTextPage writes that bitmap as a
 * PackBits TIFF. SplitWords, WordsFoundInOrder and WordsInPlace compare the recognized words with
 * the drawn ones, by order through a longest common subsequence and by place through box
 * containment within a slack. The font is registered once from a fixed path.
 */
#include "TextPageFixtures.h"

#include "image/PackBitsTiff.h"
#include "image/Resolution.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace pagewren::test {

namespace {

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Also where the first line starts: its baseline begins here, then drops by the font's ascent.
constexpr double kMargin = 75;       // a quarter inch
constexpr double kLineSpacing = 1.6; // times the size

QString fontFamily()
{
    // Loaded inside a static initialiser, so the font file is registered on the first call only;
    // if the lambda throws, the next call tries again.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(kFontFile));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // A failed addApplicationFont yields an id with no families, so an empty list means the
        // font could not be loaded.
        if (families.isEmpty())
            throw std::runtime_error(std::string("cannot load the font ") + kFontFile);
        return families.front();
    }();
    return family;
}

// Splits at white space only, leaving punctuation attached, unlike SplitWords.
std::vector<std::string> splitWords(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

} // namespace

TextPage DrawTextPage(const std::vector<TextLine>& lines, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    TextPage page;
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        double baseline = kMargin;
        for (const TextLine& line : lines) {
            QFont font(fontFamily());
            // Pixels, not points: the image's own resolution must not matter.
            font.setPixelSize(line.points * kTextPageDpi / 72);
            painter.setFont(font);
            const QFontMetricsF metrics(font);
            baseline += metrics.ascent();
            double x = kMargin;
            for (const std::string& word : splitWords(line.text)) {
                const QString text = QString::fromStdString(word);
                painter.drawText(QPointF(x, baseline), text);
                const double advance = metrics.horizontalAdvance(text);
                // The box runs from ascent to descent, so all words of a line share the same top
                // and bottom whatever their letters.
                page.words.push_back({word, x, baseline - metrics.ascent(), x + advance,
                                      baseline + metrics.descent(), line.points});
                x += advance + metrics.horizontalAdvance(QLatin1Char(' '));
            }
            // Checked after the line is drawn, so a line reaching past half a margin from the
            // right edge throws rather than being cut.
            if (x > width - kMargin / 2)
                throw std::invalid_argument("the line does not fit the page: " + line.text);
            // The gap below is the descent plus 0.6 of the size in floating pixels: at 11 points,
            // 45.83 × 0.6 = 27.5 pixels.
            baseline += metrics.descent() + line.points * kTextPageDpi / 72.0 * (kLineSpacing - 1);
        }
        if (baseline > height)
            throw std::invalid_argument("the lines do not fit the page");
    }

    // The painter's scope has ended, so all drawing is finished; Format_RGB888 holds 3 bytes per
    // pixel, and copying width × 3 bytes per row leaves out any scan line padding.
    page.bitmap = Bitmap(width, height, 24);
    for (int y = 0; y < height; ++y)
        std::memcpy(page.bitmap.row(y), image.constScanLine(y),
                    static_cast<std::size_t>(width) * 3);
    const std::int32_t ppm = DpiToPelsPerMeter(static_cast<std::uint32_t>(kTextPageDpi));
    page.bitmap.setXPelsPerMeter(ppm);
    page.bitmap.setYPelsPerMeter(ppm);
    return page;
}

std::vector<std::vector<TextLine>> SampleTexts()
{
    return {
        {{20, "Northern Office Report"},
         {14, "The committee approved the budget"},
         {11, "Please keep this copy with your records until June"},
         {9, "Shipment numbers and delivery dates are listed below"}},
        {{20, "Invoice for March"},
         {14, "Thank you for your order of paper"},
         {11, "The feeder tray holds fifty sheets of letter paper"},
         {9, "Questions about this account go to customer service"}},
        {{20, "Meeting Notes"},
         {14, "Figures were reviewed before filing"},
         {11, "A summary of the results follows on the next page"},
         {9, "Sincerely yours, the quarterly review committee"}},
    };
}

std::vector<std::string> WordsOf(const TextPage& page)
{
    std::vector<std::string> words;
    for (const DrawnWord& word : page.words)
        words.push_back(word.text);
    return words;
}

// Strips only the listed punctuation at either end: "(June)." becomes "June", "don't" stays whole,
// and a word made only of those marks is dropped.
std::vector<std::string> SplitWords(const std::string& text)
{
    std::vector<std::string> words;
    for (std::string word : splitWords(text)) {
        const auto first = word.find_first_not_of(".,;:!?\"'()");
        const auto last = word.find_last_not_of(".,;:!?\"'()");
        if (first != std::string::npos)
            words.push_back(word.substr(first, last - first + 1));
    }
    return words;
}

double WordsFoundInOrder(const std::vector<std::string>& expected,
                         const std::vector<std::string>& found)
{
    // An empty expected list scores 1 only if nothing was found either.
    if (expected.empty())
        return found.empty() ? 1.0 : 0.0;
    std::vector<std::string> a, b;
    for (const std::string& word : expected)
        for (std::string& part : SplitWords(word))
            a.push_back(std::move(part));
    for (const std::string& word : found)
        for (std::string& part : SplitWords(word))
            b.push_back(std::move(part));
    // One row of the dynamic programme at a time.
    std::vector<std::size_t> previous(b.size() + 1, 0), current(b.size() + 1, 0);
    // current[0] stays 0, and after each swap previous holds row i; expected "a b c" against found
    // "a c" ends at 2, scoring 2/3.
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j)
            current[j] =
                a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
        std::swap(previous, current);
    }
    return static_cast<double>(previous[b.size()]) / static_cast<double>(a.size());
}

double WordsInPlace(const TextPage& page, const std::vector<PdfWord>& read, double pointsPerPixel)
{
    if (page.words.empty())
        return 1.0;
    std::size_t next = 0, placed = 0;
    // Read words that do not split into exactly one word are skipped; the search starts after the
    // last match, so order is kept and an unmatched word leaves the position as it was.
    for (const PdfWord& word : read) {
        const std::vector<std::string> clean = SplitWords(word.text);
        if (clean.size() != 1)
            continue;
        std::size_t at = next;
        while (at < page.words.size() && SplitWords(page.words[at].text) != clean)
            ++at;
        if (at == page.words.size())
            continue;
        next = at + 1;
        const DrawnWord& where = page.words[at];
        // Drawn pixels are scaled to points before comparing: at 72/300 = 0.24, a left edge of 75
        // pixels is 18 points, and with a 12-point slack of 3 the read xMin must be at least 15.
        const double slack = 0.25 * where.points;
        if (word.xMin >= where.left * pointsPerPixel - slack &&
            word.xMax <= where.right * pointsPerPixel + slack &&
            word.yMin >= where.top * pointsPerPixel - slack &&
            word.yMax <= where.bottom * pointsPerPixel + slack)
            ++placed;
    }
    // Divided by all drawn words, so words never read count against the score.
    return static_cast<double>(placed) / static_cast<double>(page.words.size());
}

void SaveTextPage(const TextPage& page, const std::filesystem::path& path)
{
    SavePackBitsTiff(page.bitmap, path.string());
}

} // namespace pagewren::test
