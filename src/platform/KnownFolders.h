#pragma once

#include "platform/SpecialFolders.h"

namespace pagewren {

// The user's folders as the Windows shell knows them: the desktop and the profile from the known
// folders, the temporary folder of GetTempPath, the settings in "%APPDATA%\Pagewren". Paths are
// UTF-8 with "\" as the separator.
class KnownFolders final : public SpecialFolders {
public:
    std::string desktop() const override;
    std::string temp() const override;
    std::string settings() const override;
    std::string home() const override;
};

} // namespace pagewren
