/*
 * Runs a fixed set of worker threads that take queued pages under one mutex, write each page's
 * copy outside it, and record a Made entry per page. finish() pauses the workers until none is
 * converting, takes its pages out of the queue and runs a PageCompressor whose per-page callback
 * reuses a Made entry whose page and copy files are unchanged, and otherwise converts the page at
 * once. Pausing is a counter: workers take nothing while it is above zero. clear() bumps a job
 * number so that results finishing later are not remembered. Copy names folded to lower case keep
 * two workers from writing one file at once.
 */
#include "pdf/BackgroundConverter.h"

#include "image/Bitmap.h"
#include "image/DWImage.h"
#include "image/ImageFile.h"
#include "pdf/CleanCopy.h"
#include "pdf/DirectJpegCopy.h"
#include "util/JobFiles.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include "platform/win/WideText.h"

#include <windows.h>
#else
#include <sys/stat.h>
#endif

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pagewren {

namespace {

// Names that differ only in letter case are one file on some file systems.
std::string folded(std::string name)
{
    // Only ASCII letters are folded; every other byte stays as it is.
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// Each worker calls this on its own thread before taking pages.
void lowerPriority(BackgroundConverter::Priority priority)
{
#ifdef __linux__
    // Linux keeps the policy and the nice value per thread: only this worker yields.
    if (priority == BackgroundConverter::Priority::Normal)
        return;
    const sched_param param{}; // these policies take priority 0
    pthread_setschedparam(
        pthread_self(), priority == BackgroundConverter::Priority::Idle ? SCHED_IDLE : SCHED_BATCH,
        &param);
    if (priority == BackgroundConverter::Priority::Low) {
        // With a thread id, getpriority and setpriority affect only that thread on Linux. errno is
        // cleared first because -1 is a valid nice value. A nice of 0 becomes 10; a nice of 15 is
        // capped at 19.
        const auto self = static_cast<id_t>(gettid());
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, self);
        if (errno == 0)
            setpriority(PRIO_PROCESS, self, std::min(nice + 10, 19));
    }
#elif defined(_WIN32)
    // Low maps to below-normal priority and Idle to idle priority.
    if (priority != BackgroundConverter::Priority::Normal)
        ::SetThreadPriority(::GetCurrentThread(), priority == BackgroundConverter::Priority::Idle
                                                      ? THREAD_PRIORITY_IDLE
                                                      : THREAD_PRIORITY_BELOW_NORMAL);
#else
    (void)priority;
#endif
}

} // namespace

BackgroundConverter::BackgroundConverter(unsigned workers, Priority priority, Convert convertAhead,
                                         Convert convertAtClose)
    : m_priority(priority), m_convertAhead(std::move(convertAhead)),
      m_convertAtClose(std::move(convertAtClose))
{
    m_workers.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        try {
            m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // With no worker started at all, finish() converts every page itself.
            break; // fewer workers leave more pages to finish()
        }
    }
}

BackgroundConverter::~BackgroundConverter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        // The queue is dropped, so join() waits only for pages already being converted.
        m_queue.clear();
        m_queuedPages.clear();
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void BackgroundConverter::setCleaning(const PageCleaning& cleaning)
{
    const std::lock_guard lock(m_mutex);
    m_cleaning = cleaning;
}

PageCleaning BackgroundConverter::cleaning() const
{
    const std::lock_guard lock(m_mutex);
    return m_cleaning;
}

// The copy name is worked out before the lock is taken, with a local CFileDir. After the
// destructor has begun, nothing is queued. A page already in the queue is not queued twice.
void BackgroundConverter::add(const std::string& page) noexcept
{
    try {
        CFileDir fileDir;
        std::string copy = JobFiles::CopyOf(page, fileDir);
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping || !m_queuedPages.insert(page).second)
                return;
            try {
                m_queue.push_back({page, std::move(copy)});
            } catch (...) {
                // Keeps m_queuedPages matching m_queue when the push fails.
                m_queuedPages.erase(page);
                throw;
            }
        }
        m_wake.notify_one();
    } catch (...) {
        // Not converted ahead: finish() converts it.
    }
}

