#include "scan/NetworkAddress.h"

#include "util/StrUtil.h"

#include <QHostAddress>
#include <QUrl>

namespace pagewren {

namespace {

// eSCL's root is "eSCL" on nearly every scanner; a few firmwares spell it in lower case.
const char* const kRootPaths[] = {"/eSCL/", "/escl/"};
// Without a port: the web ports, and 8080 where many printers keep eSCL beside their web pages.
const std::pair<const char*, int> kUsualPorts[] = {{"http", -1}, {"http", 8080}, {"https", -1}};

bool isHostName(const QString& host)
{
    // 253 and 63 are the DNS limits for a whole name and for one label.
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const QString& label : host.split('.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith('-') || label.endsWith('-'))
            return false;
        for (const QChar c : label)
            if (!(c.isLetterOrNumber() || c == '-' || c == '_'))
                return false;
    }
    return true;
}

std::string urlOf(const std::string& scheme, const std::string& host, int port,
                  const std::string& path)
{
    return scheme + "://" + host + (port >= 0 ? ":" + std::to_string(port) : "") + path;
}

} // namespace

std::optional<NetworkAddress> NetworkAddress::parse(const std::string& given)
{
    NetworkAddress address;
    address.m_text = TrimBlanks(given);
    QString text = QString::fromStdString(address.m_text);
    if (text.isEmpty() || text.contains(' '))
        return std::nullopt;

    const bool hasScheme = text.contains("://");
    // A bare IPv6 address: its colons are no port.
    if (!hasScheme && text.count(':') > 1 && !text.startsWith('['))
        text = '[' + text + ']';
    const QUrl url(hasScheme ? text : "http://" + text, QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    const QString host = url.host();
    QHostAddress ip;
    const bool isIp = ip.setAddress(host);
    if (!isIp && !isHostName(host))
        return std::nullopt;
    // Bare host text with a path, such as "scanner/eSCL", is refused: only a full URL may name a
    // path.
    if (!hasScheme && !url.path().isEmpty())
        return std::nullopt;

    address.m_fullUrl = hasScheme;
    address.m_scheme = hasScheme ? scheme.toStdString() : "";
    // QUrl gives an IPv6 host without brackets, so they are put back; names are lowered.
    address.m_host =
        (isIp && ip.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host + ']' : host.toLower())
            .toStdString();
    address.m_port = url.port();
    QString path = url.path();
    // The capabilities' own URL names its service too.
    if (path.endsWith("/ScannerCapabilities"))
        path.chop(static_cast<int>(std::string_view("ScannerCapabilities").size()));
    if (!path.isEmpty() && path != "/") {
        if (!path.endsWith('/'))
            path += '/';
        address.m_path = path.toStdString();
    }
    return address;
}

std::string NetworkAddress::bareHost() const
{
    // The size check keeps "[]" from being stripped to nothing.
    if (m_host.size() > 2 && m_host.front() == '[')
        return m_host.substr(1, m_host.size() - 2);
    return m_host;
}

std::vector<std::string> NetworkAddress::esclUrls() const
{
    std::vector<std::string> urls;
    const auto addPaths = [&](const std::string& scheme, int port) {
        if (!m_path.empty()) {
            urls.push_back(urlOf(scheme, m_host, port, m_path));
            return;
        }
        for (const char* path : kRootPaths)
            urls.push_back(urlOf(scheme, m_host, port, path));
    };
    if (!m_scheme.empty()) {
        addPaths(m_scheme, m_port);
    } else if (m_port >= 0) {
        addPaths("http", m_port);
        addPaths("https", m_port);
    } else {
        // Neither scheme nor port: six URLs, http on its default port, http on 8080, then https.
        for (const auto& [scheme, port] : kUsualPorts)
            addPaths(scheme, port);
    }
    return urls;
}

} // namespace pagewren
