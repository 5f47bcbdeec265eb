/*
 * Drives scanners through SANE behind TWAIN-style calls. Failures are reported as ScanFailure
 * carrying a TWAIN triplet, and TWAIN capabilities map onto SANE options found by name. Private
 * holds the open handle and the batch state. openManager must come before sourceNames or
 * openSource, and capabilities and transfers need an open source. A batch is a run of transferPage
 * calls until one returns nullptr or throws; endBatch then cancels the scan and clears the state.
 * abort may come from another thread and touches the handle only under cancelMutex. sane_init and
 * sane_exit are counted across every driver in the process.
 */
#include "scan/SaneDriver.h"

#include "image/Bitmap.h"
#include "image/Resolution.h"
#include "scan/PageAssembler.h"
#include "scan/ScanFailure.h"
#include "scan/TwainConstants.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace pagewren {

namespace {

// sane_init and sane_exit are process-wide: the last driver to close the manager ends SANE.
std::mutex g_saneMutex;
// Number of drivers whose manager is open; read and changed only under g_saneMutex.
int g_saneUsers = 0;

SANE_Status acquireSane()
{
    std::lock_guard lock(g_saneMutex);
    if (g_saneUsers == 0) {
        SANE_Int version = 0;
        // Only the first user initialises SANE. On failure the count stays unchanged, so a later
        // openManager tries again.
        const SANE_Status status = sane_init(&version, nullptr);
        if (status != SANE_STATUS_GOOD)
            return status;
    }
    ++g_saneUsers;
    return SANE_STATUS_GOOD;
}

void releaseSane()
{
    std::lock_guard lock(g_saneMutex);
    // Called only from closeManager after it clears managerOpen, so each acquire is matched by one
    // release.
    if (--g_saneUsers == 0)
        sane_exit();
}

// Length of the UTF-8 sequence at text[at], or 0 when none starts there.
std::size_t utf8Sequence(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // Callers pass at < size. For example, "é" is C3 A9: code = (0x03 << 6) | 0x29 = 0xE9, and the
    // length is 2.
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint32_t code = 0;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms;
    // leads above 0xF4 would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text does not count.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        // Every continuation byte must have the form 10xxxxxx.
        if ((byte(at + i) & 0xC0u) != 0x80u)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    // No overlong forms, no surrogates, nothing beyond U+10FFFF.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool isUtf8(std::string_view text)
{
    // An empty text counts as UTF-8.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8Sequence(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

ScanFailure saneFailure(SANE_Status status, std::uint32_t dg, std::uint16_t dat, std::uint16_t msg)
{
    // The SANE status goes along as the numeric code, with sane_strstatus's message made
    // printable.
    return ScanFailure(dg, dat, msg, twain::TWRC_FAILURE, static_cast<int>(status),
                       SaneDriver::textFromSane(sane_strstatus(status)));
}

ScanFailure transferFailure(SANE_Status status)
{
    return saneFailure(status, twain::DG_IMAGE, twain::DAT_IMAGENATIVEXFER, twain::MSG_GET);
}

ScanFailure transferFailure(const std::string& text)
{
    // Failures that come without a SANE status use TWCC_BUMMER.
    return ScanFailure(twain::DG_IMAGE, twain::DAT_IMAGENATIVEXFER, twain::MSG_GET,
                       twain::TWRC_FAILURE, twain::TWCC_BUMMER, text);
}

std::string trimmed(const char* text)
{
    // A null pointer gives an empty string; an all-blank text is trimmed to empty.
    std::string s = text ? text : "";
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
    return s;
}

std::string lowered(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The TWAIN pixel type a backend's scan mode stands for.
std::optional<int> pixelTypeOfMode(const std::string& mode)
{
    const std::string m = lowered(mode);
    // The groups are tested in order and the first match wins, so a name containing both "color"
    // and "gray" counts as RGB.
    if (contains(m, "color") || contains(m, "colour") || contains(m, "rgb"))
        return twain::TWPT_RGB;
    if (contains(m, "gray") || contains(m, "grey"))
        return twain::TWPT_GRAY;
    if (contains(m, "lineart") || contains(m, "binary") || contains(m, "halftone") ||
        contains(m, "black") || contains(m, "mono"))
        return twain::TWPT_BW;
    return std::nullopt;
}

bool isFeederSource(const std::string& source)
{
    const std::string s = lowered(source);
    return contains(s, "adf") || contains(s, "feeder");
}

constexpr SANE_Int kReadChunk = 64 * 1024;

} // namespace

struct SaneDriver::Private {
    struct Option {
        SANE_Int index;
        const SANE_Option_Descriptor* desc;
    };

    bool managerOpen = false;
    // Shown name and SANE device name, in the order SANE lists them.
    std::vector<std::pair<std::string, std::string>> devices;
    // Guards handle and started against abort, which runs on a thread of its own; the reading
    // thread changes them only under it and reads them without it.
    std::mutex cancelMutex;
    SANE_Handle handle = nullptr;
    std::string openName;
    // Grows with every piece of a page the scanner delivers: the watchdog's sign of life.
    std::atomic<std::uint64_t> activity{0};
    bool started = false;   // sane_start called since the last sane_cancel
    bool aborted = false;   // no further sane_start until a source is opened again
    bool batchOver = false; // the batch found no further page or failed
    bool batchIsFeeder = false;
    int pagesInBatch = 0;

    void listDevices()
    {
        const SANE_Device** list = nullptr;
        // SANE_FALSE asks for every device, not only local ones. The returned list is SANE's own,
        // so its names are copied at once.
        const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
        if (status != SANE_STATUS_GOOD)
            throw saneFailure(status, twain::DG_CONTROL, twain::DAT_IDENTITY, twain::MSG_GETFIRST);
        devices.clear();
        for (int i = 0; list && list[i]; ++i) {
            const SANE_Device* device = list[i];
            // The device name is used as the fallback shown name and as the key; a null name
            // becomes "".
            devices.emplace_back(displayName(trimmed(device->vendor), trimmed(device->model),
                                             device->name ? device->name : ""),
                                 device->name ? device->name : "");
        }
    }

    std::optional<std::string> deviceFor(const std::string& name) const
    {
        // Either form of the name is accepted, and the first match in list order wins.
        for (const auto& [shown, device] : devices)
            if (shown == name || device == name)
                return device;
        return std::nullopt;
    }

    // An active option by name.
    std::optional<Option> find(const char* name) const
    {
        if (!handle)
            return std::nullopt;
        SANE_Int count = 0;
        // Option 0's value is the number of options, so the search starts at 1. An inactive option
        // counts as missing for every caller.
        if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) !=
            SANE_STATUS_GOOD)
            return std::nullopt;
        for (SANE_Int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor* desc = sane_get_option_descriptor(handle, i);
            if (desc && desc->name && std::strcmp(desc->name, name) == 0 &&
                SANE_OPTION_IS_ACTIVE(desc->cap))
                return Option{i, desc};
        }
        return std::nullopt;
    }

    std::optional<double> readNumber(const Option& option) const
    {
        const auto* desc = option.desc;
        // Only single-word types can be read; a BOOL reads as 0 or 1. An array is read whole, but
        // only its first word is returned.
        if (desc->type != SANE_TYPE_INT && desc->type != SANE_TYPE_FIXED &&
            desc->type != SANE_TYPE_BOOL)
            return std::nullopt;
        if (desc->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
            return std::nullopt;
        std::vector<SANE_Word> words(static_cast<std::size_t>(desc->size) / sizeof(SANE_Word));
        if (sane_control_option(handle, option.index, SANE_ACTION_GET_VALUE, words.data(),
                                nullptr) != SANE_STATUS_GOOD)
            return std::nullopt;
        if (desc->type == SANE_TYPE_FIXED)
            return SANE_UNFIX(words[0]);
        return static_cast<double>(words[0]);
    }

    bool writeNumber(const Option& option, double value)
    {
        const auto* desc = option.desc;
        if (!SANE_OPTION_IS_SETTABLE(desc->cap) ||
            desc->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
            return false;
        SANE_Word word = 0;
        switch (desc->type) {
        case SANE_TYPE_INT:
            // Rounded to the nearest integer, so 299.6 is written as 300.
            word = static_cast<SANE_Word>(std::lround(value));
            break;
        case SANE_TYPE_FIXED:
            word = SANE_FIX(value);
            break;
        case SANE_TYPE_BOOL:
            word = value != 0 ? SANE_TRUE : SANE_FALSE;
            break;
        default:
            return false;
        }
        // An array option gets the same value in every element.
        std::vector<SANE_Word> words(static_cast<std::size_t>(desc->size) / sizeof(SANE_Word),
                                     word);
        SANE_Int info = 0;
        return sane_control_option(handle, option.index, SANE_ACTION_SET_VALUE, words.data(),
                                   &info) == SANE_STATUS_GOOD;
    }

    std::optional<std::string> readString(const Option& option) const
    {
        if (option.desc->type != SANE_TYPE_STRING || option.desc->size <= 0)
            return std::nullopt;
        // The one extra zero byte ends the text even when the backend fills all size bytes.
        std::vector<char> text(static_cast<std::size_t>(option.desc->size) + 1, '\0');
        if (sane_control_option(handle, option.index, SANE_ACTION_GET_VALUE, text.data(),
                                nullptr) != SANE_STATUS_GOOD)
            return std::nullopt;
        return std::string(text.data());
    }

    bool writeString(const Option& option, const std::string& value)
    {
        const auto* desc = option.desc;
        // The value must fit with its terminator: a size of 8 accepts at most 7 characters.
        if (desc->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(desc->cap) ||
            value.size() >= static_cast<std::size_t>(std::max(desc->size, 0)))
            return false;
        std::vector<char> text(static_cast<std::size_t>(desc->size), '\0');
        std::copy(value.begin(), value.end(), text.begin());
        SANE_Int info = 0;
        return sane_control_option(handle, option.index, SANE_ACTION_SET_VALUE, text.data(),
                                   &info) == SANE_STATUS_GOOD;
    }

    static std::vector<std::string> choices(const Option& option)
    {
        std::vector<std::string> result;
        // Only string-list constraints give choices; any other constraint gives an empty list.
        if (option.desc->constraint_type == SANE_CONSTRAINT_STRING_LIST)
            for (const SANE_String_Const* entry = option.desc->constraint.string_list;
                 entry && *entry; ++entry)
                result.emplace_back(*entry);
        return result;
    }

    std::optional<std::string> sourceEntry(bool feeder) const
    {
        const auto source = find(SANE_NAME_SCAN_SOURCE);
        if (!source)
            return std::nullopt;
        for (const auto& entry : choices(*source))
            if (isFeederSource(entry) == feeder)
                return entry;
        return std::nullopt;
    }

    std::optional<bool> feederSelected() const
    {
        const auto source = find(SANE_NAME_SCAN_SOURCE);
        // A device whose source list has no feeder entry reports unknown here, not false.
        if (!source || !sourceEntry(true))
            return std::nullopt;
        const auto current = readString(*source);
        if (!current)
            return std::nullopt;
        return isFeederSource(*current);
    }

    bool selectFeeder(bool feeder)
    {
        const auto source = find(SANE_NAME_SCAN_SOURCE);
        const auto entry = sourceEntry(feeder);
        // A feeder entry must exist even to select the other source, so on a device without a
        // feeder both selections fail.
        return source && entry && sourceEntry(true) && writeString(*source, *entry);
    }

    std::optional<Option> paperSensor() const
    {
        // The standard name is tried first. The option must be a soft-detectable bool so that its
        // value can be read.
        for (const char* name : {SANE_NAME_PAGE_LOADED, "adf-loaded"}) {
            const auto option = find(name);
            if (option && option->desc->type == SANE_TYPE_BOOL &&
                (option->desc->cap & SANE_CAP_SOFT_DETECT))
                return option;
        }
        return std::nullopt;
    }

    std::optional<Option> batchScan() const
    {
        const auto option = find("batch-scan");
        if (option && option->desc->type == SANE_TYPE_BOOL)
            return option;
        return std::nullopt;
    }

    std::optional<Option> resolution(char axis) const
    {
        // A per-axis "x-resolution" or "y-resolution" option is preferred; otherwise the shared
        // resolution serves both axes.
        const std::string name = std::string(1, axis) + "-resolution";
        if (auto option = find(name.c_str()))
            return option;
        return find(SANE_NAME_SCAN_RESOLUTION);
    }

    std::optional<Option> pixelTypeOption() const { return find(SANE_NAME_SCAN_MODE); }

    bool writePixelType(int type)
    {
        const auto mode = pixelTypeOption();
        if (!mode)
            return false;
        const auto entries = choices(*mode);
        // The standard names first, so "Lineart" wins over "Halftone".
        static const char* const standard[] = {
            SANE_VALUE_SCAN_MODE_LINEART, SANE_VALUE_SCAN_MODE_GRAY, SANE_VALUE_SCAN_MODE_COLOR};
        // TWAIN numbers TWPT_BW, TWPT_GRAY and TWPT_RGB as 0, 1 and 2, so the type indexes
        // standard directly.
        if (type >= 0 && type <= 2 &&
            std::find(entries.begin(), entries.end(), standard[type]) != entries.end())
            return writeString(*mode, standard[type]);
        // Otherwise the first entry whose name maps to the type is used.
        for (const auto& entry : entries)
            if (pixelTypeOfMode(entry) == type)
                return writeString(*mode, entry);
        return false;
    }

    void cancel() noexcept
    {
        // Holding the lock keeps abort from calling sane_cancel at the same time or on a closing
        // handle.
        std::lock_guard lock(cancelMutex);
        if (handle && started)
            sane_cancel(handle);
        started = false;
    }

    void abort() noexcept
    {
        std::lock_guard lock(cancelMutex);
        // started stays as it is; aborted makes the next beginPage throw until a source is opened
        // again.
        aborted = true;
        if (handle && started)
            sane_cancel(handle);
    }

    // Marks the page as started unless the driver has been aborted.
    void beginPage()
    {
        std::lock_guard lock(cancelMutex);
        // aborted is checked and started is set under one lock. An abort therefore either comes
        // first and stops the page, or comes after and cancels the scan.
        if (aborted)
            throw transferFailure(SANE_STATUS_CANCELLED);
        started = true;
    }

    // Reads one frame into the assembler; false when the feeder turned out to be empty.
    bool readFrame(PageAssembler& assembler)
    {
        std::vector<std::uint8_t> chunk(kReadChunk);
        std::size_t received = 0;
        for (;;) {
            SANE_Int length = 0;
            const SANE_Status status = sane_read(handle, chunk.data(), kReadChunk, &length);
            if (status == SANE_STATUS_GOOD) {
                // The length is clamped to 0..kReadChunk, so a bad count from a backend cannot
                // read past the chunk.
                const auto size = static_cast<std::size_t>(std::clamp(length, 0, kReadChunk));
                assembler.add(chunk.data(), size);
                received += size;
                // One tick per delivered piece; relaxed ordering is enough because only the change
                // is watched.
                activity.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (status == SANE_STATUS_EOF)
                return true;
            // Some feeders only notice the missing sheet when the page is read.
            if (status == SANE_STATUS_NO_DOCS && received == 0)
                return false;
            // Every other status fails the transfer, including NO_DOCS after data has arrived.
            throw transferFailure(status);
        }
    }

    // The frames of one started page: one grey or RGB frame, or the red, green and blue passes
    // of a three-pass scanner, which are put together into one RGB page as SANE's own
    // frontends do. nullptr when the feeder turned out to be empty.
    std::unique_ptr<Bitmap> readPage()
    {
        std::unique_ptr<Bitmap> page;
        std::set<int> colours;
        for (bool first = true;; first = false) {
            SANE_Parameters parameters{};
            SANE_Status status = sane_get_parameters(handle, &parameters);
            if (status != SANE_STATUS_GOOD)
                throw transferFailure(status);
            PageAssembler::Frame frame;
            frame.width = parameters.pixels_per_line;
            frame.depth = parameters.depth;
            // A negative byte count becomes 0 and is rejected below.
            frame.bytesPerLine = static_cast<std::size_t>(std::max(parameters.bytes_per_line, 0));
            frame.lines = parameters.lines;
            switch (parameters.format) {
            case SANE_FRAME_GRAY:
                frame.samples = 1;
                break;
            case SANE_FRAME_RGB:
                frame.samples = 3;
                break;
            case SANE_FRAME_RED:
            case SANE_FRAME_GREEN:
            case SANE_FRAME_BLUE:
                // SANE orders RED, GREEN and BLUE one after another, so the channel is 0, 1 or 2.
                frame.channel = parameters.format - SANE_FRAME_RED;
                break;
            default:
                throw transferFailure("The scanner sent a kind of frame that is not supported");
            }
            // A grey or RGB frame must be the only frame of the page, so it must be both the first
            // and the last.
            if (frame.channel < 0 && (!first || !parameters.last_frame))
                throw transferFailure("The scanner sent a kind of frame that is not supported");
            if (parameters.pixels_per_line <= 0 || parameters.bytes_per_line <= 0)
                throw transferFailure("The scanner reported an empty page");

            // The page from the earlier passes goes back in, so each pass adds its colour to the
            // same pixels.
            PageAssembler assembler(frame, std::move(page));
            if (!readFrame(assembler)) {
                // An empty feeder at the first frame means there is no page; at a later pass it
                // means a broken page.
                if (first)
                    return nullptr;
                throw transferFailure(SANE_STATUS_NO_DOCS);
            }
            page = assembler.finish();
            if (frame.channel >= 0 && !colours.insert(frame.channel).second)
                throw transferFailure("The scanner sent a colour pass twice");
            if (parameters.last_frame)
                break;
            // The next colour pass.
            status = sane_start(handle);
            if (status != SANE_STATUS_GOOD)
                throw transferFailure(status);
        }
        // A three-pass page needs all three colours; the set already rejects repeats.
        if (!colours.empty() && colours.size() != 3)
            throw transferFailure("The scanner sent only some colours of the page");
        return page;
    }

    // The resolution along one axis; 0 when the backend does not tell.
    double dpi(char axis) const
    {
        const auto option = resolution(axis);
        const auto value = option ? readNumber(*option) : std::nullopt;
        return value.value_or(0.0);
    }

    std::unique_ptr<Bitmap> transfer()
    {
        // Both resolutions are read before sane_start. If one is unknown it stays 0.
        const double xDpi = dpi('x');
        const double yDpi = dpi('y');

        // beginPage comes before sane_start, so an abort during the start finds started set and
        // cancels the scan.
        beginPage();
        SANE_Status status = sane_start(handle);
        if (status == SANE_STATUS_NO_DOCS)
            return nullptr;
        if (status != SANE_STATUS_GOOD)
            throw transferFailure(status);
        std::unique_ptr<Bitmap> page;
        try {
            page = readPage();
        } catch (const ScanFailure&) {
            throw;
        } catch (const Error& error) {
            throw transferFailure(error.what());
        }
        if (!page)
            return nullptr;
        page->setXPelsPerMeter(DpiToPelsPerMeter(xDpi));
        page->setYPelsPerMeter(DpiToPelsPerMeter(yDpi));
        return page;
    }
};

SaneDriver::SaneDriver() : d(std::make_unique<Private>()) {}

SaneDriver::~SaneDriver()
{
    // closeManager also closes an open source, so the handle and the SANE use count are both given
    // back.
    closeManager();
}

std::string SaneDriver::textFromSane(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    // Bytes below 0x20 and 0x7F become spaces either way. When the text is not valid UTF-8, each
    // byte from 0x80 up is read as Latin-1 and re-encoded: 0xE9 becomes C3 A9.
    const bool utf8 = isUtf8(text);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            result += ' ';
        } else if (utf8 || byte < 0x80) {
            result += c;
        } else {
            result += static_cast<char>(0xC0 | (byte >> 6));
            result += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return result;
}

std::string SaneDriver::displayName(const std::string& vendor, const std::string& model,
                                    const std::string& device)
{
    // The result is "vendor model (device)". With no vendor and no model, it is the device name
    // alone.
    std::string name = textFromSane(vendor);
    if (!model.empty())
        name += (name.empty() ? "" : " ") + textFromSane(model);
    if (name.empty())
        return textFromSane(device);
    return name + " (" + textFromSane(device) + ")";
}

void SaneDriver::openManager()
{
    // A second call does nothing, so the use count rises only once per driver.
    if (d->managerOpen)
        return;
    const SANE_Status status = acquireSane();
    if (status != SANE_STATUS_GOOD)
        throw saneFailure(status, twain::DG_CONTROL, twain::DAT_PARENT, twain::MSG_OPENDSM);
    d->managerOpen = true;
}

void SaneDriver::closeManager() noexcept
{
    closeSource();
    if (!d->managerOpen)
        return;
    // The flag is cleared before the release, so a repeated close releases SANE only once.
    d->managerOpen = false;
    // The names stay known, so a source can be opened again without listing every device.
    releaseSane();
}

bool SaneDriver::isManagerOpen() const
{
    return d->managerOpen;
}

std::vector<std::string> SaneDriver::sourceNames()
{
    if (!d->managerOpen)
        throw ScanFailure(twain::DG_CONTROL, twain::DAT_IDENTITY, twain::MSG_GETFIRST,
                          twain::TWRC_FAILURE, twain::TWCC_SEQERROR, "SANE is not initialised");
    // The list is fetched again on every call, so newly attached scanners appear.
    d->listDevices();
    std::vector<std::string> names;
    for (const auto& device : d->devices)
        names.push_back(device.first);
    return names;
}

void SaneDriver::openSource(const std::string& name)
{
    if (!d->managerOpen)
        throw ScanFailure(twain::DG_CONTROL, twain::DAT_IDENTITY, twain::MSG_OPENDS,
                          twain::TWRC_FAILURE, twain::TWCC_SEQERROR, "SANE is not initialised");
    auto device = d->deviceFor(name);
    // The cached list is tried first; devices are listed again only for an unknown name.
    if (!device) {
        d->listDevices();
        device = d->deviceFor(name);
    }
    if (!device)
        throw ScanFailure(twain::DG_CONTROL, twain::DAT_IDENTITY, twain::MSG_OPENDS,
                          twain::TWRC_FAILURE, twain::TWCC_NODS, "No scanner named " + name);
    // Any open source is closed first, which also ends its batch.
    closeSource();
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(device->c_str(), &handle);
    if (status != SANE_STATUS_GOOD)
        throw saneFailure(status, twain::DG_CONTROL, twain::DAT_IDENTITY, twain::MSG_OPENDS);
    {
        // aborted is cleared together with the new handle, so a source opened after an abort can
        // scan.
        std::lock_guard lock(d->cancelMutex);
        d->handle = handle;
        d->aborted = false;
    }
    d->openName = name;
    d->batchOver = false;
    d->pagesInBatch = 0;
}

void SaneDriver::closeSource() noexcept
{
    if (!d->handle)
        return;
    // endBatch cancels a started scan before the handle is closed.
    endBatch();
    {
        // Closing under the lock keeps abort from using the handle while it is closed.
        std::lock_guard lock(d->cancelMutex);
        sane_close(d->handle);
        d->handle = nullptr;
    }
    d->openName.clear();
}

std::string SaneDriver::openSourceName() const
{
    return d->openName;
}

std::optional<std::vector<std::uint16_t>> SaneDriver::supportedCapabilities()
{
    std::vector<std::uint16_t> caps;
    // With no source open, an empty list is returned, not nullopt.
    if (!d->handle)
        return caps;
    if (d->pixelTypeOption())
        caps.push_back(twain::ICAP_PIXELTYPE);
    if (d->find(SANE_NAME_BIT_DEPTH))
        caps.push_back(twain::ICAP_BITDEPTH);
    if (d->resolution('x'))
        caps.push_back(twain::ICAP_XRESOLUTION);
    if (d->resolution('y'))
        caps.push_back(twain::ICAP_YRESOLUTION);
    const bool feeder = d->sourceEntry(true).has_value();
    if (feeder)
        caps.push_back(twain::CAP_FEEDERENABLED);
    if (d->paperSensor()) {
        caps.push_back(twain::CAP_FEEDERLOADED);
        caps.push_back(twain::CAP_PAPERDETECTABLE);
    }
    // Automatic feeding is offered through a batch-scan option or, failing that, through switching
    // the source to the feeder.
    if (d->batchScan() || feeder) {
        caps.push_back(twain::CAP_AUTOFEED);
        caps.push_back(twain::CAP_AUTOSCAN);
    }
    return caps;
}

std::optional<double> SaneDriver::readCapability(std::uint16_t cap)
{
    if (!d->handle)
        return std::nullopt;
    const auto number = [this](const std::optional<Private::Option>& option) {
        return option ? d->readNumber(*option) : std::nullopt;
    };
    const auto flag = [](std::optional<bool> value) -> std::optional<double> {
        if (!value)
            return std::nullopt;
        return *value ? 1.0 : 0.0;
    };
    switch (cap) {
    case twain::ICAP_PIXELTYPE: {
        const auto mode = d->pixelTypeOption();
        const auto text = mode ? d->readString(*mode) : std::nullopt;
        const auto type = text ? pixelTypeOfMode(*text) : std::nullopt;
        // A mode name that pixelTypeOfMode cannot place reads as unknown.
        return type ? std::optional<double>(*type) : std::nullopt;
    }
    case twain::ICAP_BITDEPTH:
        return number(d->find(SANE_NAME_BIT_DEPTH));
    case twain::ICAP_XRESOLUTION:
        return number(d->resolution('x'));
    case twain::ICAP_YRESOLUTION:
        return number(d->resolution('y'));
    case twain::CAP_FEEDERENABLED:
        return flag(d->feederSelected());
    case twain::CAP_FEEDERLOADED:
        return number(d->paperSensor());
    case twain::CAP_PAPERDETECTABLE:
        // Only whether a sensor exists is reported; without one the value is unknown, not 0.
        return d->paperSensor() ? std::optional<double>(1.0) : std::nullopt;
    case twain::CAP_AUTOFEED:
    case twain::CAP_AUTOSCAN:
        // The batch-scan option takes precedence; otherwise automatic feeding reads as whether the
        // feeder is selected.
        if (const auto batch = d->batchScan())
            return d->readNumber(*batch);
        return flag(d->feederSelected());
    default:
        return std::nullopt;
    }
}

bool SaneDriver::writeCapability(std::uint16_t cap, double value)
{
    // Settings are refused while a scan is started.
    if (!d->handle || d->started)
        return false;
    const auto number = [this, value](const std::optional<Private::Option>& option) {
        return option && d->writeNumber(*option, value);
    };
    switch (cap) {
    case twain::ICAP_PIXELTYPE:
        return d->writePixelType(static_cast<int>(std::lround(value)));
    case twain::ICAP_BITDEPTH:
        return number(d->find(SANE_NAME_BIT_DEPTH));
    case twain::ICAP_XRESOLUTION:
        return number(d->resolution('x'));
    case twain::ICAP_YRESOLUTION:
        return number(d->resolution('y'));
    case twain::CAP_FEEDERENABLED:
        return d->selectFeeder(value != 0);
    case twain::CAP_AUTOFEED:
    case twain::CAP_AUTOSCAN:
        if (const auto batch = d->batchScan())
            return d->writeNumber(*batch, value);
        // Without batch-scan, turning automatic feeding on or off switches the source between
        // feeder and flatbed.
        return d->selectFeeder(value != 0);
    default:
        return false;
    }
}

std::unique_ptr<Bitmap> SaneDriver::transferPage()
{
    if (!d->handle)
        throw ScanFailure(twain::DG_IMAGE, twain::DAT_IMAGENATIVEXFER, twain::MSG_GET,
                          twain::TWRC_FAILURE, twain::TWCC_SEQERROR, "No scanner is open");
    // Once a batch is over, every call returns nullptr until endBatch clears it.
    if (d->batchOver)
        return nullptr;
    if (d->pagesInBatch == 0)
        d->batchIsFeeder = d->feederSelected().value_or(false);
    else if (!d->batchIsFeeder)
        return nullptr; // a flatbed holds one page
    // A missing page or a failure ends the batch; endBatch then cancels it, as SANE requires
    // before the next start.
    try {
        auto page = d->transfer();
        if (!page) {
            d->batchOver = true;
            return nullptr;
        }
        ++d->pagesInBatch;
        return page;
    } catch (...) {
        // Any failure also ends the batch, so later calls return nullptr instead of starting
        // again.
        d->batchOver = true;
        throw;
    }
}

int SaneDriver::pendingPages()
{
    if (!d->handle || d->batchOver || !d->batchIsFeeder)
        return 0;
    if (const auto sensor = d->paperSensor()) {
        const auto loaded = d->readNumber(*sensor);
        // Only a sensor that reads 0 gives a definite count; otherwise the number of pages left
        // stays unknown.
        if (loaded && *loaded == 0)
            return 0;
    }
    return kUnknownPending;
}

// Returns true when a page was read and dropped, false when the batch had no further page.
bool SaneDriver::skipPage()
{
    // Reading the page through is the one way to drop it that every backend honours.
    return transferPage() != nullptr;
}

void SaneDriver::endBatch() noexcept
{
    // The scan is cancelled first, then the batch state is cleared, so the next transferPage
    // starts a new batch.
    d->cancel();
    d->batchOver = false;
    d->batchIsFeeder = false;
    d->pagesInBatch = 0;
}

void SaneDriver::abort() noexcept
{
    // May be called from any thread; it goes through cancelMutex only.
    d->abort();
}

std::uint64_t SaneDriver::activity() const
{
    return d->activity.load(std::memory_order_relaxed);
}

std::vector<DeviceEvent> SaneDriver::takeDeviceEvents()
{
    // SANE reports no device events.
    return {};
}

} // namespace pagewren
