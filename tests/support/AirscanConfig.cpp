/*
 * Checks the system's sane-airscan configuration for lines that would undo a quiet test setup, and
 * writes that setup. normalized brings each line to the form sane-airscan compares. problemIn
 * scans one file section by section for a [devices] entry or an enabled discovery option.
 * systemAirscanConfigProblem runs problemIn over airscan.conf and then airscan.d in name order,
 * stopping at the first problem. writeQuietAirscanConfig uses that verdict to decide whether
 * dll.conf loads airscan at all.
 */
#include "AirscanConfig.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

namespace pagewren::test {

namespace fs = std::filesystem;

namespace {

// A name or value as sane-airscan compares them: no letter case, blanks trimmed and runs of them
// taken as one, quotes dropped.
std::string normalized(const std::string& text)
{
    // Example: '  Discovery =  "Enable" ' becomes 'discovery = enable'. A blank only turns into a
    // space when more text follows it, so leading and trailing blanks vanish.
    std::string result;
    bool blank = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"')
            continue;
        if (std::isspace(byte)) {
            blank = !result.empty();
            continue;
        }
        if (blank)
            result += ' ';
        blank = false;
        result += static_cast<char>(std::tolower(byte));
    }
    return result;
}

std::string problemIn(const fs::path& file)
{
    // A missing or unreadable file yields no lines, and so no problem.
    std::ifstream in(file);
    std::string section;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string text = normalized(line);
        // Comments are tested after normalizing, so an indented '#' still counts as one.
        if (text.empty() || text[0] == '#' || text[0] == ';')
            continue;
        const std::string where = file.string() + ":" + std::to_string(number) + ": ";
        if (text.front() == '[') {
            section = normalized(text.substr(1, text.find(']') - 1));
            continue;
        }
        const std::size_t equals = text.find('=');
        const std::string name = normalized(text.substr(0, equals));
        const std::string value =
            equals == std::string::npos ? "" : normalized(text.substr(equals + 1));
        // Any other line in [devices] is a problem, even one without '='.
        if (section == "devices")
            return where + "sane-airscan is given a device of the system's: " + line;
        if (section == "options" && ((name == "discovery" && value != "disable") ||
                                     (name == "ws-discovery" && value != "off")))
            return where + "sane-airscan's discovery is turned on: " + line;
    }
    return "";
}

} // namespace

std::string systemAirscanConfigProblem(const fs::path& system)
{
    // airscan.conf stays first and only the airscan.d entries are sorted behind it. With the
    // error_code overload, a missing airscan.d yields no entries, which leaves just the main file.
    std::vector<fs::path> files{system / "airscan.conf"};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(system / "airscan.d", error))
        files.push_back(entry.path());
    std::sort(files.begin() + 1, files.end());
    for (const fs::path& file : files)
        if (std::string problem = problemIn(file); !problem.empty())
            return problem;
    return "";
}

std::string writeQuietAirscanConfig(const fs::path& folder, const std::string& devices,
                                    const fs::path& system)
{
    const std::string problem = systemAirscanConfigProblem(system);
    fs::create_directories(folder);
    // With a problem, dll.conf is written empty so SANE loads no backend; airscan.conf is written
    // either way.
    std::ofstream(folder / "dll.conf", std::ios::trunc) << (problem.empty() ? "airscan\n" : "");
    std::ofstream(folder / "airscan.conf", std::ios::trunc)
        << "[options]\ndiscovery = disable\nws-discovery = off\n[devices]\n"
        << devices;
    return problem;
}

} // namespace pagewren::test
