#pragma once

#include "pdf/FileStamp.h"
#include "pdf/PageCleaning.h"
#include "pdf/PageCompressor.h"
#include "util/FileDir.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pagewren {

class TDWImage;

// Makes the JPEG copies of a job's pages while the scanner works, so that closing the job only
// waits for the pages still being converted and then writes the PDF.
//
// Each page handed to add() is converted on worker threads of lower priority into the copy that
// CompressImages gives it (same name, quality 60, the page's resolution), with Huffman tables made
// for the page: a smaller file with the same decoded pixels, for time the user never waits for.
// finish() then lists the copies exactly as CompressImages would have made them, converting at
// once whatever is missing or older than its page.
//
// Pages may be cleaned on the way (setCleaning): a blank page then gets no copy and is left out
// of the list, a skewed one gets a straightened copy. Without cleaning, the conversions given to
// the constructor make the copies; with it, CleanCopy does.
//
// Memory grows with the number of workers, never with the number of pages: the queue holds page
// names, and each worker decodes one page at a time.
//
// Threads: add() may be called from any thread at any time. finish(), clear() and the destructor
// are called by one thread at a time (the job's owner), never two of them at once.
class BackgroundConverter {
public:
    // Writes the copy of one page ahead of time with the worker's own document. True only when
    // the copy was written; false or an exception leaves the page to finish().
    using Convert = PageCompressor::Convert;
    // Pages whose copies are ready, of all pages given to finish().
    using Progress = std::function<void(int ready, int total)>;

    // How the workers yield to the rest of the program (on Linux; elsewhere they run as any
    // thread). Low: nice 10 with the batch policy. Idle: only when a processor has nothing else.
    enum class Priority { Normal, Low, Idle };

    // convertAhead makes the copies ahead; convertAtClose the copies finish() makes, which must
    // be CompressImages' own conversion outside of tests.
    explicit BackgroundConverter(unsigned workers = PageCompressor::DefaultWorkers(),
                                 Priority priority = Priority::Low,
                                 Convert convertAhead = WriteCopyAhead,
                                 Convert convertAtClose = PageCompressor::WriteJpegCopy);
    // Waits for the pages being converted (at most one per worker), not for the queue.
    ~BackgroundConverter();
    BackgroundConverter(const BackgroundConverter&) = delete;
    BackgroundConverter& operator=(const BackgroundConverter&) = delete;

    // How the pages are cleaned from now on: for the pages workers take after the call, and for
    // finish(), which makes again any copy made with other cleaning.
    void setCleaning(const PageCleaning& cleaning);
    PageCleaning cleaning() const;

    // Queues a page file for conversion and returns at once. A page already waiting is not queued
    // twice; a page added again after its copy was made gets a new copy only if it has changed.
    void add(const std::string& page) noexcept;

    // What CompressImages(pages, copies, fileDir) does, with the copies made ahead: empties
    // copies and lists in page order the copy of every page that could be loaded, skips the
    // others, and when converting a page throws, raises that first failure in page order with the
    // copies of the pages before it listed. Waits only for the pages being converted; queued pages
    // of the list are taken out of the queue. A page whose copy is missing, was not made ahead
    // (failed, skipped or never added), or whose page file changed since (size, modification time
    // or file identity) is converted here on all processors, with the standard tables.
    //
    // The workers take no page while finish() runs; pages added meanwhile wait for it. What was
    // made stays known, so a second finish() over the same pages converts nothing again.
    //
    // progress, when set, is called once per page handled, with ready counting up to the number
    // of pages; calls come from the converting threads but one at a time. What it throws is
    // ignored. Returns the number of copies listed.
    //
    // With blank pages left out (setCleaning), a blank page is not listed either: blankPages,
    // when given, receives the indices in pages of the pages found blank, in page order.
    int finish(const StringList& pages, StringList& copies, CFileDir& fileDir,
               const Progress& progress = {}, std::vector<std::size_t>* blankPages = nullptr);

    // Pages added and not yet done with: queued or being converted.
    std::size_t pending() const;

    // Forgets a page that leaves the job: takes it out of the queue, waits while a worker is
    // converting it (one page's conversion at most), and forgets what was made of it, so that
    // nothing is written for it once this returns. Not while finish() or clear() runs.
    void forget(const std::string& page);

    // Forgets every page: for a new job. The queue is dropped; returns when the pages being
    // converted (at most one per worker) are done, so nothing is written for the old job after.
    // Meant for after the PDF is made and before the job folder goes to the trash, off the
    // user-interface thread: a page in flight at low priority can take a moment.
    void clear();

    // The copy of a page as it is made ahead: DirectJpegCopy for the scanner's own pages, else
    // the image document, at PageCompressor::kQuality with optimized Huffman tables. Returns true
    // only when the copy was written.
    static bool WriteCopyAhead(TDWImage& image, const std::string& page, const std::string& copy);

private:
    // A copy made for a page: the page as it was read, the copy as it was written (for a blank
    // page, whatever file of the copy's name there was), the cleaning it was made with.
    struct Made {
        std::string copy;
        FileStamp page;
        FileStamp written;
        PageCleaning cleaning;
        bool blank = false;
    };
    enum class Current { None, Copy, Blank };
    struct Queued {
        std::string page;
        std::string copy;
    };

    void work();
    // What a worker makes of a page ahead; nothing when the page is left to finish() (or what
    // was made still holds).
    std::optional<Made> makeAhead(TDWImage& image, const Queued& next,
                                  const PageCleaning& cleaning);
    // The first queued page whose copy no other worker is writing; m_mutex held.
    bool takeNext(Queued& next);
    // Whether what was made for page still holds: its copy, or that it is blank; checks the files.
    Current current(const std::string& page, const std::string& copy,
                    const PageCleaning& cleaning) const;
    // Makes what finish() lists for a page not made ahead; true when its copy is listed.
    bool convertAtClose(TDWImage& image, const std::string& page, const std::string& copy,
                        const PageCleaning& cleaning, bool& blank);
    void remember(const std::string& page, Made made) noexcept;
    // Keeps the workers from taking pages until resume(); waits for the pages being converted.
    void pause(std::unique_lock<std::mutex>& lock);
    void resume();

    const Priority m_priority;
    const Convert m_convertAhead;
    const Convert m_convertAtClose;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // work to take, or stopping
    std::condition_variable m_quiet; // a worker put a page down
    std::deque<Queued> m_queue;
    std::unordered_set<std::string> m_queuedPages;
    // Copy names (letter case folded) being written: two pages with one copy name never at once.
    std::unordered_set<std::string> m_busyCopies;
    // Pages being converted.
    std::unordered_set<std::string> m_busyPages;
    std::unordered_map<std::string, Made> m_made;
    PageCleaning m_cleaning;
    std::size_t m_inFlight = 0;
    unsigned m_pauses = 0;
    // Bumped by clear(): what a worker finishes for an earlier job is not remembered.
    unsigned long long m_job = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_workers; // last: the workers go before what they use
};

} // namespace pagewren
