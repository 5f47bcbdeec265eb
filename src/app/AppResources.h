#pragma once

namespace pagewren {

// Registers the program's pictures (tray images, icon); the library is static, so this is not
// done at load time. Safe to call more than once.
void InitAppResources();

} // namespace pagewren