// The copy names are worked out in page order before anything else, so a failure there throws
// before the workers are paused.
int BackgroundConverter::finish(const StringList& pages, StringList& copies, CFileDir& fileDir,
                                const Progress& progress, std::vector<std::size_t>* blankPages)
{
    copies.clear();
    StringList names;
    names.reserve(pages.size());
    for (const std::string& page : pages)
        names.push_back(JobFiles::CopyOf(page, fileDir));

    PageCleaning cleaning;
    {
        const std::unordered_set<std::string> listed(pages.begin(), pages.end());
        std::unique_lock lock(m_mutex);
        cleaning = m_cleaning;
        // Only the listed pages leave the queue; other queued pages wait there until resume().
        std::erase_if(m_queue, [&](const Queued& queued) {
            if (!listed.contains(queued.page))
                return false;
            m_queuedPages.erase(queued.page);
            return true;
        });
        // Taken under the lock: after this, no worker holds a page, and the snapshot of the
        // cleaning is fixed for the whole run.
        pause(lock);
    }
    // Resumes the workers on every way out of finish(), including an exception from the
    // compressor.
    struct Resume {
        BackgroundConverter& converter;
        ~Resume() { converter.resume(); }
    } resumeAtEnd{*this};

    std::mutex progressMutex; // also guards blank
    int ready = 0;
    std::unordered_set<std::string> blank;
    const int total = static_cast<int>(pages.size());
    const PageCompressor compressor(
        PageCompressor::DefaultWorkers(),
        [&](TDWImage& image, const std::string& page, const std::string& copy) {
            bool listed = true;
            bool isBlank = false;
            // Copy: the copy made ahead still holds and is listed as it is. Blank: not listed and
            // reported as blank. None: converted now.
            switch (current(page, copy, cleaning)) {
            case Current::Copy:
                break;
            case Current::Blank:
                listed = false;
                isBlank = true;
                break;
            case Current::None:
                listed = convertAtClose(image, page, copy, cleaning, isBlank);
                break;
            }
            const std::lock_guard lock(progressMutex);
            if (isBlank)
                blank.insert(page);
            if (progress) {
                ++ready;
                try {
                    progress(ready, total);
                } catch (...) {
                    // Showing progress must not fail the job.
                }
            }
            return listed;
        });
    const int count = compressor.run(pages, names, copies);
    if (blankPages) {
        blankPages->clear();
        // Indices are found by page name, so a page listed twice has both of its indices reported
        // if it is blank.
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (blank.contains(pages[i]))
                blankPages->push_back(i);
        }
    }
    return count;
}

bool BackgroundConverter::convertAtClose(TDWImage& image, const std::string& page,
                                         const std::string& copy, const PageCleaning& cleaning,
                                         bool& blank)
{
    Made made{copy, FileStamp::Of(page), {}, cleaning};
    bool listed = true;
    // With cleaning, CleanCopy decides: an unreadable page and a blank page are not listed, and a
    // copy it could not write is still listed.
    if (cleaning.any()) {
        std::string why;
        switch (CleanCopy::Write(image, page, copy, cleaning, false, &why)) {
        case CopyOutcome::Unreadable:
            listed = false;
            break;
        case CopyOutcome::Blank:
            listed = false;
            made.blank = blank = true;
            break;
        case CopyOutcome::Written:
            break;
        case CopyOutcome::NotWritten:
            // Listed all the same, as CompressImages lists it: the PDF library reports it.
            PageCompressor::CopyNotWritten(copy, why);
            break;
        }
    } else {
        listed = m_convertAtClose(image, page, copy);
    }
    made.written = FileStamp::Of(copy);
    // Remembered so that adding the page again does not rewrite the copy while the PDF is being
    // made of it.
    if (made.page.exists && ((listed && made.written.exists) || made.blank))
        remember(page, std::move(made));
    return listed;
}

std::size_t BackgroundConverter::pending() const
{
    const std::lock_guard lock(m_mutex);
    // Counts pages waiting in the queue and pages being converted.
    return m_queue.size() + m_inFlight;
}

void BackgroundConverter::forget(const std::string& page)
{
    std::unique_lock lock(m_mutex);
    if (m_queuedPages.erase(page) > 0)
        std::erase_if(m_queue, [&](const Queued& queued) { return queued.page == page; });
    // A worker erases the page from m_busyPages in the same locked step in which it stores its
    // Made entry, so the erase below also removes a result that has just finished.
    m_quiet.wait(lock, [&] { return !m_busyPages.contains(page); });
    m_made.erase(page);
}

void BackgroundConverter::clear()
{
    {
        std::unique_lock lock(m_mutex);
        m_queue.clear();
        m_queuedPages.clear();
        m_made.clear();
        ++m_job;
        // pause() waits until no page is being converted; the decrement right after lets the
        // workers go on with the next job's pages. A worker still in flight read the old job
        // number, so its result is dropped.
        pause(lock);
        --m_pauses;
    }
    m_wake.notify_all(); // pages of the next job may have come meanwhile
}

bool BackgroundConverter::WriteCopyAhead(TDWImage& image, const std::string& page,
                                         const std::string& copy)
{
    // Tries DirectJpegCopy first. Otherwise the page is decoded and written again with optimized
    // coding.
    if (DirectJpegCopy::Write(page, copy, PageCompressor::kQuality, true))
        return true;
    image.Assign(Bitmap());
    if (!image.LoadFromFile(page))
        return false;
    ImageWriteOptions options = TDWImage::SaveOptions(copy, PageCompressor::kQuality);
    options.optimizeCoding = true;
    const bool written = WriteImageFile(image.Bitmap(), copy, options).ok();
    image.Assign(Bitmap()); // a worker waiting for the next page holds none
    return written;
}

