/*
 * Plays an eSCL scanner behind a LoopbackHttpServer whose thread calls answer for each request.
 * answer takes m_mutex, and so do all setters and getters, which lets a test load pages or inject
 * failures while a client is talking. A POST to ScanJobs starts a job numbered in m_job.
 * NextDocument for that job hands out feeder pages in order, or the flatbed page once, recording
 * each in m_served. Status and capabilities XML is rebuilt on every request.
 */
#include "EsclServer.h"

#include <QBuffer>

namespace pagewren::test {

namespace {

constexpr const char* kNamespaces = " xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\""
                                    " xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"";

// The same caps serve the platen and the feeder: a minimum of 16, the given maximum, two colour
// modes, JPEG only and two discrete resolutions.
std::string inputCaps(int width, int height)
{
    const auto number = [](int n) { return std::to_string(n); };
    return "<scan:MinWidth>16</scan:MinWidth><scan:MaxWidth>" + number(width) +
           "</scan:MaxWidth><scan:MinHeight>16</scan:MinHeight><scan:MaxHeight>" + number(height) +
           "</scan:MaxHeight>"
           "<scan:SettingProfiles><scan:SettingProfile>"
           "<scan:ColorModes><scan:ColorMode>RGB24</scan:ColorMode>"
           "<scan:ColorMode>Grayscale8</scan:ColorMode></scan:ColorModes>"
           "<scan:DocumentFormats><pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>"
           "</scan:DocumentFormats>"
           "<scan:SupportedResolutions><scan:DiscreteResolutions>"
           "<scan:DiscreteResolution><scan:XResolution>150</scan:XResolution>"
           "<scan:YResolution>150</scan:YResolution></scan:DiscreteResolution>"
           "<scan:DiscreteResolution><scan:XResolution>300</scan:XResolution>"
           "<scan:YResolution>300</scan:YResolution></scan:DiscreteResolution>"
           "</scan:DiscreteResolutions></scan:SupportedResolutions>"
           "</scan:SettingProfile></scan:SettingProfiles>";
}

bool startsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

HttpResponse xml(std::string body)
{
    return HttpResponse{200, {{"Content-Type", "text/xml"}}, std::move(body)};
}

} // namespace

EsclServer::EsclServer(int width, int height, std::string makeAndModel)
    : m_width(width), m_height(height), m_makeAndModel(std::move(makeAndModel)),
      m_http([this](const HttpRequest& request) { return answer(request); })
{
}

EsclServer::~EsclServer() = default;

std::string EsclServer::url() const
{
    return m_http.origin() + "/eSCL/";
}

std::string EsclServer::deviceName(const std::string& name) const
{
    return "airscan:escl:" + name + ":" + url();
}

// Encodes in memory through a QBuffer; no file is written.
QByteArray EsclServer::jpeg(const QImage& page, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    page.save(&buffer, "JPEG", quality);
    return bytes;
}

// Appends behind any pages still in the feeder.
void EsclServer::loadFeeder(const std::vector<QImage>& pages, int quality)
{
    std::lock_guard lock(m_mutex);
    for (const QImage& page : pages)
        m_feeder.push_back(jpeg(page, quality));
}

void EsclServer::placeOnFlatbed(const QImage& page, int quality)
{
    std::lock_guard lock(m_mutex);
    m_flatbed = jpeg(page, quality);
}

std::vector<QByteArray> EsclServer::served() const
{
    std::lock_guard lock(m_mutex);
    return m_served;
}

void EsclServer::answerBusy(int times, int retryAfterSeconds)
{
    std::lock_guard lock(m_mutex);
    m_busyAnswers = times;
    m_retryAfter = retryAfterSeconds;
}

void EsclServer::jamAfter(int pages)
{
    std::lock_guard lock(m_mutex);
    m_jamAfter = pages;
}

void EsclServer::delayPages(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_pageDelay = delay;
}

void EsclServer::stopAnsweringAfter(int pages)
{
    std::lock_guard lock(m_mutex);
    m_silentAfter = pages;
}

std::vector<std::string> EsclServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::string EsclServer::lastScanSettings() const
{
    std::lock_guard lock(m_mutex);
    return m_lastSettings;
}

std::string EsclServer::capabilities() const
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><scan:ScannerCapabilities" +
           std::string(kNamespaces) + "><pwg:Version>2.63</pwg:Version><pwg:MakeAndModel>" +
           m_makeAndModel +
           "</pwg:MakeAndModel><pwg:SerialNumber>LB-1</pwg:SerialNumber>"
           "<scan:Platen><scan:PlatenInputCaps>" +
           inputCaps(m_width, m_height) +
           "</scan:PlatenInputCaps></scan:Platen>"
           "<scan:Adf><scan:AdfSimplexInputCaps>" +
           inputCaps(m_width, m_height) +
           "</scan:AdfSimplexInputCaps></scan:Adf></scan:ScannerCapabilities>";
}

