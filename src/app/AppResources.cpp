#include "app/AppResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace pagewren {

void InitAppResources()
{
    static const bool done = (initResources(), true);
    (void)done;
}

} // namespace pagewren
