#pragma once

#include "scan/NetworkScanner.h"

#include <optional>
#include <string>
#include <vector>

namespace pagewren {

// The few messages of eSCL and WSD that finding a scanner by its address needs: what is sent,
// and what is read from the answers. Names are matched by namespace, not by prefix.
class ScanServiceXml {
public:
    // The scanner's make and model from an eSCL ScannerCapabilities document: "" when it does not
    // say, nullopt when the text is no such document.
    static std::optional<std::string> esclModel(const std::string& xml);

    // A WS-Discovery probe for devices, sent to the host's discovery port.
    static std::string wsdProbe(const std::string& messageId);
    struct ProbeMatch {
        std::string address; // the device's endpoint address, usually "urn:uuid:..."
        std::vector<std::string> xaddrs;
    };
    // The devices of a ProbeMatches answer to the probe with messageId; none when the text is
    // another message.
    static std::vector<ProbeMatch> wsdProbeMatches(const std::string& xml,
                                                   const std::string& messageId);
    // The request for a device's metadata, posted to one of its transport addresses.
    static std::string wsdGetMetadata(const std::string& messageId, const std::string& device);
    // The scanner service a device's metadata names (its endpoint and the device's manufacturer
    // and model); nullopt when the device hosts none.
    static std::optional<NetworkScanner> wsdScanService(const std::string& xml);
};

} // namespace pagewren
