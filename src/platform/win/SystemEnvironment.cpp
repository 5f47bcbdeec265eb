/*
 * Reads one environment variable through the wide API and returns it as UTF-8, growing the buffer
 * until the value fits. An unset variable and an empty one both give an empty string.
 */
#include "platform/SystemEnvironment.h"

#include "platform/win/WideText.h"

#include <windows.h>

namespace pagewren {

std::string SystemEnvironment::variable(const std::string& name) const
{
    const std::wstring wideName = WideFromUtf8(name);
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                       static_cast<DWORD>(value.size()));
        if (length == 0)
            return {};
        // A value that fits reports its length without the NUL, so it is below the buffer size.
        if (length < value.size()) {
            value.resize(length);
            return Utf8FromWide(value);
        }
        value.resize(length); // too small: length is the size needed, the NUL included
    }
}

} // namespace pagewren
