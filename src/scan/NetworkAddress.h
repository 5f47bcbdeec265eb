#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pagewren {

// The address a user gives for a network scanner: a host name or IP address, optionally with a
// port ("scanner.local", "192.168.1.20:8080", "[fe80::1]:80", "fe80::1"), or the whole URL of its
// eSCL service ("https://192.168.1.20/eSCL").
class NetworkAddress {
public:
    // nullopt when the text is none of these.
    static std::optional<NetworkAddress> parse(const std::string& text);

    // The text as given, without surrounding blanks.
    const std::string& text() const { return m_text; }
    // The host as a URL writes it (an IPv6 address in brackets).
    const std::string& host() const { return m_host; }
    // The host to look up or send to: an IPv6 address without brackets.
    std::string bareHost() const;

    // Where the scanner's eSCL service may be, best first: the URL given, or the usual root paths
    // on the port given (else on the usual ports), over http first and then https. Each URL ends
    // in a slash.
    std::vector<std::string> esclUrls() const;
    // Whether WSD discovery is worth asking at the host: not when a URL named the service.
    bool triesWsd() const { return !m_fullUrl; }

private:
    std::string m_text;
    std::string m_scheme; // "" when none was given
    std::string m_host;
    int m_port = -1;
    std::string m_path; // "" when none was given
    bool m_fullUrl = false;
};

} // namespace pagewren
