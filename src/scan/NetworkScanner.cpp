/*
 * Turns a NetworkScanner into sane-airscan's device name and the name shown in the list, and
 * parses both back. deviceName cleans the name, so a device name splits at its first three colons
 * into prefix, protocol and name, and the URL keeps any colons of its own. fromShownName tries the
 * whole text as a device name, then the device name in the final parentheses. comparable builds a
 * normalised copy of a URL; fromDeviceName uses it to refuse URLs that are not http(s) with a
 * host, and sameScanner uses it to compare.
 */
#include "scan/NetworkScanner.h"

#include "scan/SaneDriver.h"

#include <QUrl>

#include <algorithm>
#include <cctype>

namespace pagewren {

namespace {

constexpr std::string_view kPrefix = "airscan:";

const char* protocolName(NetworkScanner::Protocol protocol)
{
    // Any protocol other than Wsd is written as "escl"; Escl and Wsd are the only two.
    return protocol == NetworkScanner::Protocol::Wsd ? "wsd" : "escl";
}

std::optional<NetworkScanner::Protocol> protocolOfName(std::string name)
{
    // Case is folded so "ESCL" or "Wsd" in a hand-edited line still parses; the unsigned char
    // parameter keeps tolower defined for bytes above 0x7F.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "escl")
        return NetworkScanner::Protocol::Escl;
    if (name == "wsd")
        return NetworkScanner::Protocol::Wsd;
    return std::nullopt;
}

// The URL in one form for comparing: lower-case scheme and host, the default port left out, the
// path ending in a slash.
std::optional<QUrl> comparable(const std::string& text)
{
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
        return std::nullopt;
    url.setScheme(scheme);
    url.setHost(url.host().toLower());
    if (url.port() == (scheme == "https" ? 443 : 80))
        url.setPort(-1);
    if (!url.path().endsWith('/'))
        url.setPath(url.path() + '/');
    // The fragment is dropped, so URLs that differ only after "#" compare equal; the query is
    // kept.
    url.setFragment(QString());
    return url;
}

} // namespace

std::string NetworkScanner::cleanName(const std::string& name)
{
    std::string clean;
    clean.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Colons and control bytes become blanks rather than vanishing, so the words around them
        // stay apart; bytes from 0x80 up, as in UTF-8, pass through. Example: " Office:2nd\n"
        // becomes "Office 2nd".
        clean += (c == ':' || byte < 0x20 || byte == 0x7F) ? ' ' : c;
    }
    const auto blank = [](unsigned char c) { return c == ' '; };
    clean.erase(clean.begin(), std::find_if_not(clean.begin(), clean.end(), blank));
    // The reverse search finds the last non-blank; base() points just past it, so only trailing
    // blanks are erased.
    clean.erase(std::find_if_not(clean.rbegin(), clean.rend(), blank).base(), clean.end());
    return clean;
}

std::string NetworkScanner::deviceName() const
{
    // An empty cleaned name gives "airscan:escl::URL", which fromDeviceName refuses.
    return std::string(kPrefix) + protocolName(protocol) + ":" + cleanName(name) + ":" + url;
}

std::string NetworkScanner::shownName() const
{
    return SaneDriver::displayName(protocol == Protocol::Wsd ? "WSD" : "eSCL", cleanName(name),
                                   deviceName());
}

std::optional<NetworkScanner> NetworkScanner::fromDeviceName(const std::string& device)
{
    // compare is non-zero for a text shorter than the prefix, so short names are refused as well.
    if (device.compare(0, kPrefix.size(), kPrefix) != 0)
        return std::nullopt;
    const std::size_t protocolEnd = device.find(':', kPrefix.size());
    if (protocolEnd == std::string::npos)
        return std::nullopt;
    const auto protocol =
        protocolOfName(device.substr(kPrefix.size(), protocolEnd - kPrefix.size()));
    const std::size_t nameEnd = device.find(':', protocolEnd + 1);
    // A discovered scanner's "airscan:e0:NAME" is refused here, since "e0" is no protocol name; an
    // empty name is refused too.
    if (!protocol || nameEnd == std::string::npos || nameEnd == protocolEnd + 1)
        return std::nullopt;
    NetworkScanner scanner;
    scanner.protocol = *protocol;
    scanner.name = device.substr(protocolEnd + 1, nameEnd - protocolEnd - 1);
    scanner.url = device.substr(nameEnd + 1);
    // The URL is stored as written; only the comparison uses the normalised form.
    if (!comparable(scanner.url))
        return std::nullopt;
    return scanner;
}

std::optional<NetworkScanner> NetworkScanner::fromShownName(const std::string& shown)
{
    if (auto scanner = fromDeviceName(shown))
        return scanner;
    const std::size_t open = shown.rfind(" (airscan:");
    if (open == std::string::npos || shown.empty() || shown.back() != ')')
        return std::nullopt;
    return fromDeviceName(shown.substr(open + 2, shown.size() - open - 3));
}

bool NetworkScanner::sameScanner(const NetworkScanner& other) const
{
    const auto mine = comparable(url);
    const auto theirs = comparable(other.url);
    // A URL that cannot be normalised is never the same scanner as anything, itself included.
    return protocol == other.protocol && mine && theirs && *mine == *theirs;
}

} // namespace pagewren
