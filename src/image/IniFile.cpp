#include "image/IniFile.h"

#include "platform/Files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#include <system_error>
#else
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pagewren {

namespace {

std::string_view trim(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Longer lines are cut here: no real setting needs more, and memory stays bounded whatever the
// file holds.
constexpr std::size_t kMaxLine = 64 * 1024;

// Reads a file as the image files are read: only a regular file (a pipe could make the reader
// wait for a writer for ever, a device such as /dev/zero never ends), opened without blocking,
// and never more than the cap.
class FileReader {
public:
    FileReader(const std::string& path, std::size_t cap) : m_left(cap)
    {
#ifdef _WIN32
        const std::filesystem::path file = FilePath(path);
        m_in.open(file, std::ios::binary);
        std::error_code error;
        m_open = m_in && std::filesystem::is_regular_file(file, error) &&
                 std::filesystem::file_size(file, error) <= cap && !error;
#else
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat info {};
        m_open = m_fd >= 0 && ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode) &&
                 static_cast<std::uintmax_t>(info.st_size) <= cap;
#endif
    }
    ~FileReader()
    {
#ifndef _WIN32
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isOpen() const
    {
        return m_open;
    }

    // The next byte, or -1 at the end of the file, on an error or once the cap is used up.
    int next()
    {
        if (m_position == m_filled && !fill())
            return -1;
        return static_cast<unsigned char>(m_buffer[m_position++]);
    }

private:
    bool fill()
    {
        if (!m_open || m_left == 0)
            return false;
        const std::size_t want = std::min(m_buffer.size(), m_left);
#ifdef _WIN32
        m_in.read(m_buffer.data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::ptrdiff_t>(m_in.gcount());
#else
        ssize_t got = 0;
        do {
            got = ::read(m_fd, m_buffer.data(), want);
        } while (got < 0 && errno == EINTR);
#endif
        if (got <= 0)
            return false;
        m_filled = static_cast<std::size_t>(got);
        m_position = 0;
        m_left -= m_filled;
        return true;
    }

#ifdef _WIN32
    std::ifstream m_in;
#else
    int m_fd = -1;
#endif
    bool m_open = false;
    std::size_t m_left;
    std::array<char, 16 * 1024> m_buffer{};
    std::size_t m_filled = 0;
    std::size_t m_position = 0;
};

// The next line without its line end, at most kMaxLine characters of it; false at the end.
bool nextLine(FileReader& in, std::string& line)
{
    line.clear();
    int c = in.next();
    if (c < 0)
        return false;
    for (; c >= 0 && c != '\n'; c = in.next()) {
        if (line.size() < kMaxLine)
            line.push_back(static_cast<char>(c));
    }
    return true;
}

bool sameName(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

IniFile::IniFile(std::string path) : m_path(std::move(path)) {}

std::optional<std::string> IniFile::ReadString(const std::string& Section,
                                               const std::string& Key) const
{
    FileReader in(m_path, kMaxFileBytes);
    if (!in.isOpen())
        return std::nullopt;
    std::string line;
    bool first = true;
    bool inSection = false;
    bool sectionSeen = false;
    while (nextLine(in, line)) {
        std::string_view text = line;
        if (first && text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3); // UTF-8 byte order mark
        first = false;
        text = trim(text);
        if (text.starts_with('[')) {
            if (sectionSeen)
                return std::nullopt; // only the first section of that name counts
            const std::size_t close = text.find(']');
            const std::string_view name =
                trim(text.substr(1, close == std::string_view::npos ? text.npos : close - 1));
            inSection = sameName(name, Section);
            sectionSeen = inSection;
            continue;
        }
        if (!inSection || text.empty() || text.front() == ';')
            continue;
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || !sameName(trim(text.substr(0, equals)), Key))
            continue;
        std::string_view value = trim(text.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

int IniFile::ReadInteger(const std::string& Section, const std::string& Key, int Default) const
{
    const std::optional<std::string> value = ReadString(Section, Key);
    if (!value || value->empty())
        return Default;
    std::string_view digits = *value;
    const bool plus = digits.front() == '+';
    if (plus)
        digits.remove_prefix(1);
    if (digits.empty() || (plus && digits.front() == '-'))
        return Default;
    int result = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, result);
    if (error != std::errc() || stop != end)
        return Default;
    return result;
}

} // namespace pagewren
