#pragma once

class QCoreApplication;

namespace pagewren {

class ExitSignals;
class TUIPGWN;

// What ends the program, wired the same way in main and in the tests: the end of Exit quits the
// event loop, and SIGTERM and SIGINT run Exit.
void WireProgram(QCoreApplication& app, TUIPGWN& window, ExitSignals& exitSignals);

} // namespace pagewren
