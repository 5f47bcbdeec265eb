#include "ocr/PageRecognizer.h"

#if PW_STRAIGHTEN_PAGES
#include "image/DWImage.h"
#include "image/PageSkew.h"
#endif

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/renderer.h>
#include <tesseract/resultiterator.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace pagewren::ocr {

namespace {

namespace fs = std::filesystem;

// Scanners write resolutions from 75 to 1200 dpi; outside of that the tag is missing or wrong,
// and Tesseract's guess from the text height is worse than the common case.
constexpr int kLowestDpi = 70;
constexpr int kHighestDpi = 2400;
constexpr int kAssumedDpi = 300;

// Not languages: orientation and script detection, and the old maths model.
bool isLanguage(const std::string& name)
{
    return name != "osd" && name != "equ";
}

std::string randomTag()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string tag(8, ' ');
    for (char& c : tag)
        c = kLetters[pick(entropy)];
    return tag;
}

[[noreturn]] void failWith(const std::string& what, int error)
{
    throw std::runtime_error(what + ": " + std::strerror(error));
}

void syncPath(const fs::path& path, int flags)
{
    const int fd = ::open(path.empty() ? "." : path.c_str(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        failWith("cannot open " + path.string(), errno);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0 && (flags & O_DIRECTORY) == 0)
        failWith("cannot write " + path.string(), error);
}

// A test may ask the helper to fail on a page: "crash:NAME" dies, "hang:NAME" never answers and
// "slow:NAME" starts three seconds late when the page's path contains NAME; "late:NAME" waits
// three seconds once it has read the page, before it makes the text. The program never sets it.
void injectFault(const std::string& page, bool pageRead)
{
    const char* fault = std::getenv("PAGEWREN_OCR_FAULT");
    if (!fault)
        return;
    const std::string text = fault;
    const auto colon = text.find(':');
    if (colon == std::string::npos || page.find(text.substr(colon + 1)) == std::string::npos)
        return;
    const std::string kind = text.substr(0, colon);
    if (pageRead) {
        if (kind == "late")
            std::this_thread::sleep_for(std::chrono::seconds(3));
        return;
    }
    if (kind == "crash")
        std::abort();
    if (kind == "hang") {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (kind == "slow")
        std::this_thread::sleep_for(std::chrono::seconds(3));
}

// The text page under a temporary name beside its place, removed unless it was put in place.
class TemporaryTextPage {
public:
    explicit TemporaryTextPage(const fs::path& target) : m_target(target)
    {
        // The renderer adds ".pdf" itself.
        m_base = target.parent_path() / ("." + target.stem().string() + "." + randomTag());
    }
    ~TemporaryTextPage()
    {
        if (!m_placed) {
            std::error_code ignored;
            fs::remove(file(), ignored);
        }
    }
    TemporaryTextPage(const TemporaryTextPage&) = delete;
    TemporaryTextPage& operator=(const TemporaryTextPage&) = delete;

    std::string base() const { return m_base.string(); }
    fs::path file() const { return m_base.string() + ".pdf"; }

    void place()
    {
        syncPath(file(), 0);
        std::error_code error;
        fs::rename(file(), m_target, error);
        if (error)
            failWith("cannot write " + m_target.string(), error.value());
        m_placed = true;
        syncPath(m_target.parent_path(), O_DIRECTORY);
    }

private:
    fs::path m_target;
    fs::path m_base;
    bool m_placed = false;
};

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

#if PW_STRAIGHTEN_PAGES
// The page as its JPEG copy is made of it when straightened: read as the program reads it (with
// its resolution file), turned back by PageSkew. Nothing when it is not turned.
PixPtr straightenedPage(const std::string& page)
{
    TDWImage image;
    if (!image.LoadFromFile(page))
        return nullptr;
    Bitmap& bitmap = image.Bitmap();
    if (!PageSkew::Straighten(bitmap).turns())
        return nullptr;
    // A turned page is 8-bit grey or 24- or 32-bit colour.
    const int depth = bitmap.bitsPerPixel();
    if (!bitmap.palette().empty() || (depth != 8 && depth != 24 && depth != 32))
        return nullptr;
    PixPtr pix(pixCreate(bitmap.width(), bitmap.height(), depth == 8 ? 8 : 32));
    if (!pix)
        throw std::runtime_error("no memory for the page " + page);
    const int wordsPerLine = pixGetWpl(pix.get());
    l_uint32* const data = pixGetData(pix.get());
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* in = bitmap.row(y);
        l_uint32* out = data + static_cast<std::ptrdiff_t>(y) * wordsPerLine;
        if (depth == 8) {
            for (int x = 0; x < bitmap.width(); ++x)
                SET_DATA_BYTE(out, x, in[x]);
        } else {
            const int step = depth / 8;
            for (int x = 0; x < bitmap.width(); ++x, in += step)
                composeRGBPixel(in[0], in[1], in[2], out + x);
        }
    }
    constexpr double kInchesPerMetre = 0.0254;
    pixSetResolution(pix.get(),
                     static_cast<l_int32>(std::lround(bitmap.xPelsPerMeter() * kInchesPerMetre)),
                     static_cast<l_int32>(std::lround(bitmap.yPelsPerMeter() * kInchesPerMetre)));
    return pix;
}
#endif

int countWords(tesseract::TessBaseAPI& api)
{
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it)
        return 0;
    int words = 0;
    do {
        const std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        if (text && text[0] != '\0')
            ++words;
    } while (it->Next(tesseract::RIL_WORD));
    return words;
}

} // namespace

