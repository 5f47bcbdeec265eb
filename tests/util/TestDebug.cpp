/*
 * Tests the trace-line formatter and the removal of a stale trace log. TraceTest installs hooks
 * that collect each line in a vector and make the wall clock and the steady counter return fields
 * the test moves by hand, so every timestamp is fixed. TearDown clears the hooks and restores the
 * default locale saved when the fixture was built. Elapsed times count from the last TraceLine, or
 * from counter zero or midnight when none has come yet, and use the default locale's separators.
 * StaleLogTest checks that only a plain Vellumark.log file in the current folder is removed.
 */
#include "util/Debug.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::steady_clock;
using std::chrono::system_clock;

// 23 October 2009 in local time, at the given time of day.
system_clock::time_point localTime(int hour, int minute, int second, int millisecond)
{
    // tm_year counts from 1900 and tm_mon from 0, so month 9 is October; tm_isdst -1 lets mktime
    // decide on daylight time, so the result is that local time in any zone.
    std::tm parts{};
    parts.tm_year = 2009 - 1900;
    parts.tm_mon = 9;
    parts.tm_mday = 23;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    // mktime works in whole seconds, so the milliseconds are added afterwards: localTime(14, 5, 9,
    // 123) is 14:05:09.123.
    return system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(millisecond);
}

// Lines go to a list; both clocks return what the test puts in front of them.
class TraceTest : public ::testing::Test {
protected:
    // The lambdas capture this and read wall and counter only when a line is written, so a test
    // moves time by assigning those fields between trace calls.
    void use(TraceTiming timing)
    {
        TraceHooks hooks;
        hooks.sink = [this](const std::string& line) { lines.push_back(line); };
        hooks.wallClock = [this] { return wall; };
        hooks.counter = [this] { return counter; };
        hooks.timing = timing;
        SetTraceHooks(std::move(hooks));
    }
    void TearDown() override
    {
        // Clears the hooks so that no captured list or fake clock outlives the fixture they point
        // into.
        SetTraceHooks({});
        QLocale::setDefault(m_locale);
    }

    std::vector<std::string> lines;
    system_clock::time_point wall = localTime(14, 5, 9, 123);
    steady_clock::time_point counter{};

private:
    // A default-constructed QLocale copies the default locale when the fixture is built, before
    // any test changes it.
    QLocale m_locale;
};

TEST_F(TraceTest, CounterLinesShowMillisecondsSinceTheLastTraceLine)
{
    use(TraceTiming::Counter);
    QLocale::setDefault(QLocale::c());
    counter = steady_clock::time_point(5s);
    TraceLineElapsed("scan", "before any start"); // measured from counter 0
    // The hour before the start is not counted, since TraceLine resets the reference point.
    counter += 1h;
    TraceLine("scan", "start");
    counter += 1234567us;
    wall = localTime(14, 5, 10, 358);
    TraceLineElapsed("scan", "page 1");
    counter += 1000us;
    TraceLineElapsed("scan", "page 2"); // still from the same start
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[scan][23.10.09 14:05:09 123][5,000.00 ms] before any start",
                         "[scan][23.10.09 14:05:09 123] start",
                         "[scan][23.10.09 14:05:10 358][1,234.57 ms] page 1",
                         "[scan][23.10.09 14:05:10 358][1,235.57 ms] page 2",
                     }));
}

// 1,234,567,891 µs is 1,234,567.891 ms, shown as .89 with each locale's group and decimal marks,
// while the date part keeps the same format in both locales.
TEST_F(TraceTest, MillisecondsUseTheUsersSeparators)
{
    struct Case {
        QLocale locale;
        std::string expected;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates),
         "[t][23.10.09 14:05:09 123][1,234,567.89 ms] m"},
        {QLocale(QLocale::German, QLocale::Germany),
         "[t][23.10.09 14:05:09 123][1.234.567,89 ms] m"},
    };
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        // counter keeps growing across rounds, but each round's TraceLine sets a new start, so
        // both rounds show the same amount.
        use(TraceTiming::Counter);
        TraceLine("t", "start");
        counter += 1234567891us;
        TraceLineElapsed("t", "m");
        EXPECT_EQ(lines.back(), c.expected);
    }
}

TEST_F(TraceTest, ClockLinesShowTheElapsedTime)
{
    use(TraceTiming::Clock);
    TraceLineElapsed("t", "before any start"); // measured from midnight
    TraceLine("t", "start");
    wall = localTime(15, 7, 10, 246);
    TraceLineElapsed("t", "later");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[t][23.10.09 14:05:09 123][14:05:09 123] before any start",
                         "[t][23.10.09 14:05:09 123] start",
                         "[t][23.10.09 15:07:10 246][01:02:01 123] later",
                     }));
}

// No hooks are installed, so the line takes the default path with a real timestamp; only the tag
// prefix and the message ending are checked.
TEST_F(TraceTest, DefaultSinkIsStandardError)
{
    ::testing::internal::CaptureStderr();
    TraceLine("tag", "to stderr");
    const auto output = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(output.starts_with("[tag][")) << output;
    EXPECT_TRUE(output.ends_with("] to stderr\n")) << output;
}

class StaleLogTest : public test::HomeTest {};

// Bare names refer to the current folder, while the copy under home.home() lies elsewhere and must
// survive; the second call, with nothing to remove, must not fail or touch other files.
TEST_F(StaleLogTest, RemovesOnlyTheLogFileInTheCurrentFolder)
{
    test::writeFile("Vellumark.log", "old");
    test::writeFile("other.log", "keep");
    test::writeFile(home.home() / "Vellumark.log", "elsewhere");
    RemoveStaleTraceLog();
    EXPECT_FALSE(fs::exists("Vellumark.log"));
    EXPECT_TRUE(fs::exists("other.log"));
    EXPECT_TRUE(fs::exists(home.home() / "Vellumark.log"));
    RemoveStaleTraceLog(); // nothing there: nothing happens
    EXPECT_TRUE(fs::exists("other.log"));
}

#ifndef _WIN32 // links
// A folder by that name is kept with its contents, and a link by that name is removed as a link
// while its target file stays.
TEST_F(StaleLogTest, NeverRemovesAFolderOrALinksTarget)
{
    fs::create_directories("Vellumark.log/inside");
    RemoveStaleTraceLog();
    EXPECT_TRUE(fs::exists("Vellumark.log/inside"));
    fs::remove_all("Vellumark.log");

    test::writeFile(home.home() / "target.log", "keep");
    fs::create_symlink(home.home() / "target.log", "Vellumark.log");
    RemoveStaleTraceLog();
    EXPECT_FALSE(fs::is_symlink("Vellumark.log"));
    EXPECT_TRUE(fs::exists(home.home() / "target.log"));
}
#endif

} // namespace
} // namespace pagewren
