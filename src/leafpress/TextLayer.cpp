/*
 * Turns a one-page text PDF into a form XObject of the output document, scaled to an image's page,
 * and copies each distinct font only once across calls. form() opens the text page in its own QPDF
 * and checks it: exactly one page, a media box of four numbers with a positive size, and font-only
 * resources. It then builds the form, whose matrix maps the box onto width x height. sharedFont()
 * keys each font by describe(), a serialisation of its whole object tree including raw stream
 * bytes. Equal fonts from different files therefore reach the same copied object in m_fonts. Each
 * rejection throws through unusable().
 */
#include "leafpress/TextLayer.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <charconv>
#include <stdexcept>

namespace pagewren::leafpress {

namespace {

using Object = QPDFObjectHandle;

// Fonts nest a few levels deep (Type0 font, CID font, descriptor, font file); anything deeper is
// no font of a text page.
constexpr int kDeepest = 8;

[[noreturn]] void unusable(const std::string& why)
{
    throw std::runtime_error("not a text page: " + why);
}

// Everything that makes an object what it is: its values, and the raw bytes of its streams.
void describe(Object object, std::string& out, int depth)
{
    // The root is depth 0, so depth 9 throws. The limit also ends recursion through objects that
    // refer back to themselves.
    if (depth > kDeepest)
        unusable("a font nested too deeply");
    if (object.isStream()) {
        out += "stream";
        describe(object.getDict(), out, depth + 1);
        // These are the bytes as stored, not decoded. The same font compressed differently gives
        // two keys, which costs only a duplicate copy.
        const auto data = object.getRawStreamData();
        // The length prefix stops the bytes from running into the text that follows, so each key
        // can be read only one way.
        out += std::to_string(data->getSize()) + ':';
        out.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } else if (object.isDictionary()) {
        out += "<<";
        for (const std::string& key : object.getKeys()) {
            if (key == "/Length")
                continue; // the data itself is compared
            out += key + ' ';
            describe(object.getKey(key), out, depth + 1);
        }
        out += ">>";
    } else if (object.isArray()) {
        out += '[';
        for (Object item : object.aitems())
            describe(item, out, depth + 1);
        out += ']';
    } else {
        // Handles resolve indirect references, so keys depend on contents and not on object
        // numbers, which differ between files.
        out += object.unparseResolved() + ' ';
    }
}

double number(Object object)
{
    if (!object.isNumber())
        unusable("a page box that is not a rectangle");
    return object.getNumericValue();
}

std::string pdfNumber(double value)
{
    // Fixed notation, because PDF numbers have no exponent form. For example, 0.24 becomes
    // "0.240000".
    char text[64];
    const auto result =
        std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

std::string bufferText(Pl_Buffer& buffer)
{
    // getBuffer hands over the collected bytes; the unique_ptr frees them. A buffer with nothing
    // in it gives an empty string.
    const std::unique_ptr<Buffer> bytes(buffer.getBuffer());
    if (!bytes || bytes->getSize() == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
}

std::string compressed(const std::string& content)
{
    Pl_Buffer buffer("text layer");
    Pl_Flate flate("text layer", &buffer, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    // finish() flushes deflate's tail into the buffer; before it, the buffer is incomplete.
    flate.finish();
    return bufferText(buffer);
}

} // namespace

TextLayer::TextLayer(QPDF& output) : m_output(output) {}

TextLayer::~TextLayer() = default;

QPDFObjectHandle TextLayer::form(const std::string& path, double width, double height)
{
    QPDF source;
    source.setSuppressWarnings(true);
    // A damaged file throws instead of being repaired.
    source.setAttemptRecovery(false);
    // Fonts are copied whole at once, so the text page need not outlive this call.
    source.setImmediateCopyFrom(true);
    source.processFile(path.c_str());
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(source).getAllPages();
    // A file with 0 pages is rejected here too.
    if (pages.size() != 1)
        unusable("it has " + std::to_string(pages.size()) + " pages");
    QPDFPageObjectHelper page = pages.front();

    Object box = page.getMediaBox();
    if (!box.isArray() || box.getArrayNItems() != 4)
        unusable("no page box");
    const double left = number(box.getArrayItem(0)), bottom = number(box.getArrayItem(1));
    const double right = number(box.getArrayItem(2)), top = number(box.getArrayItem(3));
    // The negated comparisons also reject NaN.
    if (!(right - left > 0) || !(top - bottom > 0))
        unusable("an empty page box");

    // Only words: a text page that would draw anything else must not end up under an image.
    Object pageFonts = Object::newDictionary();
    Object resources = page.getAttribute("/Resources", false);
    // Missing resources leave no fonts. Any other key, such as /XObject, rejects the page, and so
    // does a /Font that is not a dictionary.
    if (resources.isDictionary()) {
        for (const std::string& key : resources.getKeys()) {
            Object value = resources.getKey(key);
            if (key == "/Font" && value.isDictionary())
                pageFonts = value;
            else if (key != "/ProcSet")
                unusable("resources other than fonts");
        }
    }

    Pl_Buffer content("text page");
    // Decodes the page's content streams into one text.
    page.pipeContents(&content);
    const std::string text = bufferText(content);

    Object fonts = Object::newDictionary();
    // Font names are kept, so the content's font operators still find their fonts.
    for (const std::string& name : pageFonts.getKeys())
        fonts.replaceKey(name, sharedFont(source, pageFonts.getKey(name)));

    // Example: a box 0 0 612 792 on a 1224 x 1584 page gives scale 2. With left = 10, the x offset
    // is -20, which moves the box's corner to 0.
    const double scaleX = width / (right - left), scaleY = height / (top - bottom);
    Object form = Object::newStream(&m_output);
    Object dict = form.getDict();
    dict.replaceKey("/Type", Object::newName("/XObject"));
    dict.replaceKey("/Subtype", Object::newName("/Form"));
    // The BBox stays in the text page's own coordinates; the Matrix maps it onto the image's page.
    dict.replaceKey("/BBox", box.shallowCopy());
    dict.replaceKey("/Matrix",
                    Object::newArray({Object::newReal(pdfNumber(scaleX)), Object::newInteger(0),
                                      Object::newInteger(0), Object::newReal(pdfNumber(scaleY)),
                                      Object::newReal(pdfNumber(-left * scaleX)),
                                      Object::newReal(pdfNumber(-bottom * scaleY))}));
    Object formResources = Object::newDictionary();
    formResources.replaceKey("/Font", fonts);
    dict.replaceKey("/Resources", formResources);
    form.replaceStreamData(compressed(text), Object::newName("/FlateDecode"), Object::newNull());
    return form;
}

QPDFObjectHandle TextLayer::sharedFont(QPDF& source, QPDFObjectHandle font)
{
    if (!font.isDictionary())
        unusable("a font that is no dictionary");
    std::string key;
    describe(font, key, 0);
    if (const auto known = m_fonts.find(key); known != m_fonts.end())
        return *known->second;
    // copyForeignObject takes indirect objects, so a direct font is first made indirect in the
    // source.
    Object copy =
        m_output.copyForeignObject(font.isIndirect() ? font : source.makeIndirectObject(font));
    // Later text pages whose font has the same key reuse this copy.
    m_fonts.emplace(std::move(key), std::make_unique<Object>(copy));
    return copy;
}

} // namespace pagewren::leafpress
