/*
 * One thread per worker shares one mutex-guarded state: a queue of page names, with m_queued as
 * its membership set, the pages in flight, and the remembered outcomes, which are checked against
 * file stamps. add, finish and setStraighten feed the queue, and work takes pages through
 * takeNext. It runs recognize outside the lock, then records the outcome only if the job counter
 * is unchanged and the page is not being forgotten. clear, forget and stop kill busy helpers, and
 * clear and forget wait on m_changed until m_inFlight no longer holds their pages. m_startVersion
 * makes workers replace helpers started with older settings.
 */
#include "pdf/TextRecognizer.h"

#include "pdf/OcrProcess.h"
#include "util/JobFiles.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace pagewren {

namespace {

// Joins with '+': {"eng", "deu"} gives "eng+deu", and an empty list gives "".
std::string joined(const std::vector<std::string>& languages)
{
    std::string text;
    for (const std::string& language : languages)
        text += (text.empty() ? "" : "+") + language;
    return text;
}

// Rounds up, at least 1: 1500 ms gives 2 and 0 ms gives 1.
int wholeSeconds(std::chrono::milliseconds limit)
{
    return static_cast<int>(
        std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(limit).count()));
}

} // namespace

TextRecognizer::Worker::~Worker() = default;

TextRecognizer::TextRecognizer(Settings settings) : m_settings(std::move(settings))
{
    // At least one worker, even when processes is 0.
    const unsigned count = std::max(1u, m_settings.processes);
    m_workers.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // Each Worker is kept on the heap, so the reference the thread captures stays valid while
        // m_workers grows.
        auto worker = std::make_unique<Worker>();
        Worker& own = *worker;
        m_workers.push_back(std::move(worker));
        try {
            own.thread = std::thread([this, &own] { work(own); });
        } catch (const std::system_error&) {
            // The workers already started keep running; if none started, recognition is marked
            // unavailable below.
            m_workers.pop_back(); // fewer helpers
            break;
        }
    }
    if (m_workers.empty())
        m_unavailable = "the text recognition cannot start a thread";
}

TextRecognizer::~TextRecognizer()
{
    // Stopping first lets every work loop see m_stopping and wake, and kills busy helpers, so that
    // each join returns.
    stop();
    for (const auto& worker : m_workers)
        worker->thread.join();
}

void TextRecognizer::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        // The queue and m_queued are cleared together so that they stay in step.
        m_queue.clear();
        m_queued.clear();
        for (const auto& worker : m_workers) {
            if (worker->busy)
                worker->busy->kill();
        }
    }
    // m_wake rouses idle workers to see m_stopping, and m_changed rouses a waiting finish(),
    // forget() or clear().
    m_wake.notify_all();
    m_changed.notify_all();
}

void TextRecognizer::add(const std::string& page) noexcept
{
    try {
        {
            const std::lock_guard lock(m_mutex);
            // A page in flight is queued again without checking isCurrent, because the outcome
            // being made may be for older content; takeNext holds it back until its helper puts it
            // down.
            if (m_stopping || m_queued.contains(page) ||
                (!m_inFlight.contains(page) && isCurrent(page)))
                return;
            m_queue.push_back(page);
            // If the insert throws, popping keeps m_queue and m_queued the same.
            try {
                m_queued.insert(page);
            } catch (...) {
                m_queue.pop_back();
                throw;
            }
        }
        // Notified after the lock is released.
        m_wake.notify_one();
    } catch (...) {
        // Not recognised ahead: finish() has it recognised.
    }
}

StringList TextRecognizer::finish(const StringList& pages, const Progress& progress)
{
    const int total = static_cast<int>(pages.size());
    // Marks each page once it has been counted in done.
    std::vector<bool> confirmed(pages.size(), false);
    int done = 0;
    int reported = -1;
    std::unique_lock lock(m_mutex);
    for (;;) {
        bool queued = false;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (confirmed[i])
                continue;
            const std::string& page = pages[i];
            if (isCurrent(page)) {
                confirmed[i] = true;
                ++done;
            } else if (!m_stopping && !m_queued.contains(page) && !m_inFlight.contains(page)) {
                // Never added, or made for an earlier version of the page.
                m_queue.push_back(page);
                // Pages in flight are left as they are; they are checked again on a later pass,
                // once their outcome is recorded.
                m_queued.insert(page);
                queued = true;
            }
        }
        if (queued)
            m_wake.notify_all();
        if (done != reported && progress) {
            reported = done;
            // progress runs without the lock, so it may call ready() or pending(), which take
            // m_mutex.
            lock.unlock();
            try {
                progress(done, total);
            } catch (...) {
                // Showing progress must not fail the job.
            }
            lock.lock();
            continue; // pages may have been done meanwhile
        }
        // The loop also ends with pages unconfirmed when there are no workers or recognition is
        // stopping.
        if (done == total || m_workers.empty() || m_stopping)
            break;
        // Woken by work after each page and by stop().
        m_changed.wait(lock);
    }

    StringList texts;
    texts.reserve(pages.size());
    for (const std::string& page : pages) {
        const auto it = m_done.find(page);
        // The name comes from m_done as it stands, for example img_001.tif to img_001_TEXT.pdf
        // when a text was remembered.
        texts.push_back(it != m_done.end() && it->second.hasText() ? TextPageName(page) : "");
    }
    return texts;
}