void BackgroundConverter::work()
{
    lowerPriority(m_priority);
    std::unique_ptr<TDWImage> image;
    try {
        image = std::make_unique<TDWImage>();
    } catch (...) {
        return; // the other workers, or finish(), take the pages
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        Queued next;
        // takeNext runs only when the workers are not paused, so a paused worker never reserves a
        // copy name.
        while (!m_stopping && (m_pauses > 0 || !takeNext(next)))
            m_wake.wait(lock);
        if (m_stopping)
            return;
        // The job number and the cleaning are read under the lock, so a later clear() or
        // setCleaning() does not change this conversion.
        const std::string busy = folded(next.copy);
        const unsigned long long job = m_job;
        const PageCleaning cleaning = m_cleaning;
        ++m_inFlight;
        bool marked = false;
        try {
            // The page goes into m_busyPages only when it is not already there. marked records
            // whether this worker must erase it afterwards.
            marked = m_busyPages.insert(next.page).second;
        } catch (...) {
            // Out of memory: forget() cannot wait for this page; at worst a copy is left behind
            // in the job's folder.
        }
        lock.unlock();

        std::optional<Made> made;
        try {
            made = makeAhead(*image, next, cleaning);
        } catch (...) {
            // Left to finish(), which converts it again and reports what goes wrong.
        }

        lock.lock();
        --m_inFlight;
        m_busyCopies.erase(busy);
        if (marked)
            m_busyPages.erase(next.page);
        // A result from before a clear() is dropped because m_job has changed.
        if (made && job == m_job) {
            try {
                m_made.insert_or_assign(next.page, std::move(*made));
            } catch (...) {
                // Unremembered: finish() converts it again.
            }
        }
        m_quiet.notify_all();
        m_wake.notify_all(); // a page with the same copy name may be waiting
    }
}

std::optional<BackgroundConverter::Made>
BackgroundConverter::makeAhead(TDWImage& image, const Queued& next, const PageCleaning& cleaning)
{
    // A Made entry that still holds makes the work unnecessary.
    if (current(next.page, next.copy, cleaning) != Current::None)
        return std::nullopt;
    Made attempt{next.copy, FileStamp::Of(next.page), {}, cleaning};
    // A missing page is left to finish(), which says what is wrong with it.
    if (!attempt.page.exists)
        return std::nullopt;
    bool done = false;
    if (cleaning.any()) {
        const CopyOutcome outcome = CleanCopy::Write(image, next.page, next.copy, cleaning, true);
        attempt.blank = outcome == CopyOutcome::Blank;
        done = outcome == CopyOutcome::Written || attempt.blank;
    } else {
        done = m_convertAhead(image, next.page, next.copy);
    }
    if (!done)
        return std::nullopt;
    attempt.written = FileStamp::Of(next.copy);
    // A page rewritten while it was read is converted again by finish().
    if ((!attempt.written.exists && !attempt.blank) || FileStamp::Of(next.page) != attempt.page)
        return std::nullopt;
    return attempt;
}

// Queue order is kept, but a page is skipped while its folded copy name is busy: two pages with
// the copies "A.jpg" and "a.jpg" are never converted at once. The copy name is reserved here and
// released by work().
bool BackgroundConverter::takeNext(Queued& next)
{
    try {
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            std::string busy = folded(it->copy);
            if (m_busyCopies.contains(busy))
                continue;
            m_busyCopies.insert(std::move(busy));
            next = std::move(*it);
            m_queue.erase(it);
            m_queuedPages.erase(next.page);
            return true;
        }
    } catch (...) {
        // Out of memory: the page waits in the queue for finish().
    }
    return false;
}

BackgroundConverter::Current BackgroundConverter::current(const std::string& page,
                                                          const std::string& copy,
                                                          const PageCleaning& cleaning) const
{
    Made made;
    {
        // The Made entry is copied under the lock. The file stamps are then read outside it, so no
        // file access holds the mutex.
        const std::lock_guard lock(m_mutex);
        const auto it = m_made.find(page);
        if (it == m_made.end() || it->second.copy != copy || it->second.cleaning != cleaning)
            return Current::None;
        made = it->second;
    }
    if (made.page != FileStamp::Of(page) || made.written != FileStamp::Of(copy))
        return Current::None;
    return made.blank ? Current::Blank : Current::Copy;
}

void BackgroundConverter::remember(const std::string& page, Made made) noexcept
{
    try {
        const std::lock_guard lock(m_mutex);
        m_made.insert_or_assign(page, std::move(made));
    } catch (...) {
        // Unremembered: the page is only converted once more if it is added again.
    }
}

// The caller holds the lock. The counter goes up before the wait, so no worker takes a new page
// while in-flight pages finish.
void BackgroundConverter::pause(std::unique_lock<std::mutex>& lock)
{
    ++m_pauses;
    m_quiet.wait(lock, [this] { return m_inFlight == 0; });
}

void BackgroundConverter::resume()
{
    {
        const std::lock_guard lock(m_mutex);
        --m_pauses;
    }
    // Wakes every worker, since queued pages may have waited through the pause.
    m_wake.notify_all();
}

} // namespace pagewren
