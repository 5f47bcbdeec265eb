/*
 * Finds the user's folders from environment variables read through the given Environment, with the
 * password database and fixed names behind them. Every candidate goes through usableFolder, so an
 * empty, relative or root path counts as unset and the next source is tried. home falls back to
 * temp, and desktop and settings are built on home and configHome.
 */
#include "platform/XdgFolders.h"

#include "platform/Environment.h"
#include "platform/Files.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace pagewren {

namespace {

constexpr std::uintmax_t kMaxUserDirsBytes = 64 * 1024;

// An absolute path without trailing separators; "" for anything unusable, the root included.
std::string usableFolder(std::string path)
{
#ifdef _WIN32
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    // A drive path such as "C:\x", or a network path starting with two separators; anything else
    // is refused.
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && separator(path[2]);
    const bool network = path.size() >= 2 && separator(path[0]) && separator(path[1]);
    if (!drive && !network)
        return {};
    while (path.size() > 3 && separator(path.back()))
        path.pop_back();
    // A bare drive root such as "C:\" is three characters long and is refused here too.
    return path.size() <= 3 || (network && path.size() <= 2) ? std::string() : path;
#else
    if (path.empty() || path.front() != '/')
        return {};
    // For example "/home/u//" becomes "/home/u", while "///" shrinks to "/" and is refused.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path == "/" ? std::string() : path;
#endif
}

} // namespace

XdgFolders::XdgFolders(const Environment& environment) : m_environment(environment) {}

std::string XdgFolders::home() const
{
    if (auto home = usableFolder(m_environment.variable("HOME")); !home.empty())
        return home;
#ifndef _WIN32
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) {
        if (auto home = usableFolder(entry->pw_dir); !home.empty())
            return home;
    }
#endif
    // With no usable home from the environment or the password database, the temporary folder
    // stands in.
    return temp();
}

std::string XdgFolders::desktop() const
{
    // user-dirs.dirs as xdg-user-dirs writes it: XDG_DESKTOP_DIR="$HOME/name" or "/path", the
    // name shell-escaped; the last such line counts. Read here byte for byte rather than through
    // Qt, which would turn a folder name that is not UTF-8 into another name.
    const std::string userDirs = configHome() + "/user-dirs.dirs";
    std::error_code error;
    // Only a file of a sensible size: a pipe or a device there must not stop the program.
    const bool readable =
        std::filesystem::is_regular_file(FilePath(userDirs), error) &&
        std::filesystem::file_size(FilePath(userDirs), error) <= kMaxUserDirsBytes && !error;
    std::ifstream in;
    if (readable)
        in.open(FilePath(userDirs), std::ios::binary);
    std::string line;
    std::string found;
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
    // When the file was not opened, the first getline fails and found stays empty.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.starts_with(kKey))
            continue;
        std::string_view value = std::string_view(line).substr(kKey.size());
        // Quotes are stripped only when both ends have one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string path;
        if (value.starts_with("$HOME")) {
            path = home();
            value.remove_prefix(5);
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            path += value[i];
        }
        found = std::move(path);
    }
    if (auto desktop = usableFolder(found); !desktop.empty())
        return desktop;
    // Also reached when the line's path is relative or the root.
    return home() + "/Desktop";
}

std::string XdgFolders::temp() const
{
    if (auto temp = usableFolder(m_environment.variable("TMPDIR")); !temp.empty())
        return temp;
#ifdef _WIN32
    std::error_code error;
    return usableFolder(PathText(std::filesystem::temp_directory_path(error)));
#else
    return "/tmp";
#endif
}

std::string XdgFolders::configHome() const
{
    if (auto config = usableFolder(m_environment.variable("XDG_CONFIG_HOME")); !config.empty())
        return config;
    // With XDG_CONFIG_HOME unset or unusable, .config under the home found above.
    return home() + "/.config";
}

std::string XdgFolders::settings() const
{
    return configHome() + "/pagewren";
}

} // namespace pagewren
