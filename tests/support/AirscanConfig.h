#pragma once

#include <filesystem>
#include <string>

namespace pagewren::test {

// sane-airscan reads the system's configuration (airscan.conf and airscan.d/ in system, after the
// folders of SANE_CONFIG_DIR) whatever the environment says, so a line there can turn discovery
// back on or add devices of its own. What in it would undo a quiet configuration; "" when nothing
// does.
std::string systemAirscanConfigProblem(const std::filesystem::path& system = "/etc/sane.d");

// Writes a SANE configuration into folder that loads sane-airscan alone, with its discovery off
// and the given lines in its [devices] section: SANE then reaches nothing but the scanners named.
// When the system's configuration would undo that, sane-airscan is left out (SANE finds nothing)
// and the reason returned, for the test to skip on; "" otherwise.
std::string writeQuietAirscanConfig(const std::filesystem::path& folder,
                                    const std::string& devices = "",
                                    const std::filesystem::path& system = "/etc/sane.d");

} // namespace pagewren::test
