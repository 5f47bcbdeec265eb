/*
 * Keeps the user's network scanners as one text value in the application cache. Every call reads
 * the value afresh through scanners(), which skips lines that do not parse and drops later
 * duplicates by sameScanner. add and remove edit that list and rewrite the whole value through
 * store. Nothing is held between calls, so the cache is always the only copy.
 */
#include "scan/NetworkScannerList.h"

#include "settings/AppCache.h"

#include <algorithm>
#include <sstream>

namespace pagewren {

std::vector<NetworkScanner> NetworkScannerList::scanners() const
{
    std::vector<NetworkScanner> scanners;
    std::istringstream lines(m_cache.getVar(kKey));
    for (std::string line; std::getline(lines, line);) {
        // Strips a carriage return, so a file saved with CRLF line ends still parses.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto scanner = NetworkScanner::fromDeviceName(line);
        if (scanner && std::none_of(scanners.begin(), scanners.end(),
                                    [&](const auto& s) { return s.sameScanner(*scanner); }))
            scanners.push_back(*scanner);
    }
    return scanners;
}

std::optional<NetworkScanner> NetworkScannerList::find(const NetworkScanner& scanner) const
{
    for (const NetworkScanner& stored : scanners())
        if (stored.sameScanner(scanner))
            return stored;
    return std::nullopt;
}

bool NetworkScannerList::add(const NetworkScanner& scanner)
{
    auto list = scanners();
    if (std::any_of(list.begin(), list.end(),
                    [&](const NetworkScanner& s) { return s.sameScanner(scanner); }))
        return false;
    list.push_back(scanner);
    store(list);
    return true;
}

bool NetworkScannerList::remove(const NetworkScanner& scanner)
{
    auto list = scanners();
    // Every stored entry for the same scanner is removed; false only when none matched.
    const auto gone = std::remove_if(
        list.begin(), list.end(), [&](const NetworkScanner& s) { return s.sameScanner(scanner); });
    if (gone == list.end())
        return false;
    list.erase(gone, list.end());
    store(list);
    return true;
}

void NetworkScannerList::store(const std::vector<NetworkScanner>& scanners)
{
    std::string value;
    for (const NetworkScanner& scanner : scanners)
        value += scanner.deviceName() + "\n";
    // An empty text would leave the old list in place.
    if (value.empty())
        m_cache.removeVar(kKey);
    else
        m_cache.setVar(kKey, value);
}

} // namespace pagewren
