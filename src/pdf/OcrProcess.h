#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace pagewren {

// One running pagewren-ocr helper (src/ocr/OcrProtocol.h), asked for one page at a time. It is
// started with OMP_THREAD_LIMIT=1 in its environment (Tesseract's OpenMP reads it as the library
// loads, and more threads only slow a page down when every core has a helper) and at nice +10, so
// that the scanner and the window keep their share of the processors.
//
// Used by one thread at a time, except kill(), which any thread may call while the process runs.
class OcrProcess {
public:
    using Clock = std::chrono::steady_clock;

    // The helper cannot work at all: it cannot be started, or finds no data for the languages.
    class Unavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Start {
        std::string program;
        std::string languages; // Tesseract's form: "eng+deu"
        int timeLimitSeconds = 60;
        // The helper straightens each page first, as its JPEG copy is (--straighten).
        bool straighten = false;
    };

    // Starts the helper and waits until it has loaded its language data or the deadline passes.
    // Throws Unavailable when the helper cannot work, std::runtime_error when it failed otherwise
    // (it died, or was too slow and has been killed).
    OcrProcess(const Start& start, Clock::time_point deadline);
    // Ends the helper: closes its input, and kills it when it does not end by itself at once.
    ~OcrProcess();
    OcrProcess(const OcrProcess&) = delete;
    OcrProcess& operator=(const OcrProcess&) = delete;

    enum class Outcome {
        Text,     // the text page is in place
        Failed,   // the helper could not make it and said why
        Died,     // the helper ended without an answer (a crash, or kill())
        TimedOut, // no answer before the deadline: the helper has been killed
    };
    struct Reply {
        Outcome outcome = Outcome::Died;
        int words = 0;
        std::string reason;
    };
    // Asks for the text page of one page file. After Died or TimedOut the helper is of no more
    // use: every further request is answered Died.
    Reply recognize(const std::string& page, const std::string& textPage,
                    Clock::time_point deadline);

    // Kills the helper at once; safe from any thread while this object lives, and the helper
    // keeps its id until then.
    void kill() noexcept;

    int pid() const { return m_pid; }

private:
    // One line of the helper's answer, without its line break; false at the end of its output or
    // at the deadline (timedOut says which).
    bool readLine(std::string& line, Clock::time_point deadline, bool& timedOut);
    // Waits for the helper to end, killing it when it does not within `grace`. Returns its wait
    // status.
    int reap(std::chrono::milliseconds grace) noexcept;

    int m_pid = -1;
    int m_socket = -1;
    // No more answers will come: the helper died, or was killed for being too slow.
    bool m_dead = false;
    std::string m_buffer;
};

} // namespace pagewren
