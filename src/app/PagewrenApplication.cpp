/*
 * Passes each event delivery through Guarded, so an exception escaping a handler does not end the
 * program.
 */
#include "app/PagewrenApplication.h"

#include "app/ExceptionGuard.h"

namespace pagewren {

PagewrenApplication::PagewrenApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool PagewrenApplication::notify(QObject* receiver, QEvent* event)
{
    // Stays false when the handler throws, so a failed delivery reports the event as unhandled.
    bool handled = false;
    Guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace pagewren
