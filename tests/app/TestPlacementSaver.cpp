// The placement saver with a real event loop and its real thread.
#include "app/PlacementSaver.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace pagewren {
namespace {

using test::waitFor;

// The saver reads the placement through `where` and hands each write to a callback that records
// it. The callback locks `m_mutex` because it runs on the saver's own thread while the test reads
// from its thread.
class PlacementSaverTest : public ::testing::Test {
protected:
    std::vector<Placement> written() const
    {
        const std::lock_guard lock(m_mutex);
        return m_written;
    }

    Placement where{10, 20, 65, 425, 0};
    mutable std::mutex m_mutex;
    std::vector<Placement> m_written;
    std::vector<std::thread::id> m_threads;
    // Declared last, so it is built after the fields its callbacks use and destroyed before them;
    // its thread can never write into destroyed vectors.
    PlacementSaver saver{[this] { return where; },
                         [this](const Placement& placement) {
                             const std::lock_guard lock(m_mutex);
                             m_written.push_back(placement);
                             m_threads.push_back(std::this_thread::get_id());
                         }};
};

TEST_F(PlacementSaverTest, ABurstOfMovesIsWrittenOnceAfterTheWindowIsStill)
{
    for (int step = 0; step < 20; ++step) {
        where.left = step;
        saver.changed();
    }
    // Nothing is written while the moves keep coming.
    EXPECT_TRUE(written().empty());
    ASSERT_TRUE(waitFor([&] { return !saver.pending(); }));
    saver.waitForWrites();
    ASSERT_EQ(written().size(), 1U);
    // Twenty changes give one write carrying only the last value, 19.
    EXPECT_EQ(written()[0].left, 19);
    // Off the user-interface thread.
    EXPECT_NE(m_threads[0], std::this_thread::get_id());
}

TEST_F(PlacementSaverTest, AnUnchangedPlacementIsNotWrittenAgainAndFlushWritesAtOnce)
{
    // flush writes at once, without waiting for the window to be still.
    saver.flush();
    saver.waitForWrites();
    ASSERT_EQ(written().size(), 1U);

    saver.changed();
    ASSERT_TRUE(waitFor([&] { return !saver.pending(); }));
    saver.waitForWrites();
    // The placement is still 10, 20, 65, 425, 0, so the second change leads to no write.
    EXPECT_EQ(written().size(), 1U);

    where.top = 50;
    saver.changed();
    saver.flush();
    // flush clears the pending change at once instead of leaving it to the timer.
    EXPECT_FALSE(saver.pending());
    saver.waitForWrites();
    ASSERT_EQ(written().size(), 2U);
    EXPECT_EQ(written()[1].top, 50);
}

} // namespace
} // namespace pagewren
