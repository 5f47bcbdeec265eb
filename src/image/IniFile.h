#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pagewren {

// Reads values from an INI file by the rules Windows applies: section and key names compared
// without regard to letter case, names and values trimmed, a value in matching quotes taken
// without them, only the first section of a name searched. A file that cannot be read has no
// values, nor has anything but a regular file (a pipe or a device is never waited on or read) or a
// file larger than kMaxFileBytes.
class IniFile {
public:
    explicit IniFile(std::string path);

    // Larger files have no values: a resolution file holds a few lines.
    static constexpr std::size_t kMaxFileBytes = std::size_t{8} << 20;

    // The value of Key in Section; nullopt when the file, the section or the key is missing.
    std::optional<std::string> ReadString(const std::string& Section, const std::string& Key) const;

    // A decimal integer value (optional sign, digits, within 32 bits); Default when the value is
    // missing or not such an integer.
    int ReadInteger(const std::string& Section, const std::string& Key, int Default) const;

private:
    std::string m_path;
};

} // namespace pagewren
