#pragma once

#include <exception>
#include <functional>
#include <string>

namespace pagewren {

// The application's title, the caption of the box of an escaped exception. Windows keep their
// own captions: Qt would append a display name to every one of them.
inline constexpr char kApplicationTitle[] = "Pagewren Utility";

// Shows the text of an exception that escaped an event handler. The default is an error box
// captioned with the application's title; tests put a recorder in its place.
using ExceptionBox = std::function<void(const std::string& text)>;

// Replaces the box for the whole process; an empty function restores the default.
void SetExceptionBox(ExceptionBox box);
void ShowException(const std::string& text);

// Runs a handler; an exception leaving it is shown and goes no further, so the program goes on
// in the state the handler had reached.
template <typename Handler>
void Guarded(Handler&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error.what());
    } catch (...) {
        ShowException("An unknown error occurred.");
    }
}

} // namespace pagewren
