/*
 * Connects the window's exitDone to quitting the event loop, queued so that quit runs only after
 * the emitting code has returned, and runs acExitExecute under Guarded when an exit signal
 * arrives.
 */
#include "app/ProgramWiring.h"

#include "app/ExceptionGuard.h"
#include "app/ExitSignals.h"
#include "app/PGWN.h"

#include <QCoreApplication>

namespace pagewren {

void WireProgram(QCoreApplication& app, TUIPGWN& window, ExitSignals& exitSignals)
{
    QObject::connect(&window, &TUIPGWN::exitDone, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&exitSignals, &ExitSignals::exitRequested, &window,
                     [&window] { Guarded([&] { window.acExitExecute(); }); });
}

} // namespace pagewren
