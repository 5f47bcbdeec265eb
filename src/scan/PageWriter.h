#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pagewren {

class Bitmap;

// Writes scanned pages into their folder on a thread of its own, one at a time in the order
// given. Each page is written as a PackBits TIFF under its partial name and flushed, then gets
// the first free page name from its number on, and the folder is flushed: a page is complete
// under its name or not there, and no page ever replaces another.
//
// Threads: write, pending and the destructor belong to one thread (the session's); waitForRoom
// may be called from any thread. done runs on the writer's thread.
class PageWriter {
public:
    struct Written {
        // The page's file; "" when it could not be written.
        std::string path;
        std::int64_t number = 0;
        // Why the page was not written.
        std::string error;
    };
    using Done = std::function<void(const Written&)>;

    // capacity: pages held in memory before waitForRoom makes the scanner wait.
    explicit PageWriter(std::size_t capacity = 2);
    // Writes every page still queued, then ends: nothing the scanner delivered is dropped.
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // Queues a page for folder (created, one level, when missing; it ends in a separator),
    // numbered from firstNumber on, and returns at once.
    void write(std::unique_ptr<Bitmap> page, std::string folder, std::int64_t firstNumber,
               Done done);
    // Pages queued or being written.
    std::size_t pending() const;
    // Waits at most timeout until fewer than capacity pages are pending; true when so.
    bool waitForRoom(std::chrono::milliseconds timeout) const;
    // Waits at most timeout until every page given is written; true when so.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

    // Writes one page as described above and returns its path; throws Error on failure.
    static std::string WritePage(const Bitmap& page, const std::string& folder,
                                 std::int64_t& number);

private:
    struct Job {
        std::unique_ptr<Bitmap> page;
        std::string folder;
        std::int64_t number;
        Done done;
    };

    void run();

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Job> m_queue;
    std::size_t m_busy = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace pagewren
