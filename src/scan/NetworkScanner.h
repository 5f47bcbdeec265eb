#pragma once

#include <optional>
#include <string>

namespace pagewren {

// A network scanner known by its address rather than found by discovery: the protocol it speaks,
// a name for people and the URL of its scan service. SANE reaches it through sane-airscan's
// device name "airscan:escl:NAME:URL" (or "airscan:wsd:NAME:URL"), which opens the scanner at
// once, without a configuration file and without waiting for discovery. The URL is what makes it
// the same scanner from one session to the next.
struct NetworkScanner {
    enum class Protocol { Escl, Wsd };

    Protocol protocol = Protocol::Escl;
    std::string name;
    std::string url;

    // A name that the device name can carry: no colon (sane-airscan ends the name at the first
    // one), no line breaks or other control characters, blanks trimmed; "" stays "".
    static std::string cleanName(const std::string& name);

    // "airscan:escl:NAME:URL" or "airscan:wsd:NAME:URL".
    std::string deviceName() const;
    // The name shown in the list of scanners, formed as for every SANE device: the protocol as
    // the vendor, the name as the model, then the device name.
    std::string shownName() const;

    // The scanner a device name stands for, or the one a shown name ends in; nullopt for any
    // other name (a discovered scanner's "airscan:e0:NAME" included).
    static std::optional<NetworkScanner> fromDeviceName(const std::string& device);
    static std::optional<NetworkScanner> fromShownName(const std::string& shown);

    // The same scanner: the same protocol at the same URL, ignoring the letter case of the
    // scheme and host, a default port written out and a trailing slash.
    bool sameScanner(const NetworkScanner& other) const;
};

} // namespace pagewren
