#pragma once

#include <string>
#include <string_view>

namespace pagewren {

// Windows takes every path and text through its wide (UTF-16) API; our strings are UTF-8 there.

// UTF-16 of UTF-8 text; invalid sequences become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
// UTF-8 of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view text);
// True when text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// A UTF-8 path for the wide file API: "/" becomes "\", and a full path too long for the classic
// limit of 260 characters is given the "\\?\" form, which has no such limit.
std::wstring WidePath(std::string_view path);
// The path of the wide file API back in our form, without a "\\?\" prefix.
std::string PathFromWide(std::wstring_view path);

} // namespace pagewren
