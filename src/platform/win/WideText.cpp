/*
 * Converts between our UTF-8 strings and the UTF-16 of the Windows wide API, and shapes paths for
 * the file API. WidePath gives long absolute paths the "\\?\" or "\\?\UNC\" form, and PathFromWide
 * strips either one, so paths come back in the form callers use, with backslashes.
 */
#include "platform/win/WideText.h"

#include <climits>
#include <cwctype>

#include <windows.h>

namespace pagewren {

std::wstring WideFromUtf8(std::string_view text)
{
    // The conversion API takes an int length and rejects zero, so both cases give an empty result
    // here.
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    // The first call, without a buffer, returns the number of UTF-16 units needed; the second
    // fills exactly that many, with no NUL counted since the length is explicit.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8FromWide(std::wstring_view text)
{
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

bool IsUtf8(std::string_view text)
{
    if (text.empty())
        return true;
    if (text.size() > INT_MAX)
        return false;
    // With MB_ERR_INVALID_CHARS an invalid sequence makes the count zero instead of becoming
    // U+FFFD.
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0) > 0;
}

std::wstring WidePath(std::string_view path)
{
    std::wstring wide = WideFromUtf8(path);
    for (wchar_t& c : wide) {
        if (c == L'/')
            c = L'\\';
    }
    // Folders must leave room for an 8.3 name within the classic limit. Only a full path takes
    // the long form: a relative one may be a name to be joined to a folder.
    constexpr std::size_t kClassicLimit = MAX_PATH - 12;
    const bool absolute =
        (wide.size() >= 3 && std::iswalpha(wide[0]) && wide[1] == L':' && wide[2] == L'\\') ||
        wide.starts_with(LR"(\\)");
    // Example: the limit is 248, so a 250-character "C:\..." path is resolved and prefixed, while
    // a 100-character one is returned as it is.
    if (wide.size() < kClassicLimit || !absolute || wide.starts_with(LR"(\\?\)"))
        return wide;
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return wide;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return wide;
    full.resize(length);
    if (full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)"))
        return full;
    // "\\server\share\x" becomes "\\?\UNC\server\share\x".
    if (full.starts_with(LR"(\\)"))
        return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

std::string PathFromWide(std::wstring_view path)
{
    if (path.starts_with(LR"(\\?\UNC\)"))
        return "\\\\" + Utf8FromWide(path.substr(8));
    if (path.starts_with(LR"(\\?\)"))
        return Utf8FromWide(path.substr(4));
    return Utf8FromWide(path);
}

} // namespace pagewren