PageRecognizer::PageRecognizer(const std::string& languages, bool straighten)
    : m_api(std::make_unique<tesseract::TessBaseAPI>()), m_straighten(straighten)
{
    // What goes wrong is reported to the caller; Leptonica's own lines would only repeat it.
    setMsgSeverity(L_SEVERITY_NONE);
    // Tesseract's remarks on each page ("Detected 12 diacritics") would fill the program's log.
    m_api->SetVariable("debug_file", "/dev/null");
    if (languages.empty() || m_api->Init(nullptr, languages.c_str()) != 0) {
        const char* folder = m_api->GetDatapath();
        throw std::runtime_error("no language data for " +
                                 (languages.empty() ? std::string("any language") : languages) +
                                 " in " + (folder ? folder : "Tesseract's data folder"));
    }
}

PageRecognizer::~PageRecognizer()
{
    m_api->End();
}

int PageRecognizer::recognize(const std::string& page, const std::string& textPath,
                              std::chrono::milliseconds limit)
{
    injectFault(page, false);
    PixPtr pix;
#if PW_STRAIGHTEN_PAGES
    if (m_straighten)
        pix = straightenedPage(page);
#endif
    if (!pix)
        pix.reset(pixRead(page.c_str()));
    if (!pix)
        throw std::runtime_error("cannot read the page " + page);
    injectFault(page, true);
    const int dpi = pixGetYRes(pix.get());
    if (dpi < kLowestDpi || dpi > kHighestDpi || pixGetXRes(pix.get()) != dpi)
        pixSetResolution(pix.get(), kAssumedDpi, kAssumedDpi);

    TemporaryTextPage text(textPath);
    int words = 0;
    {
        tesseract::TessPDFRenderer renderer(text.base().c_str(), m_api->GetDatapath(), true);
        if (!renderer.happy())
            throw std::runtime_error("cannot write " + textPath);
        const int millis =
            static_cast<int>(std::clamp<long long>(limit.count(), 1, 24LL * 3600 * 1000));
        if (!renderer.BeginDocument("") ||
            !m_api->ProcessPage(pix.get(), 0, page.c_str(), nullptr, millis, &renderer))
            throw std::runtime_error("the text of " + page + " could not be recognised");
        words = countWords(*m_api);
        if (!renderer.EndDocument() || !renderer.happy())
            throw std::runtime_error("cannot write " + textPath);
    }
    m_api->Clear();
    text.place();
    return words;
}

std::vector<std::string> PageRecognizer::InstalledLanguages()
{
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
    // Listing needs an initialised engine, which a missing language still leaves behind; "osd"
    // is small where it exists.
    api.Init(nullptr, "osd");
    std::vector<std::string> all;
    api.GetAvailableLanguagesAsVector(&all);
    std::vector<std::string> languages;
    std::copy_if(all.begin(), all.end(), std::back_inserter(languages), isLanguage);
    api.End();
    return languages;
}

} // namespace pagewren::ocr
