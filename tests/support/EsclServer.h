#pragma once

#include "LoopbackHttpServer.h"

#include <QByteArray>
#include <QImage>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace pagewren::test {

// A network scanner on the loopback, speaking eSCL as sane-airscan expects it: a flatbed and a
// document feeder, colour and grey, discrete resolutions of 150 and 300 dpi (sane-airscan 0.99.27
// misreads resolution ranges), JPEG pages, and the XML prefixes "scan:" and "pwg:" that it reads
// literally. The test loads the pages; every NextDocument gives the next one as a JPEG, and 404
// once the feeder is empty. Faults are injected by the calls below.
//
// All calls are safe while a client talks to the scanner on another thread.
class EsclServer {
public:
    // Pages cover the whole scan area, width x height pixels at 300 dpi.
    explicit EsclServer(int width = 120, int height = 160,
                        std::string makeAndModel = "Loopback Scanner 3000");
    ~EsclServer();

    // "http://127.0.0.1:PORT/eSCL/"
    std::string url() const;
    std::uint16_t port() const { return m_http.port(); }
    // The device name that opens this scanner in sane-airscan without discovery.
    std::string deviceName(const std::string& name = "Loopback") const;
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Pages in the feeder, first page first, as JPEG at the given quality.
    void loadFeeder(const std::vector<QImage>& pages, int quality = 95);
    // The page on the glass, served once per flatbed job.
    void placeOnFlatbed(const QImage& page, int quality = 95);
    // The JPEG files served so far, in order.
    std::vector<QByteArray> served() const;

    // The next `times` ScanJobs requests are answered 503 with Retry-After.
    void answerBusy(int times, int retryAfterSeconds = 1);
    // Once `pages` pages of a feeder job are out, the feeder jams: NextDocument fails and the
    // status says ScannerAdfJam.
    void jamAfter(int pages);
    // Once `pages` pages (of any job) are out, no request is answered any more: the connection
    // stays open and silent, as with a scanner that hangs or a network that went away.
    void stopAnsweringAfter(int pages);
    // Every page (and every "no more pages") comes this long after it was asked for, 50 ms
    // unless set, while the scanner still answers its status at once.
    void delayPages(std::chrono::milliseconds delay);
    // From now on connections are refused, as by a scanner that was switched off.
    void refuseConnections() { m_http.refuseConnections(); }

    // "METHOD PATH" of every request, in order.
    std::vector<std::string> requests() const;
    // The ScanSettings of the last ScanJobs request.
    std::string lastScanSettings() const;

    static QByteArray jpeg(const QImage& page, int quality);
    // The ScannerCapabilities document it serves.
    std::string capabilities() const;

private:
    std::optional<HttpResponse> answer(const HttpRequest& request);
    std::string status() const;

    const int m_width;
    const int m_height;
    const std::string m_makeAndModel;
    mutable std::mutex m_mutex;
    std::deque<QByteArray> m_feeder;
    QByteArray m_flatbed;
    std::vector<QByteArray> m_served;
    std::vector<std::string> m_requests;
    std::string m_lastSettings;
    int m_busyAnswers = 0;
    int m_retryAfter = 1;
    int m_jamAfter = -1;
    bool m_jammed = false;
    int m_silentAfter = -1;
    // Even a fast scanner takes a moment for a page; sane-airscan 0.99.27 reports a feeder job
    // that ended before sane_start looked at it by its last status, "no more documents", and
    // drops the page that came.
    std::chrono::milliseconds m_pageDelay{50};
    int m_job = 0;
    bool m_jobIsFeeder = false;
    int m_jobPages = 0;
    // Declared last: its thread stops first, before the state it reads goes.
    LoopbackHttpServer m_http;
};

} // namespace pagewren::test
