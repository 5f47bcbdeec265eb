/*
 * The running executable's path, read through the wide module-name API and returned as UTF-8
 * without a long-path prefix, and the program version built into it.
 */
#include "platform/BuildInfo.h"

#include "platform/Version.h"
#include "platform/win/WideText.h"

#include <windows.h>

namespace pagewren {

std::string BuildInfo::executablePath() const
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A length equal to the buffer size means the name was cut short, so only a shorter length
        // is the whole name.
        if (length < path.size()) {
            path.resize(length);
            return PathFromWide(path);
        }
        path.resize(path.size() * 2); // cut short: try a larger buffer
    }
}

std::string BuildInfo::version() const
{
    return kProgramVersion;
}

} // namespace pagewren