// Reads m_jammed and m_feeder without locking, so it is called only from answer, which holds the
// mutex. A jam outranks an empty feeder.
std::string EsclServer::status() const
{
    const char* adf = m_jammed           ? "ScannerAdfJam"
                      : m_feeder.empty() ? "ScannerAdfEmpty"
                                         : "ScannerAdfLoaded";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><scan:ScannerStatus" +
           std::string(kNamespaces) +
           "><pwg:Version>2.63</pwg:Version><pwg:State>Idle</pwg:State><scan:AdfState>" + adf +
           "</scan:AdfState></scan:ScannerStatus>";
}

std::optional<HttpResponse> EsclServer::answer(const HttpRequest& request)
{
    std::lock_guard lock(m_mutex);
    // Every request is recorded, even one left unanswered below.
    m_requests.push_back(request.method + " " + request.path);
    // The limit counts pages served over all jobs. With stopAnsweringAfter(2), once two pages are
    // out every request, status included, gets no answer, and the listener keeps that connection
    // silent.
    if (m_silentAfter >= 0 && static_cast<int>(m_served.size()) >= m_silentAfter)
        return std::nullopt;

    const std::string jobs = "/eSCL/ScanJobs";
    if (request.method == "GET" && request.path == "/eSCL/ScannerCapabilities")
        return xml(capabilities());
    if (request.method == "GET" && request.path == "/eSCL/ScannerStatus")
        return xml(status());
    if (request.method == "POST" && request.path == jobs) {
        m_lastSettings = request.body;
        // A busy answer still records the settings but starts no job.
        if (m_busyAnswers > 0) {
            --m_busyAnswers;
            return HttpResponse{503, {{"Retry-After", std::to_string(m_retryAfter)}}, ""};
        }
        ++m_job;
        // A job reads from the feeder only when its settings contain ">Feeder<"; otherwise it is a
        // flatbed job.
        m_jobIsFeeder = request.body.find(">Feeder<") != std::string::npos;
        m_jobPages = 0;
        return HttpResponse{201, {{"Location", url() + "ScanJobs/" + std::to_string(m_job)}}, ""};
    }
    const std::string current = jobs + "/" + std::to_string(m_job);
    // Only the newest job serves pages; a NextDocument for an older job number falls through to
    // 404.
    if (request.method == "GET" && m_job > 0 && request.path == current + "/NextDocument") {
        if (m_jobIsFeeder) {
            // With jamAfter(2), the first two pages come out and the third request jams. Nothing
            // in this class clears m_jammed, so later feeder jobs answer 409 as well.
            if (m_jamAfter >= 0 && m_jobPages >= m_jamAfter)
                m_jammed = true;
            if (m_jammed)
                return HttpResponse{409, {}, "", m_pageDelay};
            if (m_feeder.empty())
                return HttpResponse{404, {}, "", m_pageDelay};
            m_served.push_back(m_feeder.front());
            m_feeder.pop_front();
        } else {
            // A flatbed job gives its page once; the second NextDocument, or any request while the
            // glass is empty, says there are no more pages.
            if (m_jobPages > 0 || m_flatbed.isEmpty())
                return HttpResponse{404, {}, "", m_pageDelay};
            m_served.push_back(m_flatbed);
        }
        ++m_jobPages;
        return HttpResponse{
            200, {{"Content-Type", "image/jpeg"}}, m_served.back().toStdString(), m_pageDelay};
    }
    // Cancelling any job succeeds without changing state.
    if (request.method == "DELETE" && startsWith(request.path, jobs + "/"))
        return HttpResponse{200, {}, ""};
    return HttpResponse{404, {}, ""};
}

} // namespace pagewren::test
