#pragma once

#include "scan/NetworkScanner.h"

#include <optional>
#include <string>
#include <vector>

namespace pagewren {

class TApplicationCache;

// The network scanners the user added by address, kept in the settings under "network_scanners":
// each scanner's device name on a line of its own, in the order they were added. Lines that name
// no network scanner are skipped, so a hand-edited file never stops the list from loading.
class NetworkScannerList {
public:
    static constexpr const char* kKey = "network_scanners";

    // The cache is borrowed and must outlive the list.
    explicit NetworkScannerList(TApplicationCache& cache) : m_cache(cache) {}

    std::vector<NetworkScanner> scanners() const;
    // The stored scanner that is the same scanner as this one; nullopt when there is none.
    std::optional<NetworkScanner> find(const NetworkScanner& scanner) const;
    // Adds the scanner unless the same one is already stored; true when it was added. Throws the
    // settings' errors.
    bool add(const NetworkScanner& scanner);
    // Removes the same scanner; false when it was not stored. Throws the settings' errors.
    bool remove(const NetworkScanner& scanner);

private:
    void store(const std::vector<NetworkScanner>& scanners);

    TApplicationCache& m_cache;
};

} // namespace pagewren
