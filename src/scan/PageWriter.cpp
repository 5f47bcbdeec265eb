/*
 * Writes pages on a background thread that takes jobs from a deque guarded by one mutex. It writes
 * each page with the lock released and reports the outcome through the job's done callback. A
 * single condition variable carries every change: new work, a finished page, and stopping. The
 * writer thread, waitForRoom and waitUntilIdle all wait on it, so every change must notify all of
 * them. The job being written is counted in m_busy, so pending covers it after it leaves the
 * queue. WritePage finds a free number, saves the page under its partial name, then renames it
 * without replacing an existing file.
 */
#include "scan/PageWriter.h"

#include "image/Bitmap.h"
#include "image/PackBitsTiff.h"
#include "platform/Files.h"
#include "util/Error.h"
#include "util/JobFiles.h"

#include <filesystem>
#include <limits>
#include <system_error>

namespace pagewren {

namespace fs = std::filesystem;

PageWriter::PageWriter(std::size_t capacity)
    : m_capacity(capacity == 0 ? 1 : capacity), m_thread([this] { run(); })
{
}

PageWriter::~PageWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock so that run's wait predicate cannot miss it between its test and its
        // sleep.
        m_stopping = true;
    }
    m_changed.notify_all();
    // run returns only once the queue is empty, so this join waits until every queued page has
    // been written.
    m_thread.join();
}

void PageWriter::write(std::unique_ptr<Bitmap> page, std::string folder, std::int64_t firstNumber,
                       Done done)
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back({std::move(page), std::move(folder), firstNumber, std::move(done)});
    }
    // notify_all and not notify_one: the same variable may also have waitForRoom or waitUntilIdle
    // callers asleep on it, and one wake-up could reach them instead of the writer.
    m_changed.notify_all();
}

std::size_t PageWriter::pending() const
{
    const std::lock_guard lock(m_mutex);
    // A page taken from the queue still counts through m_busy. For example, one page that is being
    // written gives 0 + 1 = 1.
    return m_queue.size() + m_busy;
}

bool PageWriter::waitForRoom(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout,
                              [this] { return m_queue.size() + m_busy < m_capacity; });
}

bool PageWriter::waitUntilIdle(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_queue.empty() && m_busy == 0; });
}

void PageWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // The predicate held, so an empty queue here means m_stopping is set. Pages queued before
        // stopping are still written first.
        if (m_queue.empty())
            return; // stopping, and everything is written
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        // m_busy is raised before the unlock, so at no moment is the page outside both the queue
        // and the count.
        ++m_busy;
        lock.unlock();

        Written written;
        written.number = job.number;
        try {
            // number is passed by reference and WritePage moves it past taken names, so done sees
            // the number actually used.
            written.path = WritePage(*job.page, job.folder, written.number);
        } catch (const std::exception& error) {
            written.error = error.what();
        }
        // The bitmap is freed before m_busy drops, so its memory is gone by the time waitForRoom
        // reports room.
        job.page.reset();
        try {
            if (job.done)
                job.done(written);
        } catch (...) {
            // The owner's handler failing must not end the writer.
        }

        lock.lock();
        --m_busy;
        m_changed.notify_all();
    }
}

std::string PageWriter::WritePage(const Bitmap& page, const std::string& folder,
                                  std::int64_t& number)
{
    constexpr std::int64_t kLast = std::numeric_limits<std::int32_t>::max();
    const auto nextFree = [&] {
        std::error_code ec;
        // A partial page another run left behind may be a whole page: never write over it.
        while (fs::exists(folder + JobFiles::PageName(number), ec) ||
               fs::exists(folder + JobFiles::PartialPageName(number), ec)) {
            // Tested before the increment, so number never exceeds the int32 maximum.
            if (number >= kLast)
                throw Error("There is no free page number left in " + folder);
            ++number;
        }
    };
    std::error_code ec;
    // folder ends in a separator, so parent_path of "scans/job/" is "scans/job", the folder
    // itself. Only that one level is created. Errors are held in ec, and a missing folder then
    // shows up when saving.
    const fs::path folderPath = fs::path(folder).parent_path();
    if (!fs::exists(folderPath, ec))
        fs::create_directory(folderPath, ec);
    nextFree();

    // Written aside first: a page never appears half written under its name, and the rename
    // never replaces a page that appeared meanwhile.
    const std::string partial = folder + JobFiles::PartialPageName(number);
    try {
        SavePackBitsTiff(page, partial);
        for (;;) {
            const std::string fileName = folder + JobFiles::PageName(number);
            bool renamed = false;
            try {
                // A false result means a file took the name first. nextFree then moves on and the
                // loop tries the next free name.
                renamed = RenameWithoutReplacing(partial, fileName);
            } catch (const std::system_error& error) {
                throw Error("Could not save the page as " + fileName + ": " +
                            error.code().message());
            }
            if (renamed) {
                // The new name survives a power cut only once the folder is on the disk.
                SyncFolder(folderPath.string());
                return fileName;
            }
            nextFree();
        }
    } catch (...) {
        // Whatever failed, the partial file is removed before the error goes on. Errors from the
        // removal itself stay in ec.
        fs::remove(partial, ec);
        throw;
    }
}

} // namespace pagewren
