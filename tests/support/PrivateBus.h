#pragma once

namespace pagewren::test {

// A session bus of our own for the whole test process: Qt connects to the session bus once and
// keeps that connection, so every test in the process must share it. It has no service files,
// so nothing is ever activated on it.
class PrivateBus {
public:
    // Starts the bus on first use and points DBUS_SESSION_BUS_ADDRESS at it.
    static void ensureRunning();
};

} // namespace pagewren::test
