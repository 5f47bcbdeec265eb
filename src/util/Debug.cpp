/*
 * Writes trace lines tagged with a local date-time stamp to a replaceable sink, or to stderr when
 * no sink is set. TraceLine marks a start point, and TraceLineElapsed reports the time since the
 * last such mark. The mark is a wall-clock time or a steady counter, depending on the hooks'
 * timing mode. All state, hooks included, sits in one static object behind a mutex. SetTraceHooks
 * replaces the hooks and clears both start marks.
 */
#include "util/Debug.h"

#include <QLocale>
#include <QString>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace pagewren {

std::string TraceLogFileName = "Vellumark.log";

namespace {

using namespace std::chrono;

struct TraceState {
    std::mutex mutex;
    TraceHooks hooks;
    system_clock::time_point clockStart;
    bool clockStarted = false;
    steady_clock::time_point counterStart; // counter 0 until the first TraceLine
};

// Trace lines may come from any thread while someone diagnoses, so the state is locked.
TraceState& state()
{
    // A function-local static is built on first use, so tracing works even from other static
    // initialisers.
    static TraceState instance;
    return instance;
}

system_clock::time_point wallNow(const TraceHooks& hooks)
{
    return hooks.wallClock ? hooks.wallClock() : system_clock::now();
}

steady_clock::time_point counterNow(const TraceHooks& hooks)
{
    return hooks.counter ? hooks.counter() : steady_clock::now();
}

std::string twoDigits(int value)
{
    // Keeps only the last two digits: 7 gives "07" and 123 gives "23".
    return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string threeDigits(int value)
{
    // 45 gives "0" + "45" = "045".
    return std::to_string(value / 100 % 10) + twoDigits(value % 100);
}

// "hh:nn:ss zzz" of a time of day or a duration (hours wrap at 24, as for a time of day).
std::string clockText(milliseconds time)
{
    const auto ms = time.count();
    // 3,723,456 ms gives 1 hour, 62 % 60 = 2 minutes, 3,723 % 60 = 3 seconds and 456 ms, so
    // "01:02:03 456".
    return twoDigits(static_cast<int>(ms / 3'600'000 % 24)) + ":" +
           twoDigits(static_cast<int>(ms / 60'000 % 60)) + ":" +
           twoDigits(static_cast<int>(ms / 1000 % 60)) + " " +
           threeDigits(static_cast<int>(ms % 1000));
}

std::tm localParts(system_clock::time_point time, milliseconds& millisecond)
{
    // The fraction is split off first because time_t holds whole seconds only.
    const auto seconds = floor<std::chrono::seconds>(time);
    millisecond = duration_cast<milliseconds>(time - seconds);
    const std::time_t whole = system_clock::to_time_t(seconds);
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &whole);
#else
    localtime_r(&whole, &parts);
#endif
    return parts;
}

// "dd.mm.yy hh:nn:ss zzz" in local time.
std::string stampText(system_clock::time_point time)
{
    milliseconds millisecond{};
    const std::tm parts = localParts(time, millisecond);
    // tm_mon counts from 0 and tm_year from 1900, and the year is cut to two digits.
    return twoDigits(parts.tm_mday) + "." + twoDigits(parts.tm_mon + 1) + "." +
           twoDigits((parts.tm_year + 1900) % 100) + " " +
           clockText(hours(parts.tm_hour) + minutes(parts.tm_min) + seconds(parts.tm_sec) +
                     millisecond);
}

// Milliseconds with two decimals and the user's group and decimal separators, e.g. "1,234.57".
std::string millisecondsText(steady_clock::duration elapsed)
{
    const auto ms = duration_cast<duration<long double, std::milli>>(elapsed).count();
    QLocale locale;
    // Group separators are forced on, so a locale that leaves them out still shows "1,234.57".
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<double>(ms), 'f', 2).toStdString();
}

void sendLine(const TraceHooks::Sink& sink, const std::string& line)
{
    // The sink is called after the caller has released the mutex, so a sink may itself trace
    // without deadlocking.
    if (sink) {
        sink(line);
        return;
    }
    const std::string text = line + '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace

void RemoveStaleTraceLog()
{
    // Only a regular file or a link of that name is removed. A folder is left in place, and a
    // failure is ignored.
    if (TraceLogFileName.empty())
        return;
    std::error_code error;
    const auto type = std::filesystem::symlink_status(TraceLogFileName, error).type();
    if (!error && (type == std::filesystem::file_type::regular ||
                   type == std::filesystem::file_type::symlink))
        std::filesystem::remove(TraceLogFileName, error);
}

void TraceLine(const std::string& Tag, const std::string& Message)
{
    auto& trace = state();
    std::string line;
    TraceHooks::Sink sink;
    {
        const std::lock_guard lock(trace.mutex);
        const auto now = wallNow(trace.hooks);
        // Each TraceLine moves the start, so elapsed times count from the most recent TraceLine
        // only.
        if (trace.hooks.timing == TraceTiming::Counter) {
            trace.counterStart = counterNow(trace.hooks);
        } else {
            trace.clockStart = now;
            trace.clockStarted = true;
        }
        line = "[" + Tag + "][" + stampText(now) + "] " + Message;
        sink = trace.hooks.sink;
    }
    sendLine(sink, line);
}

void TraceLineElapsed(const std::string& Tag, const std::string& Message)
{
    auto& trace = state();
    std::string line;
    TraceHooks::Sink sink;
    {
        const std::lock_guard lock(trace.mutex);
        const auto now = wallNow(trace.hooks);
        std::string elapsed;
        if (trace.hooks.timing == TraceTiming::Counter) {
            elapsed = millisecondsText(counterNow(trace.hooks) - trace.counterStart) + " ms";
        } else if (trace.clockStarted) {
            // Clamped at zero so that a wall clock set back shows "00:00:00 000" rather than a
            // negative time.
            elapsed = clockText(std::max(duration_cast<milliseconds>(now - trace.clockStart),
                                         milliseconds::zero()));
        } else {
            // Measured from date-time 0, which is midnight: the time of day.
            milliseconds millisecond{};
            // Applies after SetTraceHooks too, since that clears clockStarted until the next
            // TraceLine.
            const std::tm parts = localParts(now, millisecond);
            elapsed = clockText(hours(parts.tm_hour) + minutes(parts.tm_min) +
                                seconds(parts.tm_sec) + millisecond);
        }
        line = "[" + Tag + "][" + stampText(now) + "][" + elapsed + "] " + Message;
        sink = trace.hooks.sink;
    }
    sendLine(sink, line);
}

void SetTraceHooks(TraceHooks hooks)
{
    auto& trace = state();
    const std::lock_guard lock(trace.mutex);
    trace.hooks = std::move(hooks);
    // A start from the old clock would not compare with the new hooks' clock, so both marks are
    // cleared.
    trace.clockStart = {};
    trace.clockStarted = false;
    trace.counterStart = {};
}

} // namespace pagewren
