#pragma once

#include "pdf/FileStamp.h"
#include "util/FileDir.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pagewren {

class OcrProcess;

// Recognises the text of a job's pages while the scanner works, so that the searchable PDF can
// be made moments after Close.
//
// Each page handed to add() goes to a pagewren-ocr helper (OcrProcess), at most one per
// processor, which reads the page file and writes its text page beside it (TextPageName). A page
// takes at most the page limit; a helper that crashes or runs past it is killed, and the page
// has no text. Memory grows with the number of helpers, never with the number of pages: the
// queue holds page names.
//
// A text made for an earlier version of a page (the page file's identity, size or time changed)
// is not used: finish() has the page recognised again.
//
// Threads: add(), ready(), pending(), stop() and unavailableReason() may be called from any thread
// at any time. finish(), clear(), setLanguages() and the destructor are called by one thread at a
// time (the job's owner), never the user-interface thread: they wait for helpers.
class TextRecognizer {
public:
    using Clock = std::chrono::steady_clock;
    // Pages whose text is done (made or given up), of all pages given to finish().
    using Progress = std::function<void(int done, int total)>;

    struct Settings {
        // The helper program and the languages of the text, as Tesseract names them ("eng").
        std::string program;
        std::vector<std::string> languages;
        unsigned processes = DefaultProcesses();
        std::chrono::milliseconds pageLimit = std::chrono::seconds(60);
        // A helper without work ends after this, giving its memory back.
        std::chrono::milliseconds idleLimit = std::chrono::seconds(15);
        // Each page is straightened before it is read, exactly as its JPEG copy is (PageSkew), so
        // that the words lie where the straightened picture shows them.
        bool straighten = false;
    };

    explicit TextRecognizer(Settings settings);
    // Kills the helpers still working (their pages get no text) and ends the others.
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    // Queues a page file for recognition and returns at once. A page already waiting is not
    // queued twice; a page added again after its text was made is recognised again only if the
    // page has changed.
    void add(const std::string& page) noexcept;

    // The text page of every page, in page order, or an empty name for a page without text (no
    // words could be made of it, its helper failed, or recognition is unavailable). Waits for the
    // pages queued or being recognised, and has the pages recognised that were never added or
    // whose text is older than the page. progress, when set, is called on this thread each time
    // more pages are done; what it throws is ignored.
    StringList finish(const StringList& pages, const Progress& progress = {});

    // Whether finish(pages) would return without waiting.
    bool ready(const StringList& pages) const;

    // Pages queued or being recognised.
    std::size_t pending() const;

    // Forgets a page taken out of the job: it leaves the queue, a helper working on it is killed,
    // and its text is no longer known. Once this returns, no text is written for the page (until
    // it is added again). Waits for the page's helper to end: not on the user-interface thread.
    void forget(const std::string& page);

    // Forgets every page and text: for a new job. Helpers still working on a page are killed, so
    // nothing is written for the old job once this returns.
    void clear();

    // Gives up for good, as the program ends: the queue is dropped, helpers at work are killed, and
    // a finish() waiting on another thread returns at once, its pages not done without text.
    // Nothing is recognised afterwards. Any thread.
    void stop();

    // The languages for pages recognised from now on; helpers started with others are replaced.
    void setLanguages(std::vector<std::string> languages);

    // Whether pages are straightened first (Settings::straighten), from now on. A text made the
    // other way no longer counts: the pages known are recognised again.
    void setStraighten(bool straighten);

    // Why no page gets text (no language data, no helper program), while that lasts: until
    // clear() or setLanguages() tries again. Empty while recognition works.
    std::string unavailableReason() const;

    // The text page that belongs to a page file (JobFiles::TextPageOf): img_001.tif ->
    // img_001_TEXT.pdf beside it.
    static std::string TextPageName(const std::string& page);

    // One helper per processor the system reports, at least one.
    static unsigned DefaultProcesses();

private:
    // The outcome for a page: its stamp when it was read, and the text page's stamp as written
    // (no text: the text page does not exist).
    struct Done {
        FileStamp page;
        FileStamp text;
        // The page was straightened before it was read.
        bool straightened = false;
        bool hasText() const { return text.exists; }
    };
    // One helper's thread and what it is doing.
    struct Worker {
        std::unique_ptr<OcrProcess> process; // its own thread's only
        unsigned long long started = 0;      // the version of the start it was started with
        OcrProcess* busy = nullptr;          // the helper while it works on a page; m_mutex
        std::string page;                    // that page; m_mutex
        std::thread thread;
        ~Worker();
    };

    void work(Worker& worker);
    // Recognises one page with the worker's helper, starting one when needed; m_mutex not held.
    // Nothing when the outcome is not to be remembered (an earlier job, a page that changed).
    std::optional<Done> recognize(Worker& worker, const std::string& page, unsigned long long job);
    // The first queued page that no helper is working on; m_mutex held.
    bool takeNext(std::string& page);
    // Whether the outcome remembered for page is still good; checks the files. m_mutex held.
    bool isCurrent(const std::string& page) const;
    // Queues a page unless it waits already; m_mutex held.
    void queue(const std::string& page);

    Settings m_settings;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;    // work to take, or stopping
    std::condition_variable m_changed; // a page was done, or a helper put its page down
    std::deque<std::string> m_queue;
    std::unordered_set<std::string> m_queued;
    std::unordered_set<std::string> m_inFlight;
    std::unordered_map<std::string, Done> m_done;
    // Pages forget() is waiting for: what their helpers make is not kept.
    std::unordered_set<std::string> m_forgetting;
    std::string m_unavailable;
    // Bumped by clear(), and by setLanguages() and setStraighten(): what a helper finishes for an
    // earlier job is not remembered, and helpers started otherwise end.
    unsigned long long m_job = 0;
    unsigned long long m_startVersion = 0;
    bool m_stopping = false;
    std::vector<std::unique_ptr<Worker>> m_workers; // last: the threads go before what they use
};

} // namespace pagewren