bool TextRecognizer::ready(const StringList& pages) const
{
    const std::lock_guard lock(m_mutex);
    // True for an empty list.
    return std::all_of(pages.begin(), pages.end(),
                       [this](const std::string& page) { return isCurrent(page); });
}

std::size_t TextRecognizer::pending() const
{
    const std::lock_guard lock(m_mutex);
    return m_queue.size() + m_inFlight.size();
}

void TextRecognizer::forget(const std::string& page)
{
    std::unique_lock lock(m_mutex);
    // The page is erased from the deque only if m_queued said it was there.
    if (m_queued.erase(page) > 0)
        std::erase(m_queue, page);
    // While the page is in m_forgetting, recognize returns nothing for it and work keeps no
    // outcome.
    m_forgetting.insert(page);
    for (const auto& worker : m_workers) {
        if (worker->busy && worker->page == page)
            worker->busy->kill();
    }
    // Returns at once when the page is not in flight; otherwise work notifies m_changed after it
    // erases the page from m_inFlight.
    m_changed.wait(lock, [&] { return !m_inFlight.contains(page); });
    m_forgetting.erase(page);
    // Erased after the wait, so that any earlier outcome is dropped too.
    m_done.erase(page);
}

void TextRecognizer::clear()
{
    std::unique_lock lock(m_mutex);
    m_queue.clear();
    m_queued.clear();
    m_done.clear();
    // The next page tries again to start a helper.
    m_unavailable.clear();
    // Outcomes of pages in flight for the old job are now dropped by recognize and work.
    ++m_job;
    for (const auto& worker : m_workers) {
        if (worker->busy)
            worker->busy->kill();
    }
    // Waits until every page in flight has finished.
    m_changed.wait(lock, [this] { return m_inFlight.empty(); });
}

void TextRecognizer::setLanguages(std::vector<std::string> languages)
{
    const std::lock_guard lock(m_mutex);
    // With the same languages, the remembered outcomes and helpers stay.
    if (languages == m_settings.languages)
        return;
    m_settings.languages = std::move(languages);
    // recognize ends any helper started with an older version, so the next page starts one with
    // these languages.
    ++m_startVersion;
    m_unavailable.clear();
    // Pages that got no text may get some now.
    std::erase_if(m_done, [](const auto& entry) { return !entry.second.hasText(); });
}

void TextRecognizer::setStraighten(bool straighten)
{
    {
        const std::lock_guard lock(m_mutex);
        if (straighten == m_settings.straighten)
            return;
        m_settings.straighten = straighten;
        // Outcomes remain in m_done, but isCurrent rejects them because their straightened flag
        // now differs.
        ++m_startVersion;
        // The job's pages are read again the new way while the scanner works, not at Close.
        try {
            // Pages in flight are queued as well; takeNext holds each one back until its helper is
            // done.
            for (const auto& [page, done] : m_done)
                queue(page);
            for (const std::string& page : m_inFlight)
                queue(page);
        } catch (...) {
            // Out of memory: finish() has the rest recognised.
        }
    }
    // notify_all, since many pages may have been queued.
    m_wake.notify_all();
}

std::string TextRecognizer::unavailableReason() const
{
    const std::lock_guard lock(m_mutex);
    return m_unavailable;
}

std::string TextRecognizer::TextPageName(const std::string& page)
{
    // Each call uses a CFileDir of its own.
    CFileDir fileDir;
    return JobFiles::TextPageOf(page, fileDir);
}

unsigned TextRecognizer::DefaultProcesses()
{
    // hardware_concurrency may report 0, which gives 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

void TextRecognizer::work(Worker& worker)
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        std::string page;
        if (!takeNext(page)) {
            // A worker without a helper waits with no limit. With a helper, a wait that times out
            // after idleLimit while nothing is queued ends the helper; queued pages that are held
            // back keep it.
            if (!worker.process) {
                m_wake.wait(lock);
            } else if (m_wake.wait_for(lock, m_settings.idleLimit) == std::cv_status::timeout &&
                       m_queue.empty()) {
                // Idle: the helper's memory goes back until the next page.
                std::unique_ptr<OcrProcess> ending = std::move(worker.process);
                // The helper is ended without the lock, so other threads are not blocked
                // meanwhile.
                lock.unlock();
                ending.reset();
                lock.lock();
            }
            continue;
        }
        // Taken under the lock so that the outcome can be compared with m_job afterwards.
        const unsigned long long job = m_job;
        // Marks the page so that takeNext skips it, and forget() and clear() wait for it.
        m_inFlight.insert(page);
        lock.unlock();

        std::optional<Done> done;
        try {
            // Any exception records the page as having no text for its present stamp, so it is not
            // tried again until the page file changes.
            done = recognize(worker, page, job);
        } catch (...) {
            // The page gets no text.
            done = Done{FileStamp::Of(page), {}};
        }

        lock.lock();
        m_inFlight.erase(page);
        // The outcome is kept only if recognize returned one, the job is unchanged and forget() is
        // not waiting for the page.
        if (done && job == m_job && !m_forgetting.contains(page)) {
            try {
                m_done.insert_or_assign(page, *done);
            } catch (...) {
                // Unremembered: finish() has it recognised again.
            }
        }
        // Rouses a waiting finish(), forget() or clear().
        m_changed.notify_all();
        m_wake.notify_all(); // a page held back while it was being recognised may go now
    }
    lock.unlock();
    // At stop, the helper is ended without the lock.
    worker.process.reset();
}

