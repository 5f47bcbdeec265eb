/*
 * Chooses the process-wide registry at compile time: a function-local static WindowsRegistry on
 * Windows, and RegistryStore's singleton elsewhere.
 */
#include "settings/Registry.h"

#ifdef _WIN32
#include "settings/WindowsRegistry.h"
#else
#include "settings/RegistryStore.h"
#endif

namespace pagewren {

Registry& Registry::system()
{
#ifdef _WIN32
    static WindowsRegistry registry;
    return registry;
#else
    return RegistryStore::system();
#endif
}

} // namespace pagewren