std::optional<TextRecognizer::Done>
TextRecognizer::recognize(Worker& worker, const std::string& page, unsigned long long job)
{
    // The page is stamped before it is read, so a rewrite during reading shows at the end.
    Done done{FileStamp::Of(page), {}};
    // A missing page is remembered as having no text.
    if (!done.page.exists)
        return done;
    const std::string text = TextPageName(page);
    // The deadline covers both starting the helper and reading the page.
    const auto deadline = Clock::now() + m_settings.pageLimit;

    OcrProcess::Start start;
    unsigned long long started = 0;
    {
        const std::lock_guard lock(m_mutex);
        // An abandoned page returns nothing before a helper is started.
        if (job != m_job || m_stopping || m_forgetting.contains(page))
            return std::nullopt;
        // While recognition is unavailable, each page is recorded at once without text.
        if (!m_unavailable.empty())
            return done;
        start = {m_settings.program, joined(m_settings.languages),
                 wholeSeconds(m_settings.pageLimit), m_settings.straighten};
        started = m_startVersion;
    }
    // The setting at start is recorded so that isCurrent can compare it with later changes.
    done.straightened = start.straighten;
    // A helper started under an older version is replaced.
    if (worker.process && worker.started != started)
        worker.process.reset();
    if (!worker.process) {
        try {
            worker.process = std::make_unique<OcrProcess>(start, deadline);
            worker.started = started;
        } catch (const OcrProcess::Unavailable& e) {
            const std::lock_guard lock(m_mutex);
            // Only the first reason is kept, and only if neither the job nor the settings changed
            // while the helper was starting.
            if (job == m_job && started == m_startVersion && m_unavailable.empty())
                m_unavailable = e.what();
            return done;
        } catch (const std::exception&) {
            return done; // this page goes without text; the next one starts a new helper
        }
    }
    {
        // Checked again because starting can take long. busy is set under the lock so that stop,
        // forget and clear can kill this helper.
        const std::lock_guard lock(m_mutex);
        if (job != m_job || m_stopping || m_forgetting.contains(page))
            return std::nullopt;
        worker.busy = worker.process.get();
        worker.page = page;
    }
    // Runs without the lock so that the helper can be killed meanwhile.
    const OcrProcess::Reply reply = worker.process->recognize(page, text, deadline);
    {
        const std::lock_guard lock(m_mutex);
        worker.busy = nullptr;
        worker.page.clear();
    }
    // A dead or overrun helper is dropped; the next page starts a new one.
    if (reply.outcome == OcrProcess::Outcome::Died ||
        reply.outcome == OcrProcess::Outcome::TimedOut)
        worker.process.reset();
    // Any other outcome without text keeps the helper.
    if (reply.outcome != OcrProcess::Outcome::Text)
        return done;
    // The text page's stamp lets isCurrent notice a later change to the text file.
    done.text = FileStamp::Of(text);
    // A page rewritten while it was read is recognised again by finish().
    if (FileStamp::Of(page) != done.page)
        return std::nullopt;
    return done;
}

bool TextRecognizer::takeNext(std::string& page)
{
    try {
        // Pages held back stay in place, keeping the order of the rest.
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (m_inFlight.contains(*it))
                continue;
            page = std::move(*it);
            m_queue.erase(it);
            // Keeps m_queued in step with the deque.
            m_queued.erase(page);
            return true;
        }
    } catch (...) {
        // Out of memory: the page waits in the queue.
    }
    return false;
}

void TextRecognizer::queue(const std::string& page)
{
    // A page already waiting is not queued twice.
    if (m_queued.contains(page))
        return;
    m_queue.push_back(page);
    try {
        m_queued.insert(page);
    } catch (...) {
        m_queue.pop_back();
        throw;
    }
}

bool TextRecognizer::isCurrent(const std::string& page) const
{
    const auto it = m_done.find(page);
    // Current means an outcome exists, was made with the present straighten setting, and the
    // page's stamp is unchanged. If the page was rewritten after reading, the stamps differ, and
    // finish() queues it again.
    if (it == m_done.end() || it->second.straightened != m_settings.straighten ||
        it->second.page != FileStamp::Of(page))
        return false;
    return !it->second.hasText() || it->second.text == FileStamp::Of(TextPageName(page));
}

} // namespace pagewren
